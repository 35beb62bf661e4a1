/*
 * A fake education portal for tests, served over HTTPS by a LoopbackServer that lives on the
 * portal's own thread. Every request enters handle(), which strips the "/api" or "/cdn" base,
 * records the request, applies any fault rule for its path, and then dispatches to the sign-in
 * page, the API or the CDN. Listing items, fault rules, uploads and recorded requests are shared
 * between the test thread and the serving thread under _mutex. File contents live as "blob-" files
 * in the temporary folder, and completed chunked uploads are renamed into that form. Construct
 * first, then call start() before any client connects.
 */
#include "servers/portal/test_portal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace tavelo::test {

namespace {

constexpr const char* API_BASE = "/api";
constexpr const char* CDN_BASE = "/cdn";
// A tiny PNG header is enough for an avatar: the application only loads and shows it.
const QByteArray AVATAR_BYTES = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray("avatar");

// Compact JSON, the form every API answer is sent in.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The portal's refusal shape; api() also sends it with status 200 when the bearer token is wrong.
QJsonObject refused(const QString& error)
{
    return QJsonObject{{"message", "ERROR"}, {"error", error}};
}

// Two 64-bit random values, each written in hex and padded to 16 digits, so the id is always 32
// hex characters.
QString random_hex()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16)
               .rightJustified(16, QLatin1Char('0')) +
           QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
}

} // namespace

// The server is created inside a blocking call on the portal thread, so it and its sockets belong
// to that thread from the start.
TestPortal::TestPortal(const QSslConfiguration& tls, const QString& token)
    : _token(token), _thread(std::make_unique<QThread>()), _context(std::make_unique<QObject>())
{
    _thread->setObjectName(QStringLiteral("test-portal"));
    _context->moveToThread(_thread.get());
    _thread->start();
    QMetaObject::invokeMethod(
        _context.get(),
        [this, tls] {
            _server = std::make_unique<LoopbackServer>(
                [this](const TestRequest& request, QTcpSocket* socket) { handle(request, socket); }, tls);
        },
        Qt::BlockingQueuedConnection);
    _profile = QJsonObject{{"lastname", "Иванова"},
                           {"firstname", "Мария"},
                           {"email", "maria@example.org"},
                           {"avatar", "avatar-1"},
                           {"id", 4242}};
}

TestPortal::~TestPortal()
{
    // The server and its sockets belong to the portal's thread and end there.
    QMetaObject::invokeMethod(
        _context.get(), [this] { _server.reset(); }, Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
}

// listen() runs on the portal thread, and the blocking call makes its result and _port visible
// here before returning. Start also fails when the temporary folder could not be created, because
// blobs and upload parts are stored there.
bool TestPortal::start(quint16 port)
{
    bool ok = false;
    QMetaObject::invokeMethod(
        _context.get(),
        [this, port, &ok] {
            ok = _server->listen(port);
            _port = _server->port();
        },
        Qt::BlockingQueuedConnection);
    return ok && _dir.isValid();
}

QString TestPortal::portal_url() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(_port);
}

QString TestPortal::api_url() const
{
    return portal_url() + QLatin1String(API_BASE);
}

QString TestPortal::cdn_url() const
{
    return portal_url() + QLatin1String(CDN_BASE);
}

// The id goes through QVariant, so a numeric id such as 4242 comes back as the text "4242".
QString TestPortal::user_id() const
{
    QMutexLocker lock(&_mutex);
    return _profile.value(QLatin1String("id")).toVariant().toString();
}

void TestPortal::set_profile(const QJsonObject& dataset)
{
    QMutexLocker lock(&_mutex);
    _profile = dataset;
}

void TestPortal::set_sign_in(SignIn mode, const QString& provider)
{
    QMutexLocker lock(&_mutex);
    _sign_in = mode;
    _provider = provider;
}

// Rules accumulate in order, and take_fault() uses the first live rule for a path, so a second
// rule for the same path only acts once the first is exhausted.
void TestPortal::set_fault(const QString& path, Fault fault, int skip, int count)
{
    QMutexLocker lock(&_mutex);
    _faults.append({path, fault, skip, count});
}

void TestPortal::clear_faults()
{
    QMutexLocker lock(&_mutex);
    _faults.clear();
}

