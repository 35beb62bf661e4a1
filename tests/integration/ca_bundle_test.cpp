// Choosing the CA bundle, and HTTPS trust once it is installed. Qt's default TLS configuration is
// process-wide and only ever grows here, so the cases that need a process where the test CA was never
// trusted live in ca_bundle_untrusted_test.cpp.
#include "core/net/netssl.h"
#include "core/net/tls_trust_gate.h"
#include "test_paths.h"

#include "servers/https_test_server.h"
#include "servers/test_ca.h"
#include "support/simple_fetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace tavelo {
namespace {

// Restores SSL_CERT_FILE, which every case here changes.
class CaBundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        // Only a set variable is saved, so an empty `_saved` means "unset before the case" and
        // TearDown removes the variable instead of leaving an empty value, which the install cases
        // treat as a state of its own.
        if (qEnvironmentVariableIsSet(SSL_CERT_FILE_ENV)) {
            _saved = qgetenv(SSL_CERT_FILE_ENV);
        }
    }
    // Puts `SSL_CERT_FILE_ENV` back exactly as SetUp found it, because `install_ca_bundle`
    // rewrites the process environment and later cases and suites read it.
    void TearDown() override
    {
        if (_saved) {
            qputenv(SSL_CERT_FILE_ENV, *_saved);
        } else {
            qunsetenv(SSL_CERT_FILE_ENV);
        }
    }

    // A copy of `source` at `relative` inside the private folder; returns its absolute path.
    QString place(const QString& source, const QString& relative)
    {
        // The relative path is resolved inside the private folder and its parent folders are made
        // first. The old file is removed because `QFile::copy` refuses to overwrite an existing
        // target.
        const QString target = _dir.filePath(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        // EXPECT rather than ASSERT: a fatal gtest assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(QFile::copy(source, target)) << target.toStdString();
        return target;
    }
    // `mkpath` also succeeds when the folder exists, so calling this twice for the same path is
    // harmless; the absolute path is returned.
    QString make_dir(const QString& relative)
    {
        QDir().mkpath(_dir.filePath(relative));
        return _dir.filePath(relative);
    }

    // Removed with everything in it when the fixture is destroyed, so no case's bundles outlive
    // it.
    QTemporaryDir _dir;
    // `std::nullopt` means the variable was not set before the case.
    std::optional<QByteArray> _saved;
};

// The state each row gives the variable before the install; `MissingFile` names a path that is
// never created.
enum class EnvState { Unset, Empty, MissingFile, ExistingFile };
// The outcome the row expects from `install_ca_bundle`: the environment's file, the bundle beside
// the executable, or no bundle at all.
enum class Expect { FromEnvironment, OwnBundle, Nothing };

// One row of the table below; `name` is printed with every failed expectation, so the failing row
// can be told apart.
struct InstallCase
{
    const char* name;
    EnvState env;
    bool own_bundle_present;
    Expect expect;
};

