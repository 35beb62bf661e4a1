/*
 * Stores the application's preferences in a per-user native QSettings store and keeps the login
 * token in a separate credential store. Getters read through text and positive_int, which supply
 * defaults and reject unusable numbers, and setters write through set_text so that no null string
 * reaches the store. The token arrives asynchronously: read_stored_token starts one read,
 * _token_known records the first answer and runs the callbacks queued by when_token_loaded, and
 * set_tavelo_token overrides an answer still in flight. Update settings can be overridden by
 * environment variables, which win over stored values.
 */
#include "core/settings/app_settings.h"

#include "base/i18n.h"
#include "base/identity.h"
#include "core/cloud/credential_store.h"
#include "core/net/endpoints.h"

#include <QSettings>

#include <utility>

namespace tavelo {

namespace {

// Keys in the settings store.
constexpr const char* KEY_PORT = "port";
constexpr const char* KEY_BAUD = "baud";
constexpr const char* KEY_THEME = "theme";
constexpr const char* KEY_FONT_SIZE = "font_size";
constexpr const char* KEY_LANGUAGE = "language";
constexpr const char* KEY_AUTO_UPDATE = "auto_update";
constexpr const char* KEY_WINDOW_SIZE = "window_size";
constexpr const char* KEY_WINDOW_MAXIMIZED = "window_maximized";
constexpr const char* KEY_UPDATE_URL = "update_url";
constexpr const char* KEY_UPDATE_CHANNEL = "update_channel";
constexpr const char* KEY_UPDATE_REPO = "update_repo";
constexpr const char* KEY_LOGIN = "tavelo_login";
constexpr const char* KEY_NAME = "tavelo_name";
constexpr const char* KEY_AVATAR = "tavelo_avatar";
constexpr const char* KEY_PORTAL_URL = "portal_url";
constexpr const char* KEY_USER_ID = "tavelo_user_id";
constexpr const char* KEY_FLASH_BOARD = "flash_board";
constexpr const char* KEY_FLASH_SOURCE = "flash_source";
constexpr const char* KEY_FLASH_IMAGE = "flash_image";
constexpr const char* KEY_LAST_RUN_VERSION = "last_run_version";

// The booleans go in as text so that the registry, property lists and INI files all hold the same
// thing and read it back the same way.
constexpr const char* TRUE_TEXT = "true";
constexpr const char* FALSE_TEXT = "false";

// QSettings takes QString keys, so the ASCII key names are converted here on every access.
QString key_of(const char* key)
{
    return QString::fromLatin1(key);
}

// A null QString would go into some formats as an invalid value; the store always gets real text.
QString non_null(const QString& value)
{
    return value.isNull() ? QString::fromLatin1("") : value;
}

} // namespace

// The store lives in the platform's native per-user location, named by organisation and
// application. If the token read is not started here, callers queued by when_token_loaded wait
// until read_stored_token or set_tavelo_token runs.
AppSettings::AppSettings(TokenRead token_read)
    : _store(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                         QString::fromUtf8(ORG_NAME), QString::fromUtf8(APP_NAME))),
      _credentials(std::make_unique<CredentialStore>(QString::fromUtf8(TOKEN_CREDENTIAL_SERVICE)))
{
    if (token_read == TokenRead::AtConstruction) {
        read_stored_token();
    }
}

AppSettings::AppSettings(std::unique_ptr<QSettings> store, std::unique_ptr<CredentialStore> credentials,
                         TokenRead token_read)
    : _store(std::move(store)), _credentials(std::move(credentials))
{
    Q_ASSERT(_store);
    // Injected stores may come without credentials; a MemoryOnly credential store is made then, so
    // _credentials is never null for the token methods.
    if (!_credentials) {
        _credentials = std::make_unique<CredentialStore>(QString::fromUtf8(TOKEN_CREDENTIAL_SERVICE),
                                                         CredentialStore::Backend::MemoryOnly);
    }
    if (token_read == TokenRead::AtConstruction) {
        read_stored_token();
    }
}

void AppSettings::read_stored_token()
{
    // std::exchange sets the flag and returns its old value, so a call from both the constructor
    // and a caller starts only one read.
    if (std::exchange(_token_read_started, true)) {
        return;
    }
    // Answers after this object is gone are dropped with the credential store it owns.
    _credentials->read_async(QString::fromLatin1(TOKEN_CREDENTIAL_KEY),
                             [this](const QString& token) { _token_known(token); });
}

AppSettings::~AppSettings() = default;

