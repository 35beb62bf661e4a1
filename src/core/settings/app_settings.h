#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QSettings;

namespace tavelo {

class CredentialStore;

inline constexpr int DEFAULT_BAUD = 115200;
inline constexpr const char* DEFAULT_THEME = "dark";
inline constexpr int DEFAULT_FONT_SIZE = 12; // points
// The font sizes offered (the settings dialog's range, the editor's zoom), in points.
inline constexpr int MIN_FONT_SIZE = 8;
inline constexpr int MAX_FONT_SIZE = 32;
inline constexpr const char* DEFAULT_UPDATE_CHANNEL = "stable";
// DEFAULT_UPDATE_URL and DEFAULT_UPDATE_REPO live with the other outside addresses in core/endpoints.h.

// Where the portal token is filed in the operating system's credential store.
inline constexpr const char* TOKEN_CREDENTIAL_SERVICE = "Tavelo Studio";
inline constexpr const char* TOKEN_CREDENTIAL_KEY = "tavelo_token";

// Environment variables that take precedence over the stored update settings (read on every access).
inline constexpr const char* UPDATE_URL_ENV = "TAVELO_UPDATE_URL";
inline constexpr const char* UPDATE_CHANNEL_ENV = "TAVELO_UPDATE_CHANNEL";
inline constexpr const char* UPDATE_REPO_ENV = "TAVELO_UPDATE_REPO";

// Typed access to everything the application remembers between runs, over Qt's native per-user
// settings store. Nothing is cached: every getter reads the store afresh and every setter writes at
// once, so two instances over the same store always agree. The portal token is the exception: it
// lives in the credential store, never in the settings file, and is never waited for (see below).
//
// Not thread-safe; used from the GUI thread, which hands the values background jobs need to them.
class AppSettings
{
public:
    // When the one read of the stored token starts: with the object, or at read_stored_token().
    // Start-up asks only after the window's first paint, because the credential store's first call
    // loads its library and reaches for the session bus, which the first frame does not need.
    enum class TokenRead { AtConstruction, OnRequest };

    // The native store of organisation "tavelo", application "Tavelo Studio", and the system
    // credential store for the token.
    explicit AppSettings(TokenRead token_read = TokenRead::AtConstruction);

    // Another backing store, e.g. an INI file in a temporary folder. Without a credential store the
    // token stays in this object's memory, so a test never reaches the user's real keychain.
    explicit AppSettings(std::unique_ptr<QSettings> store,
                         std::unique_ptr<CredentialStore> credentials = nullptr,
                         TokenRead token_read = TokenRead::AtConstruction);

    ~AppSettings();
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    QString last_port() const;
    void set_last_port(const QString& port);

    // The board last chosen in the flash dialog (a board id of the firmware catalogue); empty at first.
    QString flash_board() const;
    void set_flash_board(const QString& board_id);
    // The flash dialog's image source ("download" or "file"; empty at first) and the local image file
    // last chosen there.
    QString flash_source() const;
    void set_flash_source(const QString& source);
    QString flash_image() const;
    void set_flash_image(const QString& path);

    // The version of the application that ran last; empty before the first run that kept it.
    QString last_run_version() const;
    void set_last_run_version(const QString& version);

    // Stored values that are not a positive whole number read as the default.
    int baud() const;
    void set_baud(int baud);

    QString theme() const;
    void set_theme(const QString& theme);

    int font_size() const;
    void set_font_size(int points);

    QString language() const;
    void set_language(const QString& code);

    // The main window's last size (without its frame) and whether it was maximised; an invalid size
    // when none was stored or the stored one is not two positive numbers.
    QSize window_size() const;
    bool window_maximized() const;
    void set_window_state(const QSize& size, bool maximized);

    bool auto_update() const;
    void set_auto_update(bool enabled);

    // An existing TAVELO_UPDATE_URL wins, even when empty (no update server: use the releases feed).
    QString update_url() const;
    void set_update_url(const QString& url);

    // TAVELO_UPDATE_CHANNEL wins when it is not empty.
    QString update_channel() const;
    void set_update_channel(const QString& channel);

    // TAVELO_UPDATE_REPO wins when it is not empty.
    QString update_repo() const;
    void set_update_repo(const QString& owner_name);

    // The portal token. The credential store may hold a caller for as long as its unlock prompt is
    // open, so no call here waits for it: construction (or read_stored_token, see TokenRead) starts
    // the one read of the stored token, whose answer arrives through this thread's event loop; until
    // then the token reads as empty and token_loaded() is false. From then on the token is what this
    // process read or last wrote. It reads as empty when signed out.
    QString tavelo_token() const;
    // Remembered at once (and known from then on); filed in the credential store behind, without
    // waiting. Writing an empty token removes it.
    void set_tavelo_token(const QString& token);
    bool token_loaded() const { return _token_loaded; }
    // Starts the read of the stored token unless it has started; returns without waiting.
    void read_stored_token();
    // Runs `loaded` once the token is known: at once when it is, else on this thread when the store
    // answers (or gives up), unless a `context` was given and is gone by then.
    void when_token_loaded(QObject* context, std::function<void()> loaded);

    QString tavelo_login() const;
    void set_tavelo_login(const QString& login);

    QString tavelo_name() const;
    void set_tavelo_name(const QString& name);

    QString tavelo_avatar() const;
    void set_tavelo_avatar(const QString& avatar);

    // Written trimmed; empty means the sign-in flow's built-in portal.
    QString portal_url() const;
    void set_portal_url(const QString& url);

    // The portal sends the id as a number or a string; it is stored as its text form, empty when
    // absent (an invalid or null value).
    QString tavelo_user_id() const;
    void set_tavelo_user_id(const QVariant& user_id);

    // Signs out: the token leaves the credential store and the account keys leave the settings;
    // portal_url stays.
    void clear_tavelo_auth();

    void sync();

    // The settings file (or registry path) behind this store, for diagnostics and tests.
    QString file_name() const;

private:
    QString text(const char* key, const QString& fallback = QString()) const;
    int positive_int(const char* key, int fallback) const;
    void set_text(const char* key, const QString& value);
    void _token_known(const QString& token);

    std::unique_ptr<QSettings> _store;
    std::unique_ptr<CredentialStore> _credentials;
    QString _token;
    bool _token_loaded = false;
    bool _token_read_started = false;
    struct TokenWaiter
    {
        QPointer<QObject> context;
        bool guarded = false; // a context was given: run only while it lives
        std::function<void()> loaded;
    };
    std::vector<TokenWaiter> _token_waiters;
};

} // namespace tavelo