TEST_F(CaBundleTest, InstallPrefersAnExistingFileFromTheEnvironmentThenItsOwnBundle)
{
    test::TestCa ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    // The existing file that `ExistingFile` rows put in the variable; it holds the same CA as the
    // own bundle, so only the returned path tells which one was chosen.
    const QString company_root = place(ca.ca_cert_path(), QStringLiteral("company-root.pem"));

    // Each of the four variable states is paired with the own bundle present and absent, giving
    // eight rows. The rule they check: an existing file named by the variable wins, otherwise the
    // own bundle if present, otherwise nothing.
    const InstallCase cases[] = {
        {"variable names a file, own bundle too", EnvState::ExistingFile, true, Expect::FromEnvironment},
        {"variable names a file, no own bundle", EnvState::ExistingFile, false, Expect::FromEnvironment},
        {"variable empty, own bundle", EnvState::Empty, true, Expect::OwnBundle},
        {"variable names a missing file, own bundle", EnvState::MissingFile, true, Expect::OwnBundle},
        {"variable unset, own bundle", EnvState::Unset, true, Expect::OwnBundle},
        {"variable unset, no own bundle", EnvState::Unset, false, Expect::Nothing},
        {"variable empty, no own bundle", EnvState::Empty, false, Expect::Nothing},
        {"variable names a missing file, no own bundle", EnvState::MissingFile, false, Expect::Nothing},
    };
    // Gives every row its own `caseN/app` folder, so a bundle placed for one row cannot be found
    // by a later row that expects none.
    int index = 0;
    for (const InstallCase& c : cases) {
        // The executable's folder sits one level down, so neither it nor its parent holds a stray bundle.
        const QString app_dir = make_dir(QStringLiteral("case%1/app").arg(index++));
        // The path where the install should find its own bundle: `CA_BUNDLE_FILE_NAME` directly
        // inside `app_dir`.
        const QString own = QDir(app_dir).filePath(QString::fromLatin1(CA_BUNDLE_FILE_NAME));
        if (c.own_bundle_present) {
            // `place` takes a path relative to the private folder, hence the conversion; for the
            // first row this is `case0/app/` followed by the bundle's file name.
            place(ca.ca_cert_path(), QDir(_dir.path()).relativeFilePath(own));
        }
        // Never created, so `MissingFile` rows point the variable at a file that does not exist.
        const QString missing = _dir.filePath(QStringLiteral("gone/cacert.pem"));
        switch (c.env) {
        case EnvState::Unset:
            qunsetenv(SSL_CERT_FILE_ENV);
            break;
        case EnvState::Empty:
            qputenv(SSL_CERT_FILE_ENV, "");
            break;
        case EnvState::MissingFile:
            qputenv(SSL_CERT_FILE_ENV, QFile::encodeName(missing));
            break;
        case EnvState::ExistingFile:
            qputenv(SSL_CERT_FILE_ENV, QFile::encodeName(company_root));
            break;
        }

        // Returns the chosen bundle's path, or an empty string when none qualifies.
        const QString result = install_ca_bundle(app_dir);

        switch (c.expect) {
        case Expect::FromEnvironment:
            EXPECT_EQ(result, company_root) << c.name;
            EXPECT_EQ(qEnvironmentVariable(SSL_CERT_FILE_ENV), company_root) << c.name;
            break;
        case Expect::OwnBundle:
            EXPECT_EQ(result, own) << c.name;
            EXPECT_EQ(qEnvironmentVariable(SSL_CERT_FILE_ENV), own) << c.name;
            break;
        case Expect::Nothing:
            EXPECT_EQ(result, QString()) << c.name;
            // When nothing is chosen the variable is left as found: unset stays unset, empty stays
            // empty, and a missing path stays in place. Both whether it is set and its value are
            // checked.
            EXPECT_EQ(qEnvironmentVariableIsSet(SSL_CERT_FILE_ENV), c.env != EnvState::Unset) << c.name;
            EXPECT_EQ(qEnvironmentVariable(SSL_CERT_FILE_ENV),
                      c.env == EnvState::MissingFile ? missing : QString())
                << c.name;
            break;
        }
    }
}

// The environment names one CA and the own bundle holds another. Only the first may end up in Qt's
// default configuration.
TEST_F(CaBundleTest, InstallHandsTheChosenBundleToQt)
{
    test::TestCa chosen(QStringLiteral("Chosen Root"));
    test::TestCa own(QStringLiteral("Own Root"));
    ASSERT_TRUE(chosen.ok()) << chosen.error().toStdString();
    ASSERT_TRUE(own.ok()) << own.error().toStdString();
    const QString app_dir = make_dir(QStringLiteral("install/app"));
    // The own bundle beside the executable exists, so choosing the environment's file is a real
    // preference and not a fallback.
    place(own.ca_cert_path(), QStringLiteral("install/app/cacert.pem"));
    qputenv(SSL_CERT_FILE_ENV, QFile::encodeName(chosen.ca_cert_path()));

    ASSERT_EQ(install_ca_bundle(app_dir), chosen.ca_cert_path());
    // Qt's default configuration is read only after the gate's `wait` succeeds; a false result
    // stops the case here.
    ASSERT_TRUE(TlsTrustGate::instance().wait());
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(chosen.ca_certificate()));
    EXPECT_FALSE(trusted.contains(own.ca_certificate()));
    // The bundle adds to the machine's own roots rather than replacing them.
    const QList<QSslCertificate> system_roots = QSslConfiguration::systemCaCertificates();
    // A machine may have no system roots; when it has some, the first and last are sampled instead
    // of checking every one.
    if (!system_roots.isEmpty()) {
        EXPECT_TRUE(trusted.contains(system_roots.first()));
        EXPECT_TRUE(trusted.contains(system_roots.last()));
    }

    // A second call adds nothing twice.
    install_ca_bundle(app_dir);
    ASSERT_TRUE(TlsTrustGate::instance().wait());
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().count(chosen.ca_certificate()), 1);
}