QString AppSettings::text(const char* key, const QString& fallback) const
{
    // A missing key yields the fallback, and whatever is stored is converted to text, so a number
    // written by set_baud reads back as its digits.
    return _store->value(key_of(key), fallback).toString();
}

int AppSettings::positive_int(const char* key, int fallback) const
{
    bool ok = false;
    // Stored "-9600" converts with ok true but is not positive, so it also falls back, just as
    // unconvertible text does.
    const int value = _store->value(key_of(key), fallback).toInt(&ok);
    // A hand-edited "abc" or "0" would otherwise open the port at 0 baud or draw text at 0 points.
    return ok && value > 0 ? value : fallback;
}

void AppSettings::set_text(const char* key, const QString& value)
{
    _store->setValue(key_of(key), non_null(value));
}

QString AppSettings::last_port() const
{
    return text(KEY_PORT);
}

void AppSettings::set_last_port(const QString& port)
{
    set_text(KEY_PORT, port);
}

QString AppSettings::flash_board() const
{
    return text(KEY_FLASH_BOARD);
}

void AppSettings::set_flash_board(const QString& board_id)
{
    set_text(KEY_FLASH_BOARD, board_id);
}

QString AppSettings::flash_source() const
{
    return text(KEY_FLASH_SOURCE);
}

void AppSettings::set_flash_source(const QString& source)
{
    set_text(KEY_FLASH_SOURCE, source);
}

QString AppSettings::flash_image() const
{
    return text(KEY_FLASH_IMAGE);
}

void AppSettings::set_flash_image(const QString& path)
{
    set_text(KEY_FLASH_IMAGE, path);
}

QString AppSettings::last_run_version() const
{
    return text(KEY_LAST_RUN_VERSION);
}

void AppSettings::set_last_run_version(const QString& version)
{
    set_text(KEY_LAST_RUN_VERSION, version);
}

int AppSettings::baud() const
{
    return positive_int(KEY_BAUD, DEFAULT_BAUD);
}

void AppSettings::set_baud(int baud)
{
    // No check on write; a 0 stored here is rejected later by positive_int on read.
    _store->setValue(key_of(KEY_BAUD), baud);
}

QString AppSettings::theme() const
{
    return text(KEY_THEME, QString::fromLatin1(DEFAULT_THEME));
}

void AppSettings::set_theme(const QString& theme)
{
    set_text(KEY_THEME, theme);
}

int AppSettings::font_size() const
{
    return positive_int(KEY_FONT_SIZE, DEFAULT_FONT_SIZE);
}

void AppSettings::set_font_size(int points)
{
    _store->setValue(key_of(KEY_FONT_SIZE), points);
}

QSize AppSettings::window_size() const
{
    const QSize size = _store->value(key_of(KEY_WINDOW_SIZE)).toSize();
    // A missing or garbled entry gives a size with non-positive sides, and any such size is
    // returned as an invalid QSize that callers can test with isValid.
    return size.width() > 0 && size.height() > 0 ? size : QSize();
}

bool AppSettings::window_maximized() const
{
    return _store->value(key_of(KEY_WINDOW_MAXIMIZED), false).toBool();
}

void AppSettings::set_window_state(const QSize& size, bool maximized)
{
    // An invalid size leaves the previously stored size untouched, while the maximized flag is
    // written every time.
    if (size.isValid()) {
        _store->setValue(key_of(KEY_WINDOW_SIZE), size);
    }
    _store->setValue(key_of(KEY_WINDOW_MAXIMIZED), maximized);
}

QString AppSettings::language() const
{
    return text(KEY_LANGUAGE, DEFAULT_LANGUAGE);
}

void AppSettings::set_language(const QString& code)
{
    set_text(KEY_LANGUAGE, code);
}

bool AppSettings::auto_update() const
{
    // The comparison ignores case, so "TRUE" reads as on, while "yes" or "1" read as off; a
    // missing key reads as on.
    return text(KEY_AUTO_UPDATE, QString::fromLatin1(TRUE_TEXT)).toLower() == QLatin1String(TRUE_TEXT);
}

void AppSettings::set_auto_update(bool enabled)
{
    set_text(KEY_AUTO_UPDATE, QString::fromLatin1(enabled ? TRUE_TEXT : FALSE_TEXT));
}

QString AppSettings::update_url() const
{
    // Existence, not content, decides: an empty variable is how a user turns the update server off.
    if (qEnvironmentVariableIsSet(UPDATE_URL_ENV)) {
        return qEnvironmentVariable(UPDATE_URL_ENV);
    }
    return text(KEY_UPDATE_URL, QString::fromUtf8(DEFAULT_UPDATE_URL));
}