void TestPortal::add_folder(const QString& id, const QString& name, const QString& parent_id)
{
    QMutexLocker lock(&_mutex);
    _items.append({id, name, next_datetime(), QString(), 0, true, parent_id});
}

// The blob is written before the item is listed; if the file cannot be opened, the item is still
// listed with the size of `content`. An empty `datetime` takes the next value from the portal's
// clock.
void TestPortal::add_file(const QString& id, const QString& name, const QByteArray& content,
                          const QString& parent_id, const QString& datetime)
{
    QMutexLocker lock(&_mutex);
    QFile file(blob_path(id));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
    }
    _items.append({id, name, datetime.isEmpty() ? next_datetime() : datetime,
                   QStringLiteral("application/octet-stream"), content.size(), false, parent_id});
}

void TestPortal::set_raw_rows(const QJsonArray& rows)
{
    QMutexLocker lock(&_mutex);
    _raw_rows = rows;
}

// Once raw rows are set, they replace the listing built from the items.
QJsonArray TestPortal::rows() const
{
    QMutexLocker lock(&_mutex);
    if (_raw_rows) {
        return *_raw_rows;
    }
    QJsonArray rows;
    for (const Item& item : _items) {
        rows.append(row(item));
    }
    return rows;
}

// The blob is read back without taking _mutex.
QByteArray TestPortal::content(const QString& file_id) const
{
    QFile file(blob_path(file_id));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<TestPortal::Seen> TestPortal::seen() const
{
    QMutexLocker lock(&_mutex);
    return _seen;
}

// seen() copies the list under the lock, and the filtering then runs on that copy without it.
QList<TestPortal::Seen> TestPortal::seen(const QString& path) const
{
    QList<Seen> matching;
    for (const Seen& one : seen()) {
        if (one.path == path) {
            matching.append(one);
        }
    }
    return matching;
}

int TestPortal::open_uploads() const
{
    QMutexLocker lock(&_mutex);
    return static_cast<int>(_uploads.size());
}

QJsonObject TestPortal::row(const Item& item) const
{
    // Mixed shapes on purpose, as the real listing sends them: the size as text, the flag as a number.
    return QJsonObject{{"file_id", item.id},
                       {"filename", item.name},
                       {"datetime", item.datetime},
                       {"filetype", item.filetype},
                       {"filesize", QString::number(item.size)},
                       {"is_folder", item.folder ? 1 : 0},
                       {"parent_id", item.parent}};
}

// Each call advances the shared clock by one second, so timestamps are unique and increase in
// order of creation. Callers hold _mutex.
QString TestPortal::next_datetime()
{
    static const QDateTime base(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    return base.addSecs(++_clock).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Percent-encoding makes any id a single file name inside the folder: "a/b" becomes "blob-a%2Fb".
QString TestPortal::blob_path(const QString& id) const
{
    // Ids are the portal's own or a test's; keep them inside the folder whatever they hold.
    return _dir.filePath(QStringLiteral("blob-") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
}

int TestPortal::index_of(const QString& id) const
{
    for (int i = 0; i < _items.size(); ++i) {
        if (_items[i].id == id) {
            return i;
        }
    }
    return -1;
}

// Walks the parent chain upward from `id` and counts an item as below itself. The guard allows at
// most one step more than there are items, so a cycle in the parents ends the walk with false. An
// unknown id ends the chain.
bool TestPortal::is_below(const QString& id, const QString& ancestor) const
{
    QString current = id;
    for (int guard = 0; guard <= _items.size() && !current.isEmpty(); ++guard) {
        if (current == ancestor) {
            return true;
        }
        const int index = index_of(current);
        current = index < 0 ? QString() : _items[index].parent;
    }
    return false;
}

// Caller holds _mutex. A rule with count 0 is exhausted and skipped, while -1 never counts down.
// Example with skip 1 and count 2: the first request is served normally, the second and third get
// the fault, and the fourth falls through to later rules.
TestPortal::Fault TestPortal::take_fault(const QString& path)
{
    for (FaultRule& rule : _faults) {
        if (rule.path != path || rule.count == 0) {
            continue;
        }
        if (rule.skip > 0) {
            --rule.skip;
            return Fault::None;
        }
        if (rule.count > 0) {
            --rule.count;
        }
        return rule.fault;
    }
    return Fault::None;
}

// Returns true when it has answered the request itself. NoUploadId returns false because handle()
// acts on it later.
bool TestPortal::apply_fault(Fault fault, QTcpSocket* socket)
{
    switch (fault) {
    case Fault::None:
    case Fault::NoUploadId:
        return false;
    case Fault::Unauthorized401:
        LoopbackServer::respond(socket, 401, "Unauthorized", json(refused(QStringLiteral("unauthorized"))));
        return true;
    case Fault::ServerError500:
        LoopbackServer::respond(socket, 500, "Internal Server Error", "oops", "text/plain");
        return true;
    case Fault::InvalidJson:
        LoopbackServer::respond(socket, 200, "OK", "{\"message\": \"OK\",");
        return true;
    case Fault::JsonArray:
        LoopbackServer::respond(socket, 200, "OK", "[{\"message\":\"OK\"}]");
        return true;
    // 1000 bytes are announced but only a fragment is sent, so the client waits for the rest of a
    // body that never comes.
    case Fault::StallMidBody:
        socket->write(LoopbackServer::head(200, "OK", 1000, "application/json") + "{\"message\":");
        return true; // and nothing more: the connection stays open until the portal ends
    }
    return false;
}

// The base must be followed by "/", so "/apix" and a bare "/api" keep their full path and get the
// 404 at the end. The path is compared after percent-decoding.
void TestPortal::handle(const TestRequest& request, QTcpSocket* socket)
{
    const QString full_path = QUrl::fromPercentEncoding(request.path);
    QString base;
    QString path = full_path;
    for (const char* prefix : {API_BASE, CDN_BASE}) {
        if (full_path.startsWith(QLatin1String(prefix) + QLatin1Char('/'))) {
            base = QLatin1String(prefix);
            path = full_path.mid(base.size());
        }
    }
    Fault fault = Fault::None;
    {
        QMutexLocker lock(&_mutex);
        TestRequest kept = request;
        if (path == QLatin1String("/edu/addFile")) {
            kept.body.clear();
        }
        _seen.append({request.method, path, kept});
        fault = take_fault(path);
    }
    if (apply_fault(fault, socket)) {
        return;
    }
    if (base.isEmpty() && path == QLatin1String("/lk/auth.php")) {
        sign_in_page(request, socket);
    } else if (base == QLatin1String(API_BASE)) {
        QMutexLocker lock(&_mutex);
        // The chunk is still checked and stored, but the answer is a bare OK even when this chunk
        // completes the file, so the new file's id is never sent. A check error is answered with
        // status 200. On other paths this fault does nothing and the request is served normally.
        if (fault == Fault::NoUploadId && path == QLatin1String("/edu/addFile")) {
            QString error;
            add_file_chunk(request, error);
            lock.unlock();
            LoopbackServer::respond(socket, 200, "OK",
                                    json(error.isEmpty() ? QJsonObject{{"message", "OK"}} : refused(error)));
            return;
        }
        lock.unlock();
        api(path, request, socket);
    } else if (base == QLatin1String(CDN_BASE)) {
        cdn(path, request, socket);
    } else {
        LoopbackServer::respond(socket, 404, "Not Found", "no such page", "text/plain");
    }
}

void TestPortal::sign_in_page(const TestRequest& request, QTcpSocket* socket)
{
    const QString back = request.query_item(QStringLiteral("return"));
    if (!back.startsWith(QLatin1String("http://127.0.0.1:"))) {
        LoopbackServer::respond(socket, 400, "Bad Request", "return address missing or not loopback",
                                "text/plain");
        return;
    }
    QMutexLocker lock(&_mutex);
    const QString token = _sign_in == SignIn::Token ? _token : QString();
    const QString id = _profile.value(QLatin1String("id")).toVariant().toString();
    const QString location =
        back + (back.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
        QStringLiteral("sso_token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)) +
        QStringLiteral("&sso_id=") + QString::fromLatin1(QUrl::toPercentEncoding(id)) +
        QStringLiteral("&sso_provider=") + QString::fromLatin1(QUrl::toPercentEncoding(_provider));
    lock.unlock();
    LoopbackServer::respond(socket, 302, "Found", "<html><body>Redirecting</body></html>", "text/html",
                            {{"Location", location.toLatin1()}});
}

void TestPortal::api(const QString& path, const TestRequest& request, QTcpSocket* socket)
{
    // An API call without the exact bearer token still gets status 200, with a refusal body.
    if (request.header("Authorization") != "Bearer " + _token.toUtf8()) {
        LoopbackServer::respond(socket, 200, "OK", json(refused(QStringLiteral("Требуется вход"))));
        return;
    }
    QMutexLocker lock(&_mutex);
    QJsonObject answer;
    if (path == QLatin1String("/client/getMe") && request.method == "GET") {
        answer = QJsonObject{{"message", "OK"}, {"dataset", _profile}};
    } else if (path == QLatin1String("/edu/cloud/getItems") && request.method == "GET") {
        // rows() takes _mutex itself, and QMutex is not recursive, so the lock must be released
        // first.
        lock.unlock();
        answer = QJsonObject{{"message", "OK"}, {"dataset", rows()}};
    } else if (path == QLatin1String("/edu/cloud/editItems") && request.method == "POST") {
        // The client writes non-ASCII as \u escapes; anything else is a fault of the client.
        if (request.body.contains(QByteArray::fromHex("d0"))) {
            answer = refused(QStringLiteral("non-ASCII JSON"));
        } else {
            answer = edit(QJsonDocument::fromJson(request.body).object());
        }
    } else if (path == QLatin1String("/edu/addFile") && request.method == "POST") {
        QString error;
        // Only addFile maps a refusal to status 400. A refusal from edit() goes out as 200.
        const QJsonObject added = add_file_chunk(request, error);
        answer = error.isEmpty() ? added : refused(error);
        if (!error.isEmpty()) {
            lock.unlock();
            LoopbackServer::respond(socket, 400, "Bad Request", json(answer));
            return;
        }
    } else {
        lock.unlock();
        LoopbackServer::respond(socket, 404, "Not Found", json(refused(QStringLiteral("no such call"))));
        return;
    }
    // Some branches have already unlocked, and the answer is written only after the lock is
    // released.
    if (lock.isLocked()) {
        lock.unlock();
    }
    LoopbackServer::respond(socket, 200, "OK", json(answer));
}

// Any "/view/..." path returns the same avatar bytes. "/get" streams the blob named by the id
// query item, with its size as Content-Length.
void TestPortal::cdn(const QString& path, const TestRequest& request, QTcpSocket* socket)
{
    if (path.startsWith(QLatin1String("/view/"))) {
        LoopbackServer::respond(socket, 200, "OK", AVATAR_BYTES, "image/png");
        return;
    }
    const QString id = request.query_item(QStringLiteral("id"));
    const QString file_path = blob_path(id);
    if (path != QLatin1String("/get") || id.isEmpty() || !QFile::exists(file_path)) {
        LoopbackServer::respond(socket, 404, "Not Found", "no such file", "text/plain");
        return;
    }
    LoopbackServer::stream_file(socket, LoopbackServer::head(200, "OK", QFileInfo(file_path).size()),
                                file_path);
}

// Caller holds _mutex. Each chunk must continue where the previous one ended and keep the same
// total. Example with total 10: "bytes 0-3/10" with 4 bytes is stored and answered OK. "bytes
// 4-9/10" with 6 bytes then brings the received count to 10 and completes the file.
QJsonObject TestPortal::add_file_chunk(const TestRequest& request, QString& error)
{
    static const QRegularExpression range_pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
    const QString upload_id = QString::fromLatin1(request.header("X-Upload-Id"));
    const QRegularExpressionMatch range =
        range_pattern.match(QString::fromLatin1(request.header("Content-Range")));
    if (upload_id.isEmpty() || !range.hasMatch() || request.header("X-File-Name-Encoding") != "url" ||
        request.header("X-File-Name").isEmpty()) {
        error = QStringLiteral("bad upload headers");
        return {};
    }
    const qint64 first = range.captured(1).toLongLong();
    const qint64 last = range.captured(2).toLongLong();
    const qint64 total = range.captured(3).toLongLong();
    // With a total of 0, only an empty body starting at 0 passes, and that single chunk completes
    // the upload at once.
    const qint64 expected_size = total == 0 ? 0 : last - first + 1;
    // A missing entry is created here with received 0, and that first chunk fixes the total.
    Upload& upload = _uploads[upload_id];
    if (upload.received == 0) {
        upload.total = total;
    }
    if (first != upload.received || total != upload.total || request.body.size() != expected_size ||
        first + expected_size > total) {
        // An out-of-order or wrongly sized chunk discards the upload's progress, so the client
        // must start again from byte 0.
        _uploads.remove(upload_id);
        error = QStringLiteral("chunk out of order or of the wrong size");
        return {};
    }
    QFile part(_dir.filePath(QStringLiteral("upload-") + upload_id));
    if (!part.open(QIODevice::Append) || part.write(request.body) != request.body.size()) {
        error = QStringLiteral("cannot store the chunk");
        return {};
    }
    part.close();
    upload.received += request.body.size();
    if (upload.received < upload.total) {
        return QJsonObject{{"message", "OK"}};
    }
    // The part file becomes a blob under a fresh random id. Removing any existing blob first lets
    // the rename succeed even if that name exists.
    _uploads.remove(upload_id);
    const QString id = random_hex();
    QFile::remove(blob_path(id));
    part.rename(blob_path(id));
    const QString name = QUrl::fromPercentEncoding(request.header("X-File-Name"));
    return QJsonObject{
        {"message", "OK"},
        {"added", QJsonArray{QJsonObject{
                      {"cloud_file_id", id}, {"filetype", "application/octet-stream"}, {"filename", name}}}}};
}

// The four sections run in a fixed order: create folders, upsert files, move, remove. The first
// refusal returns at once and leaves the changes already made in place.
QJsonObject TestPortal::edit(const QJsonObject& body)
{
    QJsonObject result;
    QJsonArray created;
    for (const QJsonValue value : body.value(QLatin1String("foldersToCreate")).toArray()) {
        const QJsonObject folder = value.toObject();
        // Created folders get ids "folder-1", "folder-2", and so on from a counter that is never
        // reset.
        const QString id = QStringLiteral("folder-%1").arg(_next_id++);
        _items.append({id, folder.value(QLatin1String("name")).toString(), next_datetime(), QString(), 0,
                       true, folder.value(QLatin1String("parent_id")).toString()});
        created.append(QJsonObject{{"file_id", id}});
    }
    if (!created.isEmpty()) {
        result.insert(QStringLiteral("folders_created"), created);
    }
    for (const QJsonValue value : body.value(QLatin1String("filesToUpsert")).toArray()) {
        const QJsonObject file = value.toObject();
        const QString id = file.value(QLatin1String("file_id")).toString();
        const int index = index_of(id);
        // A known id is renamed or moved, keeping its old name when "filename" is absent. An
        // unknown id must already have a blob, which usually comes from a completed upload.
        if (index >= 0) {
            _items[index].name = file.value(QLatin1String("filename")).toString(_items[index].name);
            if (file.contains(QLatin1String("parent_id"))) {
                _items[index].parent = file.value(QLatin1String("parent_id")).toString();
            }
            continue;
        }
        if (!QFile::exists(blob_path(id))) {
            return refused(QStringLiteral("Файл не найден"));
        }
        _items.append({id, file.value(QLatin1String("filename")).toString(), next_datetime(),
                       file.value(QLatin1String("filetype")).toString(), QFileInfo(blob_path(id)).size(),
                       false, file.value(QLatin1String("parent_id")).toString()});
    }
    for (const QJsonValue value : body.value(QLatin1String("itemsToMove")).toArray()) {
        const QJsonObject move = value.toObject();
        const int index = index_of(move.value(QLatin1String("file_id")).toString());
        const QString target = move.value(QLatin1String("parent_id")).toString();
        // A folder cannot move into itself or into anything below it, because is_below() counts
        // the item itself.
        if (index < 0 || (!target.isEmpty() && is_below(target, _items[index].id))) {
            return refused(QStringLiteral("Нельзя переместить"));
        }
        _items[index].parent = target;
    }
    for (const QJsonValue value : body.value(QLatin1String("fileIdsToRemove")).toArray()) {
        const QString id = value.toObject().value(QLatin1String("file_id")).toString();
        if (index_of(id) < 0) {
            return refused(QStringLiteral("Файл не найден"));
        }
        // The loop walks backward so that removeAt() does not skip the next element. It removes
        // the item and everything whose parent chain still reaches it, along with their blobs.
        for (qsizetype i = _items.size() - 1; i >= 0; --i) {
            if (is_below(_items[i].id, id)) {
                QFile::remove(blob_path(_items[i].id));
                _items.removeAt(i);
            }
        }
    }
    return QJsonObject{{"message", "OK"}, {"result", result}};
}

} // namespace tavelo::test
