/*
 * Makes a disposable certificate authority and one server certificate by running the openssl tool
 * three times in a temporary folder: first a self-signed CA certificate and key, then a server key
 * with a signing request, then that request signed by the CA. The constructor runs these steps in
 * order, each one reading files the previous step wrote, and keeps the first failure in _error.
 * The path accessors only name files in the folder, while the certificate, key and configuration
 * accessors read the files again on every call.
 */
#include "servers/test_ca.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace tavelo::test {

namespace {

constexpr int OPENSSL_TIMEOUT_MS = 30000;
// Given to -days for both certificates, so they expire together.
constexpr const char* VALID_DAYS = "30";

// One configuration for both certificates, so the result does not depend on the machine's
// openssl.cnf (whose defaults would add or clash with extensions).
constexpr const char* OPENSSL_CONFIG = R"([req]
distinguished_name = dn
prompt = no

[dn]
CN = unused

[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// An unreadable file gives an empty array, which the QSslCertificate and QSslKey constructors
// below turn into null objects.
QByteArray read_all(const QString& file_path)
{
    QFile file(file_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TestCa::TestCa(const QString& common_name)
{
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder: ") + _dir.errorString();
        return;
    }
    // Written before any openssl run, because both req steps read it through -config and the x509
    // step reads it through -extfile.
    QFile config(path("openssl.cnf"));
    if (!config.open(QIODevice::WriteOnly) || config.write(OPENSSL_CONFIG) < 0) {
        _error = QStringLiteral("cannot write ") + config.fileName();
        return;
    }
    config.close();

    // Both req runs make a fresh P-256 key; -nodes leaves it without a passphrase so the server
    // can load it directly.
    const QStringList ec_key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // A random serial, as a real CA issues them: two CAs made in one run never share one.
    const QString serial = QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64() >> 1, 0, 16);

    // The && chain stops at the first failed step, so _error keeps that step's message. The
    // serial's >> 1 leaves 63 random bits (0xFFFFFFFFFFFFFFFF becomes 0x7FFFFFFFFFFFFFFF), so it
    // stays positive as a signed 64-bit number.
    openssl(QStringLiteral("CA certificate"),
            QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"),
                        path("openssl.cnf"), QStringLiteral("-extensions"), QStringLiteral("ca_ext")} +
                ec_key +
                QStringList{QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"), path("ca.pem"),
                            QStringLiteral("-days"), QString::fromLatin1(VALID_DAYS), QStringLiteral("-subj"),
                            QStringLiteral("/CN=") + common_name}) &&
        openssl(QStringLiteral("server request"),
                QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"),
                            path("openssl.cnf")} +
                    ec_key +
                    QStringList{QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                                path("server.csr"), QStringLiteral("-subj"),
                                QStringLiteral("/CN=localhost")}) &&
        openssl(QStringLiteral("server certificate"),
                QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                            path("server.csr"), QStringLiteral("-CA"), path("ca.pem"),
                            QStringLiteral("-CAkey"), path("ca.key"), QStringLiteral("-set_serial"), serial,
                            QStringLiteral("-days"), QString::fromLatin1(VALID_DAYS),
                            QStringLiteral("-extfile"), path("openssl.cnf"), QStringLiteral("-extensions"),
                            QStringLiteral("server_ext"), QStringLiteral("-out"), path("server.pem")});
    // openssl can exit 0 and still leave files Qt cannot parse; reading all three back here turns
    // that into an error at construction.
    if (ok() && (ca_certificate().isNull() || server_certificate().isNull() || server_key().isNull())) {
        _error = QStringLiteral("openssl ran, but Qt cannot read its certificates or key");
    }
}

bool TestCa::openssl(const QString& step, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished is false both on timeout and when openssl never started, and errorString
    // then says why; a crash or any nonzero exit code also counts as failure.
    if (!process.waitForFinished(OPENSSL_TIMEOUT_MS) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        _error = QStringLiteral("openssl (%1) failed: %2 %3")
                     .arg(step, process.errorString(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

QString TestCa::path(const char* name) const
{
    return _dir.filePath(QString::fromLatin1(name));
}

QString TestCa::ca_cert_path() const
{
    return path("ca.pem");
}

QString TestCa::server_cert_path() const
{
    return path("server.pem");
}

QString TestCa::server_key_path() const
{
    return path("server.key");
}

QSslCertificate TestCa::ca_certificate() const
{
    return QSslCertificate(read_all(ca_cert_path()), QSsl::Pem);
}

QSslCertificate TestCa::server_certificate() const
{
    return QSslCertificate(read_all(server_cert_path()), QSsl::Pem);
}

QSslKey TestCa::server_key() const
{
    // The algorithm must be named: the key is EC, and QSslKey's default of RSA would give a null
    // key.
    return QSslKey(read_all(server_key_path()), QSsl::Ec, QSsl::Pem);
}

QSslConfiguration TestCa::server_configuration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(server_certificate());
    config.setPrivateKey(server_key());
    // On the server side, VerifyNone means no client certificate is asked for.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

} // namespace tavelo::test
