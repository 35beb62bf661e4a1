/*
 * Checks AppSettings against an INI file in a temporary folder. It covers the defaults of a fresh
 * store, that each setter writes its key at once and its getter reads it back, and how malformed
 * stored values fall back. It also checks that the update environment variables override stored
 * values without being written, and that the token stays out of the file. The fixture unsets the
 * three update variables before each test through EnvGuard members, which restore the caller's
 * environment afterwards. The helpers sync and then reopen the file with a separate QSettings, so
 * each check sees what an outside reader would.
 */
#include "core/settings/app_settings.h"

#include "core/cloud/credential_store.h"
#include "core/net/endpoints.h"
#include "support/late_credential_store.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tavelo {
namespace {

// Puts an environment variable into a chosen state for one scope and restores what was there.
class EnvGuard
{
public:
    // Records whether the variable was set at all, not only its value, so an unset variable is
    // unset again rather than restored as an empty one.
    explicit EnvGuard(const char* name) : _name(name)
    {
        if (qEnvironmentVariableIsSet(name)) {
            _saved = qgetenv(name);
        }
    }
    // Set-but-empty and unset mean different things for the update URL, so the destructor puts
    // back exactly the state that was found.
    ~EnvGuard()
    {
        if (_saved) {
            qputenv(_name, *_saved);
        } else {
            qunsetenv(_name);
        }
    }
    void set(const QByteArray& value) { qputenv(_name, value); }
    void unset() { qunsetenv(_name); }

private:
    // Only the pointer is kept, so the name it points to must outlive the guard.
    const char* _name;
    std::optional<QByteArray> _saved;
};

// Settings over an INI file in a private folder, with the update overrides removed so that the
// stored values show through (individual tests set them again).
class AppSettingsTest : public ::testing::Test
{
protected:
    // The overrides are removed before AppSettings is built, so every test starts from stored
    // values; the guards still hold the outer values and restore them at teardown.
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        _url_env.unset();
        _channel_env.unset();
        _repo_env.unset();
        settings =
            std::make_unique<AppSettings>(std::make_unique<QSettings>(ini_path(), QSettings::IniFormat));
    }

    // Every call gives the same path, so the fixture's AppSettings and the helpers' separate
    // QSettings objects all work on one file.
    QString ini_path() const { return _dir.filePath(QStringLiteral("settings.ini")); }