// `beside/app` has a bundle and so does its parent; the one in the folder itself must win.
// `root/tests` has none, but its parent has one, which only an unpackaged build finds. A folder
// named like the bundle, an empty folder and an empty path all give no bundle.
TEST_F(CaBundleTest, OwnBundleIsFoundBesideTheExecutableOrAtTheBuildTreeRoot)
{
    test::TestCa ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    const QString beside = place(ca.ca_cert_path(), QStringLiteral("beside/app/cacert.pem"));
    place(ca.ca_cert_path(), QStringLiteral("beside/cacert.pem"));
    const QString root = place(ca.ca_cert_path(), QStringLiteral("root/cacert.pem"));
    make_dir(QStringLiteral("root/tests"));
    make_dir(QStringLiteral("folder/app/cacert.pem")); // a folder of that name is no bundle
    make_dir(QStringLiteral("none/app"));

    EXPECT_EQ(ca_bundle(_dir.filePath(QStringLiteral("beside/app"))), beside);
#ifdef TAVELO_PACKAGED
    EXPECT_EQ(ca_bundle(_dir.filePath(QStringLiteral("root/tests"))), QString());
#else
    EXPECT_EQ(ca_bundle(_dir.filePath(QStringLiteral("root/tests"))), root);
#endif
    EXPECT_EQ(ca_bundle(_dir.filePath(QStringLiteral("folder/app"))), QString());
    EXPECT_EQ(ca_bundle(_dir.filePath(QStringLiteral("none/app"))), QString());
    EXPECT_EQ(ca_bundle(QString()), QString());
}

TEST_F(CaBundleTest, TheBuildsOwnBundleIsFoundFromATestExecutable)
{
    // `ca_bundle()` without an argument searches from `executable_dir()`, which must be the
    // running test executable's folder for the lookup below to mean anything.
    EXPECT_EQ(QDir(executable_dir()), QDir(QCoreApplication::applicationDirPath()));
    const QString built =
        QDir(QStringLiteral(TAVELO_BINARY_DIR)).filePath(QString::fromLatin1(CA_BUNDLE_FILE_NAME));
    // The copied bundle exists only if the build put one at the binary directory's root.
    if (!QFileInfo::exists(built)) {
        GTEST_SKIP() << "this build did not copy a CA bundle (no system bundle on the build machine)";
    }
#ifdef TAVELO_PACKAGED
    GTEST_SKIP() << "a packaged build looks only beside the executable";
#else
    // Canonical paths are compared, so a link or a differently written path to the same file still
    // matches.
    EXPECT_EQ(QFileInfo(ca_bundle()).canonicalFilePath(), QFileInfo(built).canonicalFilePath());
#endif
}

// End to end: a loopback HTTPS server with a certificate from the test CA. The variable names that
// CA, it is installed, and one GET must succeed with no TLS errors and reach the server as a
// single request line.
TEST_F(CaBundleTest, HttpsToALoopbackServerIsTrustedOnceItsCaIsInstalled)
{
    test::TestCa ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    test::HttpsTestServer server(ca.server_configuration(), {200, "OK", "text/plain", "hello over tls"});
    ASSERT_TRUE(server.listen());
    qputenv(SSL_CERT_FILE_ENV, QFile::encodeName(ca.ca_cert_path()));

    // No folder is given, so the choice rests on the variable, which names an existing file.
    ASSERT_EQ(install_ca_bundle(), ca.ca_cert_path());
    const test::FetchResult fetched = test::simple_fetch(server.url(QStringLiteral("/hello")));

    EXPECT_EQ(fetched.error, QNetworkReply::NoError) << fetched.error_text.toStdString();
    EXPECT_TRUE(fetched.ssl_errors.isEmpty());
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, QByteArray("hello over tls"));
    EXPECT_EQ(server.request_lines(), QList<QByteArray>{"GET /hello HTTP/1.1"});
}

} // namespace
} // namespace tavelo
