#include "core/net/netssl.h"

#include "core/net/tls_trust_gate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <iterator>
#include <mutex>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>
#endif

namespace tavelo {

namespace {

bool is_existing_file(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Qt's TLS backends build their trust store from Qt's own default configuration, not from the
// variable, so the bundle is handed to Qt as well. The bundle adds to the system's roots, as it does
// for OpenSSL's own defaults: a root installed on the machine (by an administrator, say) stays
// trusted. Qt loads those roots lazily only while nobody has touched the configuration's list, so
// they are read in here first.
void add_to_qt_trust(const QString& bundle)
{
    const QList<QSslCertificate> from_file = QSslCertificate::fromPath(bundle, QSsl::Pem);
    if (from_file.isEmpty()) {
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> trusted = config.caCertificates();
    if (trusted.isEmpty()) {
        trusted = QSslConfiguration::systemCaCertificates();
    }
    QSet<QSslCertificate> seen;
    QList<QSslCertificate> merged;
    merged.reserve(trusted.size() + from_file.size());
    const auto take = [&](const QList<QSslCertificate>& certs) {
        for (const QSslCertificate& cert : certs) {
            if (!seen.contains(cert)) {
                seen.insert(cert);
                merged.append(cert);
            }
        }
    };
    take(trusted);
    take(from_file);
    config.setCaCertificates(merged);
    QSslConfiguration::setDefaultConfiguration(config);
}

// Reading and merging the system's roots takes longer than building the whole window, so it is left
// to the first request, which runs it on its own thread while the gate keeps every other one back.
void add_to_qt_trust_at_first_request(const QString& bundle)
{
    TlsTrustGate::instance().defer([bundle] {
        // Two merges never interleave their reading and writing of Qt's configuration.
        static std::mutex merging;
        const std::lock_guard lock(merging);
        add_to_qt_trust(bundle);
    });
}

} // namespace

QString executable_dir()
{
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    QString file;
#if defined(Q_OS_WIN)
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    if (length > 0 && length < std::size(buffer)) {
        file = QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
    }
#elif defined(Q_OS_MACOS)
    char buffer[4096];
    uint32_t size = sizeof(buffer);
    if (_NSGetExecutablePath(buffer, &size) == 0) {
        file = QFile::decodeName(buffer);
    }
#else
    file = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
    return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

QString ca_bundle(const QString& dir)
{
    if (dir.isEmpty()) {
        return QString();
    }
    const QDir here(QDir(dir).absolutePath());
    QStringList candidates{here.filePath(QString::fromLatin1(CA_BUNDLE_FILE_NAME))};
#ifndef TAVELO_PACKAGED
    // The build copies the bundle into the build tree's root and beside the application; executables
    // one folder down (tests/, bench/) find the root's copy.
    candidates.append(
        QDir::cleanPath(here.filePath(QStringLiteral("../") + QString::fromLatin1(CA_BUNDLE_FILE_NAME))));
#endif
    for (const QString& candidate : candidates) {
        if (is_existing_file(candidate)) {
            return candidate;
        }
    }
    return QString();
}

QString ca_bundle()
{
    return ca_bundle(executable_dir());
}

QString install_ca_bundle(const QString& dir)
{
    QString bundle = qEnvironmentVariable(SSL_CERT_FILE_ENV);
    if (!is_existing_file(bundle)) {
        bundle = ca_bundle(dir);
        if (bundle.isEmpty()) {
            // No bundle of our own: the TLS layer keeps its defaults and the variable stays as it was.
            return QString();
        }
        qputenv(SSL_CERT_FILE_ENV, QFile::encodeName(bundle));
    }
    add_to_qt_trust_at_first_request(bundle);
    return bundle;
}

QString trusted_ca_file()
{
    const QString file = qEnvironmentVariable(SSL_CERT_FILE_ENV);
    return is_existing_file(file) ? file : QString();
}

QString install_ca_bundle()
{
    return install_ca_bundle(executable_dir());
}

} // namespace tavelo
