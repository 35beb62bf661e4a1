#pragma once

#include "servers/loopback_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <QHash>

#include <memory>
#include <optional>

class QThread;
class QObject;

namespace tavelo::test {

// The education portal as the application sees it, on 127.0.0.1 over HTTPS: the sign-in page that sends
// the browser back to the loopback callback, the account and cloud API, and the file CDN, all on one
// port under three bases (portal_url(), api_url(), cdn_url()). It keeps the cloud in memory and the
// file contents in a private temporary folder, checks the bearer token, reassembles chunked uploads
// and checks them, and can be told to fail in the ways a real server fails.
//
// It serves from a thread of its own, so a test may block its own thread (a flow's wait, a modal
// dialog) while a client or a browser talks to it. Every method is safe from any thread.
class TestPortal
{
public:
    enum class Fault {
        None,
        Unauthorized401,
        ServerError500,
        InvalidJson,
        JsonArray,
        StallMidBody,
        NoUploadId,
    };
    enum class SignIn {
        Token,   // the callback carries sso_token, sso_id and sso_provider
        NoToken, // the callback carries an empty sso_token
    };

    // One request as the portal saw it (upload bodies are left out; their size is kept).
    struct Seen
    {
        QByteArray method;
        QString path; // below its base: "/client/getMe", "/get", "/lk/auth.php"
        TestRequest request;
    };

    explicit TestPortal(const QSslConfiguration& tls,
                        const QString& token = QStringLiteral("portal-test-token"));
    ~TestPortal();
    TestPortal(const TestPortal&) = delete;
    TestPortal& operator=(const TestPortal&) = delete;

    // Listens on `port` (0: a free one). False when it cannot.
    bool start(quint16 port = 0);
    quint16 port() const { return _port; }
    QString portal_url() const; // "https://127.0.0.1:<port>"
    QString api_url() const;    // portal_url() + "/api"
    QString cdn_url() const;    // portal_url() + "/cdn"

    QString token() const { return _token; }
    QString user_id() const;
    void set_profile(const QJsonObject& dataset);
    void set_sign_in(SignIn mode, const QString& provider = QStringLiteral("tavelo"));

    // Requests to `path` (below its base) answer with `fault` after `skip` that are served normally,
    // `count` times (-1: until cleared).
    void set_fault(const QString& path, Fault fault, int skip = 0, int count = -1);
    void clear_faults();

    void add_folder(const QString& id, const QString& name, const QString& parent_id = {});
    void add_file(const QString& id, const QString& name, const QByteArray& content,
                  const QString& parent_id = {}, const QString& datetime = {});
    // The listing answers exactly these rows from now on (for rows of odd shapes).
    void set_raw_rows(const QJsonArray& rows);

    // The listing as it would answer now.
    QJsonArray rows() const;
    // The stored content of a file; empty when there is none.
    QByteArray content(const QString& file_id) const;
    QList<Seen> seen() const;
    QList<Seen> seen(const QString& path) const;
    // Uploads begun and not complete.
    int open_uploads() const;

private:
    struct Item
    {
        QString id;
        QString name;
        QString datetime;
        QString filetype;
        qint64 size = 0;
        bool folder = false;
        QString parent;
    };
    struct Upload
    {
        qint64 received = 0;
        qint64 total = 0;
    };
    struct FaultRule
    {
        QString path;
        Fault fault = Fault::None;
        int skip = 0;
        int count = -1;
    };

    void handle(const TestRequest& request, QTcpSocket* socket);
    void sign_in_page(const TestRequest& request, QTcpSocket* socket);
    void api(const QString& path, const TestRequest& request, QTcpSocket* socket);
    void cdn(const QString& path, const TestRequest& request, QTcpSocket* socket);
    QJsonObject edit(const QJsonObject& body);
    QJsonObject add_file_chunk(const TestRequest& request, QString& error);
    // The fault for this request, counting it against the rules (lock held).
    Fault take_fault(const QString& path);
    bool apply_fault(Fault fault, QTcpSocket* socket);
    QJsonObject row(const Item& item) const;
    QString next_datetime();
    QString blob_path(const QString& id) const;
    int index_of(const QString& id) const;
    bool is_below(const QString& id, const QString& ancestor) const;

    QString _token;
    QTemporaryDir _dir;
    std::unique_ptr<QThread> _thread;
    std::unique_ptr<QObject> _context;
    std::unique_ptr<LoopbackServer> _server;
    quint16 _port = 0;

    mutable QMutex _mutex;
    QJsonObject _profile;
    SignIn _sign_in = SignIn::Token;
    QString _provider = QStringLiteral("tavelo");
    QList<FaultRule> _faults;
    QList<Item> _items;
    std::optional<QJsonArray> _raw_rows;
    QHash<QString, Upload> _uploads;
    QList<Seen> _seen;
    int _clock = 0;
    int _next_id = 1;
};

} // namespace tavelo::test