void AppSettings::set_update_url(const QString& url)
{
    set_text(KEY_UPDATE_URL, url);
}

QString AppSettings::update_channel() const
{
    // Unlike update_url, an empty channel variable counts as unset and falls through to the stored
    // value.
    const QString overridden = qEnvironmentVariable(UPDATE_CHANNEL_ENV);
    if (!overridden.isEmpty()) {
        return overridden;
    }
    return text(KEY_UPDATE_CHANNEL, QString::fromLatin1(DEFAULT_UPDATE_CHANNEL));
}

void AppSettings::set_update_channel(const QString& channel)
{
    set_text(KEY_UPDATE_CHANNEL, channel);
}

QString AppSettings::update_repo() const
{
    const QString overridden = qEnvironmentVariable(UPDATE_REPO_ENV);
    if (!overridden.isEmpty()) {
        return overridden;
    }
    return text(KEY_UPDATE_REPO, QString::fromUtf8(DEFAULT_UPDATE_REPO));
}

void AppSettings::set_update_repo(const QString& owner_name)
{
    set_text(KEY_UPDATE_REPO, owner_name);
}

QString AppSettings::tavelo_token() const
{
    return _token;
}

void AppSettings::set_tavelo_token(const QString& token)
{
    _credentials->write_async(QString::fromLatin1(TOKEN_CREDENTIAL_KEY), token);
    // Clearing the flag lets _token_known accept this token even after one was recorded; it sets
    // the flag again, so a stored value arriving later is dropped.
    _token_loaded = false;
    _token_known(token);
}

void AppSettings::_token_known(const QString& token)
{
    if (_token_loaded) {
        // A token written in this process is newer than the stored one that arrives late.
        return;
    }
    _token = token;
    _token_loaded = true;
    // Moving the list out before the loop means a second _token_known call cannot run the same
    // callbacks again, and clear leaves the member in a known empty state.
    auto waiters = std::move(_token_waiters);
    _token_waiters.clear();
    for (const TokenWaiter& waiter : waiters) {
        // A waiter given a context is skipped when that context reads as null now; waiters
        // registered without one always run.
        if (!waiter.guarded || waiter.context != nullptr) {
            waiter.loaded();
        }
    }
}

void AppSettings::when_token_loaded(QObject* context, std::function<void()> loaded)
{
    // Once the token is known, the callback runs at once on the caller's stack instead of being
    // queued.
    if (_token_loaded) {
        loaded();
        return;
    }
    // guarded records whether a context was given at all, so a context that later reads as null is
    // told apart from one that was never supplied.
    _token_waiters.push_back({context, context != nullptr, std::move(loaded)});
}

QString AppSettings::tavelo_login() const
{
    return text(KEY_LOGIN);
}

void AppSettings::set_tavelo_login(const QString& login)
{
    set_text(KEY_LOGIN, login);
}

QString AppSettings::tavelo_name() const
{
    return text(KEY_NAME);
}

void AppSettings::set_tavelo_name(const QString& name)
{
    set_text(KEY_NAME, name);
}

QString AppSettings::tavelo_avatar() const
{
    return text(KEY_AVATAR);
}

void AppSettings::set_tavelo_avatar(const QString& avatar)
{
    set_text(KEY_AVATAR, avatar);
}

QString AppSettings::portal_url() const
{
    return text(KEY_PORTAL_URL);
}

void AppSettings::set_portal_url(const QString& url)
{
    // Whitespace around a pasted address is dropped before it is stored.
    set_text(KEY_PORTAL_URL, url.trimmed());
}

QString AppSettings::tavelo_user_id() const
{
    return text(KEY_USER_ID);
}

void AppSettings::set_tavelo_user_id(const QVariant& user_id)
{
    // An invalid or null variant is stored as empty text; a number such as 42 is stored as "42".
    set_text(KEY_USER_ID, user_id.isValid() && !user_id.isNull() ? user_id.toString() : QString());
}

void AppSettings::clear_tavelo_auth()
{
    // Going through set_tavelo_token writes an empty token to the credential store and makes a
    // late stored read be ignored; the profile keys are removed rather than set to empty.
    set_tavelo_token(QString());
    for (const char* key : {KEY_LOGIN, KEY_NAME, KEY_AVATAR, KEY_USER_ID}) {
        _store->remove(key_of(key));
    }
}

void AppSettings::sync()
{
    // QSettings::sync writes pending changes to permanent storage and reloads entries changed by
    // other processes.
    _store->sync();
}

QString AppSettings::file_name() const
{
    // On platforms where the native format is the registry this is a registry path, not a file.
    return _store->fileName();
}

} // namespace tavelo
