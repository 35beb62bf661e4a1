#pragma once

#include "servers/loopback_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace tavelo::test {

// The maker's update server and the public releases feed on one loopback HTTPS port:
//   GET /api/v1/manifest?product=&channel=&os=&arch=&from=   the manifest of the offered build
//   GET /api/v1/static.json                                   the same manifest as a static file
//   GET /releases/repos/{owner}/{name}/releases/latest        the latest release, public API shape
//   GET /files/{name}                                         a payload
// Faults are switched per endpoint. Serves from a thread of its own (see LoopbackServer).
class UpdateServer
{
public:
    enum class Endpoint { Manifest, Release, Payload };
    enum class Fault {
        None,
        WrongDigest, // the manifest and the feed publish a digest that does not match the payload
        Truncated,   // the payload announces its full length, sends half and closes
        NotFound,    // 404
        Stall,       // the head, then silence
        NoLength,    // the payload without Content-Length, ended by closing the connection
    };

    explicit UpdateServer(const QSslConfiguration& tls);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    bool listen();

    // The base addresses a client is configured with.
    QUrl manifest_base() const;
    QUrl static_manifest() const;
    QString releases_api() const;
    QUrl payload_url(const QString& name) const;

    // Serves `file_path` as /files/{name}; returns its SHA-256 in hexadecimal.
    QString add_payload(const QString& name, const QString& file_path);
    // What the manifest offers: `version` with the payload `name` (empty version: no build).
    void offer(const QString& version, const QString& name, const QString& notes = {});
    // The release the feed answers with; assets are payload names, published with or without digest.
    void release(const QString& tag, const QStringList& assets, bool with_digests, const QString& body = {});
    // The payload size the manifest declares instead of the real one (a host that sends more than it
    // promised); negative: the real size.
    void declare_size(qint64 bytes)
    {
        const auto lock = _server->hold();
        _declared_size = bytes;
    }
    // A manifest body sent as it stands (not-an-object replies, broken JSON).
    void set_manifest_body(const QByteArray& body)
    {
        const auto lock = _server->hold();
        _manifest_override = body;
    }

    void set_fault(Endpoint endpoint, Fault fault)
    {
        const auto lock = _server->hold();
        _faults[endpoint] = fault;
    }

    // Every request answered, in order.
    QList<TestRequest> requests() const
    {
        const auto lock = _server->hold();
        return _requests;
    }
    int count(Endpoint endpoint) const;

private:
    void handle(const TestRequest& request, QTcpSocket* socket);
    QByteArray manifest_body() const;
    QByteArray release_body() const;
    void answer_json(Endpoint endpoint, const QByteArray& body, QTcpSocket* socket);
    void answer_payload(const QString& name, QTcpSocket* socket);
    QString published_digest(const QString& name) const;

    struct Payload
    {
        QString path;
        QString sha256;
        qint64 size = 0;
    };

    std::unique_ptr<LoopbackServer> _server;
    QHash<QString, Payload> _payloads;
    QString _offer_version;
    QString _offer_name;
    QString _offer_notes;
    QString _release_tag;
    QStringList _release_assets;
    bool _release_digests = false;
    QString _release_body;
    QByteArray _manifest_override;
    qint64 _declared_size = -1;
    QHash<Endpoint, Fault> _faults;
    QList<TestRequest> _requests;
    QList<Endpoint> _endpoints;
};

} // namespace tavelo::test
