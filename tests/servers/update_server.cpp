/*
 * Answers a loopback HTTPS server's requests as both an update server and a public releases feed,
 * with faults that tests switch per endpoint. The constructor hands LoopbackServer a callback into
 * handle, which logs each request, picks the endpoint by path and answers through answer_json or
 * answer_payload. Manifest and release bodies are built afresh for each request from whatever
 * offer, release, add_payload and the setters last stored, so a test can change them between
 * requests.
 */
#include "servers/update_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace tavelo::test {

namespace {

constexpr QByteArrayView MANIFEST_PATH = "/api/v1/manifest";
constexpr QByteArrayView STATIC_MANIFEST_PATH = "/api/v1/static.json";
constexpr QByteArrayView RELEASES_PREFIX = "/releases";
constexpr QByteArrayView FILES_PREFIX = "/files/";
// Has the length of a hexadecimal SHA-256, so a client gets a well-formed digest that does not
// match the payload's.
const QString WRONG_DIGEST = QString(64, u'0');

QString file_sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

UpdateServer::UpdateServer(const QSslConfiguration& tls)
    : _server(std::make_unique<LoopbackServer>(
          [this](const TestRequest& request, QTcpSocket* socket) { handle(request, socket); }, tls))
{}

UpdateServer::~UpdateServer() = default;

bool UpdateServer::listen()
{
    return _server->listen();
}

QUrl UpdateServer::manifest_base() const
{
    return _server->url(QString::fromLatin1(MANIFEST_PATH.toByteArray()));
}

QUrl UpdateServer::static_manifest() const
{
    return _server->url(QString::fromLatin1(STATIC_MANIFEST_PATH.toByteArray()));
}

QString UpdateServer::releases_api() const
{
    return _server->url(QString::fromLatin1(RELEASES_PREFIX.toByteArray())).toString();
}

// The name goes into the path unencoded and QUrl encodes it on output; handle decodes it again. A
// payload named "a b.zip" is therefore requested as /files/a%20b.zip and looked up as "a b.zip".
QUrl UpdateServer::payload_url(const QString& name) const
{
    QUrl url = _server->url();
    url.setPath(QString::fromLatin1(FILES_PREFIX.toByteArray()) + name);
    return url;
}

QString UpdateServer::add_payload(const QString& name, const QString& file_path)
{
    const auto lock = _server->hold();
    // A file that cannot be read gets an empty digest and, from QFileInfo, size 0; adding the same
    // name again replaces the earlier entry. The real digest is returned even when a WrongDigest
    // fault makes the server publish a different one.
    const Payload payload{file_path, file_sha256(file_path), QFileInfo(file_path).size()};
    _payloads.insert(name, payload);
    return payload.sha256;
}

QString UpdateServer::published_digest(const QString& name) const
{
    // A WrongDigest fault on any of the three endpoints corrupts the digest in both the manifest
    // and the release feed; an unknown name gives an empty digest.
    if (_faults.value(Endpoint::Payload) == Fault::WrongDigest ||
        _faults.value(Endpoint::Manifest) == Fault::WrongDigest ||
        _faults.value(Endpoint::Release) == Fault::WrongDigest) {
        return WRONG_DIGEST;
    }
    return _payloads.value(name).sha256;
}

void UpdateServer::offer(const QString& version, const QString& name, const QString& notes)
{
    const auto lock = _server->hold();
    _offer_version = version;
    _offer_name = name;
    _offer_notes = notes;
}

void UpdateServer::release(const QString& tag, const QStringList& assets, bool with_digests,
                           const QString& body)
{
    const auto lock = _server->hold();
    _release_tag = tag;
    _release_assets = assets;
    _release_digests = with_digests;
    _release_body = body;
}

QByteArray UpdateServer::manifest_body() const
{
    // A null override means none was set; setting an empty but non-null array sends an empty body.
    if (!_manifest_override.isNull()) {
        return _manifest_override;
    }
    QJsonObject manifest{{QStringLiteral("version"), _offer_version}};
    if (!_offer_version.isEmpty()) {
        manifest.insert(QStringLiteral("url"), payload_url(_offer_name).toString());
        manifest.insert(QStringLiteral("sha256"), published_digest(_offer_name));
        manifest.insert(QStringLiteral("notes"), _offer_notes);
        // A declared size wins whenever it is zero or more, so declare_size(0) announces an empty
        // payload; an unknown payload name declares 0.
        manifest.insert(QStringLiteral("size"),
                        _declared_size >= 0 ? _declared_size : _payloads.value(_offer_name).size);
    }
    return QJsonDocument(manifest).toJson();
}

QByteArray UpdateServer::release_body() const
{
    if (_release_tag.isEmpty()) {
        return "{\"message\":\"Not Found\"}";
    }
    QJsonArray assets;
    for (const QString& name : _release_assets) {
        // The public API publishes "digest" as null for assets uploaded before it computed them.
        const QJsonValue digest = _release_digests
                                      ? QJsonValue(QStringLiteral("sha256:") + published_digest(name))
                                      : QJsonValue(QJsonValue::Null);
        assets.append(QJsonObject{{QStringLiteral("name"), name},
                                  {QStringLiteral("browser_download_url"), payload_url(name).toString()},
                                  {QStringLiteral("size"), _payloads.value(name).size},
                                  {QStringLiteral("content_type"), QStringLiteral("application/gzip")},
                                  {QStringLiteral("state"), QStringLiteral("uploaded")},
                                  {QStringLiteral("digest"), digest}});
    }
    // release() defaults body to a null QString, which is published as JSON null; an empty but
    // non-null text becomes "".
    const QJsonValue body = _release_body.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(_release_body);
    const QJsonObject release{{QStringLiteral("tag_name"), _release_tag},
                              {QStringLiteral("name"), _release_tag},
                              {QStringLiteral("body"), body},
                              {QStringLiteral("draft"), false},
                              {QStringLiteral("prerelease"), false},
                              {QStringLiteral("assets"), assets}};
    return QJsonDocument(release).toJson();
}

int UpdateServer::count(Endpoint endpoint) const
{
    const auto lock = _server->hold();
    // Counts only requests routed to that endpoint; unrouted 404s appear in requests() but are not
    // counted here.
    return static_cast<int>(_endpoints.count(endpoint));
}

void UpdateServer::handle(const TestRequest& request, QTcpSocket* socket)
{
    _requests.append(request);
    if (request.path == MANIFEST_PATH || request.path == STATIC_MANIFEST_PATH) {
        _endpoints.append(Endpoint::Manifest);
        answer_json(Endpoint::Manifest, manifest_body(), socket);
        return;
    }
    // Any owner and repository match, e.g. /releases/repos/o/n/releases/latest; other release
    // paths fall through to the final 404.
    if (request.path.startsWith(RELEASES_PREFIX) && request.path.endsWith("/releases/latest")) {
        _endpoints.append(Endpoint::Release);
        // Without a release, the feed answers 404 before any fault is applied.
        if (_release_tag.isEmpty()) {
            LoopbackServer::respond(socket, 404, "Not Found", release_body());
            return;
        }
        answer_json(Endpoint::Release, release_body(), socket);
        return;
    }
    if (request.path.startsWith(FILES_PREFIX)) {
        _endpoints.append(Endpoint::Payload);
        answer_payload(QUrl::fromPercentEncoding(request.path.sliced(FILES_PREFIX.size())), socket);
        return;
    }
    LoopbackServer::respond(socket, 404, "Not Found", "{\"message\":\"Not Found\"}");
}

void UpdateServer::answer_json(Endpoint endpoint, const QByteArray& body, QTcpSocket* socket)
{
    switch (_faults.value(endpoint)) {
    case Fault::NotFound:
        LoopbackServer::respond(socket, 404, "Not Found", "{\"message\":\"Not Found\"}");
        return;
    case Fault::Stall:
        // Promises body.size() bytes, sends none and keeps the connection open, so the client can
        // only time out.
        socket->write(LoopbackServer::head(200, "OK", body.size(), "application/json"));
        return;
    case Fault::Truncated:
        // Sends half the body, rounded down: a 101-byte manifest sends 50 bytes against a
        // Content-Length of 101.
        socket->write(LoopbackServer::head(200, "OK", body.size(), "application/json") +
                      body.first(body.size() / 2));
        socket->disconnectFromHost();
        return;
    case Fault::None:
    // WrongDigest is already in the body through published_digest, and NoLength only changes
    // payloads, so JSON is sent normally.
    case Fault::WrongDigest:
    case Fault::NoLength:
        LoopbackServer::respond(socket, 200, "OK", body);
        return;
    }
}

void UpdateServer::answer_payload(const QString& name, QTcpSocket* socket)
{
    const auto found = _payloads.constFind(name);
    const Fault fault = _faults.value(Endpoint::Payload);
    if (found == _payloads.constEnd() || fault == Fault::NotFound) {
        LoopbackServer::respond(socket, 404, "Not Found", "Not Found", "text/plain");
        return;
    }
    // -1 asks for a head without Content-Length, leaving the closed connection as the only end of
    // the body.
    const QByteArray head = LoopbackServer::head(200, "OK", fault == Fault::NoLength ? -1 : found->size);
    if (fault == Fault::Stall) {
        socket->write(head);
        return;
    }
    if (fault == Fault::Truncated) {
        QFile file(found->path);
        if (!file.open(QIODevice::ReadOnly)) {
            socket->abort();
            return;
        }
        // A 1000-byte payload sends 500 bytes against a Content-Length of 1000.
        socket->write(head + file.read(found->size / 2));
        socket->disconnectFromHost();
        return;
    }
    LoopbackServer::stream_file(socket, head, found->path);
}

} // namespace tavelo::test