    // What another program (or the user editing the file) sees in the store.
    QVariant raw(const QString& key)
    {
        // Syncing first flushes pending writes of the fixture's instance, so that the fresh
        // QSettings opened on the next line can see them.
        settings->sync();
        return QSettings(ini_path(), QSettings::IniFormat).value(key);
    }
    bool raw_contains(const QString& key)
    {
        settings->sync();
        return QSettings(ini_path(), QSettings::IniFormat).contains(key);
    }
    // Writes through a second QSettings and syncs it, imitating an outside edit; tests then read
    // through the fixture's instance to show that it re-reads the store.
    void put_raw(const QString& key, const QVariant& value)
    {
        QSettings other(ini_path(), QSettings::IniFormat);
        other.setValue(key, value);
        other.sync();
    }
    // Gives an empty array when the file cannot be opened, so a fresh store passes the empty-file
    // check whether or not the file was ever created.
    QByteArray file_bytes()
    {
        settings->sync();
        QFile file(ini_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Members are destroyed in reverse order: settings goes first, then the guards restore the
    // environment, and the folder is removed last.
    QTemporaryDir _dir;
    EnvGuard _url_env{UPDATE_URL_ENV};
    EnvGuard _channel_env{UPDATE_CHANNEL_ENV};
    EnvGuard _repo_env{UPDATE_REPO_ENV};
    std::unique_ptr<AppSettings> settings;
};

// The getter wraps its result in a QVariant, so rows of different types fit in one array; the name
// labels a failing row.
struct DefaultCase
{
    const char* name;
    std::function<QVariant(const AppSettings&)> get;
    QVariant expected;
};

TEST_F(AppSettingsTest, FreshStoreYieldsEveryDefault)
{
    // The three update rows expect the built-in values only because SetUp unset the override
    // variables.
    const DefaultCase cases[] = {
        {"last_port", [](const AppSettings& s) { return QVariant(s.last_port()); }, QString()},
        {"baud", [](const AppSettings& s) { return QVariant(s.baud()); }, 115200},
        {"theme", [](const AppSettings& s) { return QVariant(s.theme()); }, QStringLiteral("dark")},
        {"font_size", [](const AppSettings& s) { return QVariant(s.font_size()); }, 12},
        {"language", [](const AppSettings& s) { return QVariant(s.language()); }, QStringLiteral("ru")},
        {"auto_update", [](const AppSettings& s) { return QVariant(s.auto_update()); }, true},
        {"update_url", [](const AppSettings& s) { return QVariant(s.update_url()); },
         QString::fromUtf8(DEFAULT_UPDATE_URL)},
        {"update_channel", [](const AppSettings& s) { return QVariant(s.update_channel()); },
         QStringLiteral("stable")},
        {"update_repo", [](const AppSettings& s) { return QVariant(s.update_repo()); },
         QString::fromUtf8(DEFAULT_UPDATE_REPO)},
        {"tavelo_token", [](const AppSettings& s) { return QVariant(s.tavelo_token()); }, QString()},
        {"tavelo_login", [](const AppSettings& s) { return QVariant(s.tavelo_login()); }, QString()},
        {"tavelo_name", [](const AppSettings& s) { return QVariant(s.tavelo_name()); }, QString()},
        {"tavelo_avatar", [](const AppSettings& s) { return QVariant(s.tavelo_avatar()); }, QString()},
        {"portal_url", [](const AppSettings& s) { return QVariant(s.portal_url()); }, QString()},
        {"tavelo_user_id", [](const AppSettings& s) { return QVariant(s.tavelo_user_id()); }, QString()},
    };
    for (const DefaultCase& c : cases) {
        EXPECT_EQ(c.get(*settings), c.expected) << c.name;
    }
    // Reading a default must not write it: the file stays as the user left it.
    EXPECT_TRUE(file_bytes().trimmed().isEmpty()) << file_bytes().constData();
}

// Checks the compiled-in defaults themselves: the URL must parse in strict mode with an https
// scheme and a host, and the repository must split on '/' into exactly two non-empty parts, as in
// owner/name.
TEST_F(AppSettingsTest, DefaultUpdateSourcesAreWellFormed)
{
    const QUrl update_url(QString::fromUtf8(DEFAULT_UPDATE_URL), QUrl::StrictMode);
    EXPECT_TRUE(update_url.isValid());
    EXPECT_EQ(update_url.scheme(), QStringLiteral("https"));
    EXPECT_FALSE(update_url.host().isEmpty());
    const QStringList owner_name = QString::fromUtf8(DEFAULT_UPDATE_REPO).split(u'/');
    ASSERT_EQ(owner_name.size(), 2);
    EXPECT_FALSE(owner_name[0].isEmpty());
    EXPECT_FALSE(owner_name[1].isEmpty());
}

// The expected value and the stored text are kept apart because they can differ from what was set,
// e.g. a trimmed portal URL, or the integer 4217 read back as the text "4217".
struct RoundTrip
{
    const char* name;
    const char* key;
    std::function<void(AppSettings&)> set;
    std::function<QVariant(const AppSettings&)> get;
    QVariant expected;   // what the getter returns afterwards
    QString stored_text; // what the INI file holds under the key
};

TEST_F(AppSettingsTest, EverySetterWritesItsKeyAtOnceAndTheGetterReadsIt)
{
    const RoundTrip cases[] = {
        {"last_port", "port", [](AppSettings& s) { s.set_last_port(QStringLiteral("/dev/ttyUSB0")); },
         [](const AppSettings& s) { return QVariant(s.last_port()); }, QStringLiteral("/dev/ttyUSB0"),
         QStringLiteral("/dev/ttyUSB0")},
        {"baud", "baud", [](AppSettings& s) { s.set_baud(460800); },
         [](const AppSettings& s) { return QVariant(s.baud()); }, 460800, QStringLiteral("460800")},
        {"theme", "theme", [](AppSettings& s) { s.set_theme(QStringLiteral("light")); },
         [](const AppSettings& s) { return QVariant(s.theme()); }, QStringLiteral("light"),
         QStringLiteral("light")},
        {"font_size", "font_size", [](AppSettings& s) { s.set_font_size(15); },
         [](const AppSettings& s) { return QVariant(s.font_size()); }, 15, QStringLiteral("15")},
        {"language", "language", [](AppSettings& s) { s.set_language(QStringLiteral("en")); },
         [](const AppSettings& s) { return QVariant(s.language()); }, QStringLiteral("en"),
         QStringLiteral("en")},
        {"auto_update off", "auto_update", [](AppSettings& s) { s.set_auto_update(false); },
         [](const AppSettings& s) { return QVariant(s.auto_update()); }, false, QStringLiteral("false")},
        {"update_url", "update_url",
         [](AppSettings& s) { s.set_update_url(QStringLiteral("https://u.example/m")); },
         [](const AppSettings& s) { return QVariant(s.update_url()); }, QStringLiteral("https://u.example/m"),
         QStringLiteral("https://u.example/m")},
        {"update_url emptied", "update_url", [](AppSettings& s) { s.set_update_url(QString()); },
         [](const AppSettings& s) { return QVariant(s.update_url()); }, QString(), QString()},
        {"update_channel", "update_channel",
         [](AppSettings& s) { s.set_update_channel(QStringLiteral("beta")); },
         [](const AppSettings& s) { return QVariant(s.update_channel()); }, QStringLiteral("beta"),
         QStringLiteral("beta")},
        {"update_repo", "update_repo", [](AppSettings& s) { s.set_update_repo(QStringLiteral("me/fork")); },
         [](const AppSettings& s) { return QVariant(s.update_repo()); }, QStringLiteral("me/fork"),
         QStringLiteral("me/fork")},
        // A comma would turn an unquoted INI value into a list; the store must quote it.
        {"tavelo_login", "tavelo_login",
         [](AppSettings& s) { s.set_tavelo_login(QStringLiteral("+7 900, доб. 1")); },
         [](const AppSettings& s) { return QVariant(s.tavelo_login()); }, QStringLiteral("+7 900, доб. 1"),
         QStringLiteral("+7 900, доб. 1")},
        {"tavelo_name", "tavelo_name",
         [](AppSettings& s) { s.set_tavelo_name(QStringLiteral("Иванова, Анна")); },
         [](const AppSettings& s) { return QVariant(s.tavelo_name()); }, QStringLiteral("Иванова, Анна"),
         QStringLiteral("Иванова, Анна")},
        {"tavelo_avatar", "tavelo_avatar",
         [](AppSettings& s) { s.set_tavelo_avatar(QStringLiteral("a/1f9.png")); },
         [](const AppSettings& s) { return QVariant(s.tavelo_avatar()); }, QStringLiteral("a/1f9.png"),
         QStringLiteral("a/1f9.png")},
        {"portal_url trimmed", "portal_url",
         [](AppSettings& s) { s.set_portal_url(QStringLiteral("  https://portal.example/ \t\n")); },
         [](const AppSettings& s) { return QVariant(s.portal_url()); },
         QStringLiteral("https://portal.example/"), QStringLiteral("https://portal.example/")},
        {"user id as text", "tavelo_user_id",
         [](AppSettings& s) { s.set_tavelo_user_id(QStringLiteral("u-17")); },
         [](const AppSettings& s) { return QVariant(s.tavelo_user_id()); }, QStringLiteral("u-17"),
         QStringLiteral("u-17")},
        {"user id as integer", "tavelo_user_id", [](AppSettings& s) { s.set_tavelo_user_id(4217); },
         [](const AppSettings& s) { return QVariant(s.tavelo_user_id()); }, QStringLiteral("4217"),
         QStringLiteral("4217")},
        // JSON numbers arrive as doubles; their text form must not grow a ".0" or an exponent.
        {"user id as JSON number", "tavelo_user_id",
         [](AppSettings& s) { s.set_tavelo_user_id(1234567890123.0); },
         [](const AppSettings& s) { return QVariant(s.tavelo_user_id()); }, QStringLiteral("1234567890123"),
         QStringLiteral("1234567890123")},
    };
    // Rows run in order on one store, so the repeated update_url and tavelo_user_id rows each
    // overwrite the value the row before them wrote.
    for (const RoundTrip& c : cases) {
        c.set(*settings);
        EXPECT_EQ(c.get(*settings), c.expected) << c.name;
        EXPECT_EQ(raw(QString::fromLatin1(c.key)).toString(), c.stored_text) << c.name;
    }
}

// Reads the file text instead of the getters, since a quoted or type-wrapped value would still
// read back as the same number; the newline in each pattern rules out anything trailing the value.
TEST_F(AppSettingsTest, NumbersAreWrittenAsWholeNumbersAndBooleansAsText)
{
    settings->set_baud(9600);
    settings->set_font_size(14);
    settings->set_auto_update(true);
    const QByteArray ini = file_bytes();
    EXPECT_TRUE(ini.contains("baud=9600\n")) << ini.constData();
    EXPECT_TRUE(ini.contains("font_size=14\n")) << ini.constData();
    EXPECT_TRUE(ini.contains("auto_update=true\n")) << ini.constData();
}

TEST_F(AppSettingsTest, AutoUpdateIsTrueExactlyForTheTextTrueInAnyCase)
{
    // QVariant::toBool alone would read "yes" and "1" as true, which these rows forbid; a stored
    // boolean true still counts.
    const std::pair<QVariant, bool> cases[] = {
        {QStringLiteral("true"), true}, {QStringLiteral("True"), true},   {QStringLiteral("TRUE"), true},
        {QVariant(true), true},         {QStringLiteral("false"), false}, {QStringLiteral("yes"), false},
        {QStringLiteral("1"), false},   {QStringLiteral(""), false},      {QStringLiteral(" true"), false},
        {QVariant(false), false},
    };
    for (const auto& [stored, expected] : cases) {
        // Every row rewrites the same key through an outside writer, so the getter must read the
        // store again on each call.
        put_raw(QStringLiteral("auto_update"), stored);
        EXPECT_EQ(settings->auto_update(), expected) << stored.toString().toStdString();
    }
}

TEST_F(AppSettingsTest, UnusableNumbersReadAsTheirDefault)
{
    // A baud rate must be a positive integer: text, zero and negatives fall back to DEFAULT_BAUD,
    // while "921600" stored as text and 57600 stored as an int are both accepted.
    const std::pair<QVariant, int> baud_cases[] = {{QStringLiteral("abc"), DEFAULT_BAUD},
                                                   {QStringLiteral("0"), DEFAULT_BAUD},
                                                   {QStringLiteral("-9600"), DEFAULT_BAUD},
                                                   {QStringLiteral("921600"), 921600},
                                                   {QVariant(57600), 57600}};
    for (const auto& [stored, expected] : baud_cases) {
        put_raw(QStringLiteral("baud"), stored);
        EXPECT_EQ(settings->baud(), expected) << stored.toString().toStdString();
    }
    // Only a non-numeric text is tried for the font size.
    put_raw(QStringLiteral("font_size"), QStringLiteral("big"));
    EXPECT_EQ(settings->font_size(), DEFAULT_FONT_SIZE);
}

TEST_F(AppSettingsTest, AbsentAccountValuesAreStoredAsEmptyText)
{
    // Writing a real login first makes the empty write replace a value instead of only creating
    // the key.
    settings->set_tavelo_login(QStringLiteral("x"));
    settings->set_tavelo_login(QString());
    settings->set_tavelo_name(QString());
    settings->set_tavelo_avatar(QString());
    settings->set_tavelo_user_id(QVariant());
    // Empty values, including an invalid QVariant for the user id, must leave the key present with
    // an empty string, not remove it.
    for (const char* key : {"tavelo_login", "tavelo_name", "tavelo_avatar", "tavelo_user_id"}) {
        EXPECT_TRUE(raw_contains(QString::fromLatin1(key))) << key;
        const QVariant stored = raw(QString::fromLatin1(key));
        EXPECT_EQ(stored.typeId(), QMetaType::QString) << key;
        EXPECT_EQ(stored.toString(), QString()) << key;
    }
    EXPECT_EQ(settings->tavelo_login(), QString());
    EXPECT_EQ(settings->tavelo_user_id(), QString());
}

TEST_F(AppSettingsTest, NothingIsCachedAcrossInstancesOrOutsideWrites)
{
    // Both instances share one file, so a change made by either one or by put_raw must show in the
    // other at once; neither may serve values it read earlier.
    AppSettings second(std::make_unique<QSettings>(ini_path(), QSettings::IniFormat));
    settings->set_theme(QStringLiteral("light"));
    EXPECT_EQ(second.theme(), QStringLiteral("light"));
    put_raw(QStringLiteral("baud"), 230400);
    EXPECT_EQ(settings->baud(), 230400);
    EXPECT_EQ(second.baud(), 230400);
}

TEST_F(AppSettingsTest, EmptyUpdateUrlVariableTurnsTheServerOffWhateverTheStoreHolds)
{
    settings->set_update_url(QStringLiteral("https://stored.example/m"));
    // A set but empty variable turns updates off even with a stored URL, unlike channel and repo
    // below, where an empty variable is ignored.
    _url_env.set("");
    EXPECT_EQ(settings->update_url(), QString());
    _url_env.set("https://env.example/m");
    EXPECT_EQ(settings->update_url(), QStringLiteral("https://env.example/m"));
    _url_env.unset();
    EXPECT_EQ(settings->update_url(), QStringLiteral("https://stored.example/m"));
}

TEST_F(AppSettingsTest, ChannelAndRepoVariablesCountOnlyWhenNotEmpty)
{
    struct Case
    {
        const char* name;
        // Points at one of the fixture's guards, so the outer value is restored at teardown
        // whatever state the loop leaves.
        EnvGuard* env;
        std::function<void(AppSettings&, const QString&)> set;
        std::function<QString(const AppSettings&)> get;
        QString default_value;
    };
    const Case cases[] = {
        {"channel", &_channel_env, [](AppSettings& s, const QString& v) { s.set_update_channel(v); },
         [](const AppSettings& s) { return s.update_channel(); }, QStringLiteral("stable")},
        {"repo", &_repo_env, [](AppSettings& s, const QString& v) { s.set_update_repo(v); },
         [](const AppSettings& s) { return s.update_repo(); }, QString::fromUtf8(DEFAULT_UPDATE_REPO)},
    };
    // The steps are: an empty variable gives the default, a stored value wins over the empty
    // variable, a non-empty variable wins over the store, and unsetting brings the stored value
    // back.
    for (const Case& c : cases) {
        c.env->set("");
        EXPECT_EQ(c.get(*settings), c.default_value) << c.name;
        c.set(*settings, QStringLiteral("from-store/x"));
        EXPECT_EQ(c.get(*settings), QStringLiteral("from-store/x")) << c.name;
        c.env->set("from-env/y");
        EXPECT_EQ(c.get(*settings), QStringLiteral("from-env/y")) << c.name;
        c.env->unset();
        EXPECT_EQ(c.get(*settings), QStringLiteral("from-store/x")) << c.name;
    }
}

TEST_F(AppSettingsTest, OverridesNeverReachTheStoreAndSettersStillWrite)
{
    // With all three overrides set, the setters must still write their values to the file while
    // the getters report the environment.
    _url_env.set("https://env.example/m");
    _channel_env.set("nightly");
    _repo_env.set("env/repo");
    settings->set_update_url(QStringLiteral("https://mine.example/m"));
    settings->set_update_channel(QStringLiteral("beta"));
    settings->set_update_repo(QStringLiteral("mine/repo"));
    EXPECT_EQ(settings->update_url(), QStringLiteral("https://env.example/m"));
    EXPECT_EQ(settings->update_channel(), QStringLiteral("nightly"));
    EXPECT_EQ(settings->update_repo(), QStringLiteral("env/repo"));
    EXPECT_EQ(raw(QStringLiteral("update_url")).toString(), QStringLiteral("https://mine.example/m"));
    EXPECT_EQ(raw(QStringLiteral("update_channel")).toString(), QStringLiteral("beta"));
    EXPECT_EQ(raw(QStringLiteral("update_repo")).toString(), QStringLiteral("mine/repo"));
    const QByteArray ini = file_bytes();
    // The override text must appear nowhere in the file, so reading an override never writes it
    // back.
    EXPECT_FALSE(ini.contains("env.example")) << ini.constData();
    EXPECT_FALSE(ini.contains("nightly")) << ini.constData();
}

TEST_F(AppSettingsTest, ClearingTheAccountRemovesTokenAndAccountKeysOnly)
{
    settings->set_tavelo_token(QStringLiteral("tok-123"));
    settings->set_tavelo_login(QStringLiteral("anna@example.org"));
    settings->set_tavelo_name(QStringLiteral("Анна"));
    settings->set_tavelo_avatar(QStringLiteral("av-9"));
    settings->set_tavelo_user_id(77);
    // The portal URL and baud rate act as controls: clearing the account must leave them both in
    // memory and in the file.
    settings->set_portal_url(QStringLiteral("https://portal.example"));
    settings->set_baud(9600);
    ASSERT_EQ(settings->tavelo_token(), QStringLiteral("tok-123"));

    settings->clear_tavelo_auth();

    // Here the keys must be gone from the file, unlike the empty-text writes checked earlier,
    // where they stay.
    for (const char* key : {"tavelo_login", "tavelo_name", "tavelo_avatar", "tavelo_user_id"}) {
        EXPECT_FALSE(raw_contains(QString::fromLatin1(key))) << key;
    }
    EXPECT_EQ(settings->tavelo_token(), QString());
    EXPECT_EQ(settings->tavelo_login(), QString());
    EXPECT_EQ(settings->portal_url(), QStringLiteral("https://portal.example"));
    EXPECT_EQ(raw(QStringLiteral("portal_url")).toString(), QStringLiteral("https://portal.example"));
    EXPECT_EQ(settings->baud(), 9600);
}

TEST_F(AppSettingsTest, TheTokenNeverReachesTheSettingsFile)
{
    // The token must not reach the INI file, neither as a value nor as a key, while the login
    // written next to it does reach it, which shows the file was flushed before the check.
    const QString token = QStringLiteral("tvl-secret-5e1f0c");
    settings->set_tavelo_token(token);
    settings->set_tavelo_login(QStringLiteral("anna"));
    EXPECT_EQ(settings->tavelo_token(), token);
    const QByteArray ini = file_bytes();
    EXPECT_TRUE(ini.contains("tavelo_login=anna")) << ini.constData();
    EXPECT_FALSE(ini.contains(token.toUtf8())) << ini.constData();
    EXPECT_FALSE(ini.contains("tavelo_token")) << ini.constData();

    // Writing an empty token signs out.
    settings->set_tavelo_token(QString());
    EXPECT_EQ(settings->tavelo_token(), QString());
}

#ifdef Q_OS_LINUX
// Start-up's way: the stored token is asked for only when the window has been painted.
TEST_F(AppSettingsTest, TheTokenReadOnRequestStartsOnceWhenAskedAndNotBefore)
{
    // The raw pointer stays usable after AppSettings takes ownership, because deferred outlives
    // every use of it in this test.
    auto* store = new test::LateCredentialStore(QStringLiteral("tvl-stored"));
    AppSettings deferred(std::make_unique<QSettings>(ini_path(), QSettings::IniFormat),
                         std::unique_ptr<CredentialStore>(store), AppSettings::TokenRead::OnRequest);
    int loaded = 0;
    // The callback is registered before any read, so the count shows it fires exactly once, when
    // the answer arrives.
    deferred.when_token_loaded(nullptr, [&loaded] { ++loaded; });
    EXPECT_FALSE(store->waiting());
    EXPECT_FALSE(deferred.token_loaded());
    EXPECT_EQ(deferred.tavelo_token(), QString());

    // With OnRequest the store is first queried on this call, not at construction, as the
    // waiting() checks before and after it show.
    deferred.read_stored_token();
    EXPECT_TRUE(store->waiting());
    store->answer();
    EXPECT_TRUE(deferred.token_loaded());
    EXPECT_EQ(deferred.tavelo_token(), QStringLiteral("tvl-stored"));
    EXPECT_EQ(loaded, 1);

    // A second request after the token has loaded must not query the store again.
    deferred.read_stored_token();
    EXPECT_FALSE(store->waiting()) << "the stored token was read twice";

    // Read with the object, as before, unless asked otherwise.
    auto* eager_store = new test::LateCredentialStore(QStringLiteral("tvl-stored"));
    // Without the TokenRead argument the constructor starts the read itself, so the store is
    // already waiting.
    AppSettings eager(std::make_unique<QSettings>(ini_path(), QSettings::IniFormat),
                      std::unique_ptr<CredentialStore>(eager_store));
    EXPECT_TRUE(eager_store->waiting());
}

TEST(AppSettingsDefaultStore, IsTheNativePerUserStoreOfTaveloStudio)
{
    // Only the path suffix is checked, since the home folder differs between machines; the ".conf"
    // file under a "tavelo" folder is the native per-user form on Linux, which is why this test
    // sits inside the Linux block.
    const AppSettings settings;
    EXPECT_TRUE(settings.file_name().endsWith(QStringLiteral("/tavelo/Tavelo Studio.conf")))
        << settings.file_name().toStdString();
}
#endif

} // namespace
} // namespace tavelo
