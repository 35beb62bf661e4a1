#pragma once

#include <QString>

// The process-wide TLS trust: which CA bundle every HTTPS client of the application verifies against.
namespace tavelo {

// The application's own bundle of public root certificates, shipped beside the executable.
inline constexpr const char* CA_BUNDLE_FILE_NAME = "cacert.pem";
inline constexpr const char* SSL_CERT_FILE_ENV = "SSL_CERT_FILE";

// Points the process at a CA bundle; call once, before the first HTTPS request. An existing file
// named by SSL_CERT_FILE wins (a company's own root for an inspecting proxy, say); otherwise the
// application's own bundle is put into SSL_CERT_FILE. Either way the bundle's certificates are added
// to Qt's default SSL configuration, because Qt's TLS layer does not read the variable itself. Returns
// the bundle's path, or the empty text when there is none (the variable is then left untouched).
//
// The variable is set before the call returns; the certificates reach Qt's configuration when the
// first caller passes TlsTrustGate, on that caller's thread, and the gate stays shut until they have.
// HttpClient passes the gate before every call; code that reads Qt's default TLS configuration or
// talks TLS through Qt passes it first too.
QString install_ca_bundle();

// The application's own CA file, or the empty text when there is none. It is looked for beside the
// executable; a development build (not packaged) also looks one folder up, which is the build tree's
// root for the test, benchmark and tool executables in their subfolders.
QString ca_bundle();

// The same two steps with the executable's folder given, so tests can choose what is "installed".
QString install_ca_bundle(const QString& executable_dir);
QString ca_bundle(const QString& executable_dir);

// The CA file an HTTPS call verifies against, read at the call: the file SSL_CERT_FILE names when it
// exists (what install_ca_bundle put there, or a company's own root), otherwise empty, which leaves
// the TLS library's defaults. The system's root folder stays trusted beside it either way.
QString trusted_ca_file();

// The folder of the running executable; works before a Qt application object exists, which is when
// start-up installs the bundle.
QString executable_dir();

} // namespace tavelo
