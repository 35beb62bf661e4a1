/*
 * Wraps the portal's REST API. Account and folder calls go through call(), which attaches the
 * bearer token, GETs or POSTs JSON, requires a strict UTF-8 reply that parses to an object whose
 * "message" is "OK", and turns transport, parse and portal failures into CloudError or AuthError
 * carrying catalogue messages. Folder changes (create, rename, move, delete, register) all go
 * through edit() to one endpoint, told apart by the key of the body. Downloads use the CDN with no
 * Authorization header, either streamed to a file or capped in memory. Uploads send the source in
 * Content-Range chunks under one upload id, then register the returned file id in its folder.
 */
#include "core/cloud/tavelo_cloud_client.h"

#include "core/cloud/cloud_error.h"
#include "core/net/download_to_file.h"
#include "core/net/endpoints.h"
#include "core/net/http_client.h"
#include "core/net/json_text.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

#include <stdexcept>

namespace tavelo {

namespace {

// The kinds of failure, as catalogue keys; "{error}" carries the cause.
const QString NOT_SIGNED_IN = QStringLiteral("cloud.err_not_signed_in");
const QString NETWORK_ERROR = QStringLiteral("cloud.err_network");
const QString BAD_REPLY = QStringLiteral("cloud.err_bad_reply");
const QString NOT_AN_OBJECT = QStringLiteral("cloud.err_not_object");
const QString JSON_ERROR = QStringLiteral("cloud.err_json");
const QString PROFILE_FAILED = QStringLiteral("cloud.err_profile");
const QString LIST_FAILED = QStringLiteral("cloud.err_list");
const QString EDIT_FAILED = QStringLiteral("cloud.err_edit");
const QString PORTAL_SAID = QStringLiteral("cloud.err_portal");
const QString NO_FOLDER_CREATED = QStringLiteral("cloud.err_no_folder");
const QString DOWNLOAD_FAILED = QStringLiteral("cloud.err_download");
const QString UPLOAD_FAILED = QStringLiteral("cloud.err_upload");
const QString NO_FILE_ID = QStringLiteral("cloud.err_no_file_id");
const QString INVALID_UTF8 = QStringLiteral("cloud.err_encoding");
const QString FILE_FAILED = QStringLiteral("cloud.err_file");

Message message(const QString& key, const QVariant& cause = {})
{
    // A cause goes under the "error" argument only when it is valid, so message(KEY) carries no
    // arguments rather than an empty one.
    return cause.isValid() ? Message{key, {{QStringLiteral("error"), cause}}} : Message{key, {}};
}

QVariant as_cause(const Message& inner)
{
    // Wraps a whole Message so one failure can nest inside another, as INVALID_UTF8 inside
    // NETWORK_ERROR in call().
    return QVariant::fromValue(inner);
}
const QString OCTET_STREAM = QStringLiteral("application/octet-stream");

// An API call exchanges small JSON documents; a chunk of an upload carries up to
// UPLOAD_CHUNK_BYTES, which a slow school link needs minutes for.
constexpr int CALL_DEADLINE_MS = 90 * 1000;
// Caps the answer body of both an API call and each upload chunk, at 4 MiB.
constexpr qint64 MAX_REPLY_BYTES = 4 * 1024 * 1024;
// Ten minutes per chunk: a full 8388608-byte chunk then needs about 14 KB/s (8388608 / 600 s).
constexpr int CHUNK_DEADLINE_MS = 10 * 60 * 1000;

// Every trailing slash goes, so paths that begin with "/" join without doubling: "host/api//"
// becomes "host/api". A blank or whitespace-only input takes the fallback.
QString trimmed_base(const QString& url, const char* fallback)
{
    QString base = url.trimmed().isEmpty() ? QString::fromLatin1(fallback) : url.trimmed();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

// Letters, digits, "-", ".", "_", "~" and "/" stay as they are.
QString encoded(const QString& text)
{
    // "/" is kept so ids with slashes keep them. A space becomes "%20" and "&" becomes "%26", so
    // "a b&c" becomes "a%20b%26c", which fits both a query value and a Latin-1 header.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "/"));
}

// An empty body is an empty object; anything but a JSON object is refused with the parser's words
// (or ours, for valid JSON of another kind).
std::optional<QJsonObject> parse_object(const QByteArray& body, Message& error)
{
    // An empty body passes as an empty object, so in call() it fails as the portal's fallback kind
    // (no "message" of "OK") rather than as a parse error.
    if (body.isEmpty()) {
        return QJsonObject();
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError) {
        // The parser's offset travels with its text so the message can say where the JSON broke.
        error = {JSON_ERROR,
                 {{QStringLiteral("error"), parse.errorString()}, {QStringLiteral("offset"), parse.offset}}};
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = message(NOT_AN_OBJECT);
        return std::nullopt;
    }
    return document.object();
}

QString text_of(const QJsonObject& object, const char* key)
{
    return json_text(object.value(QLatin1String(key)));
}

} // namespace

// Both bases are normalised once here, so every address built later is just a base plus a path
// beginning with "/".
TaveloCloudClient::TaveloCloudClient(const QString& api_url, const QString& cdn_url, const QString& token,
                                     int timeout_s)
    : _api_url(trimmed_base(api_url, DEFAULT_API_URL)), _cdn_url(trimmed_base(cdn_url, DEFAULT_CDN_URL)),
      _token(token), _timeout_s(timeout_s)
{}

TaveloCloudClient TaveloCloudClient::with_abort_check(std::function<bool()> should_abort) const
{
    // Everything is copied, token included, and the original keeps its own abort check. The new
    // check reaches requests only through http_options().
    TaveloCloudClient copy = *this;
    copy._should_abort = std::move(should_abort);
    return copy;
}

HttpOptions TaveloCloudClient::http_options() const
{
    HttpOptions options;
    options.user_agent = USER_AGENT;
    // One seconds value serves for both connecting and reading: the default 30 gives 30000 ms
    // each. Deadlines and body caps are set by each caller.
    options.connect_timeout_ms = _timeout_s * 1000;
    options.read_timeout_ms = _timeout_s * 1000;
    options.should_abort = _should_abort;
    return options;
}

void TaveloCloudClient::require_token() const
{
    if (_token.isEmpty()) {
        // Thrown before any traffic, as AuthError, so a caller can tell that sign-in is needed
        // rather than that the network failed.
        throw AuthError(message(NOT_SIGNED_IN));
    }
}

QByteArray TaveloCloudClient::bearer() const
{
    return "Bearer " + _token.toUtf8();
}

template <typename Error>
QJsonObject TaveloCloudClient::call(const char* path, const std::optional<QJsonObject>& body,
                                    const QString& fallback_key) const
{
    require_token();
    HttpOptions options = http_options();
    options.deadline_ms = CALL_DEADLINE_MS;
    options.max_body_bytes = MAX_REPLY_BYTES;
    options.headers = {{"Accept", "application/json"}, {"Authorization", bearer()}};
    // The path is appended as it stands, so each path given here must begin with "/".
    const QUrl url(_api_url + QLatin1String(path));
    QByteArray reply;
    try {
        if (body) {
            // Content-Type is sent only when there is a body, that is, only on POST.
            options.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
            reply = HttpClient::post(url, ascii_json(*body), options).body;
        } else {
            reply = HttpClient::get(url, options).body;
        }
    } catch (const HttpError& error) {
        throw CloudError(message(NETWORK_ERROR, cause_of(error)));
    }
    // The body is decoded strictly first, so bad bytes are reported as an encoding fault nested in
    // NETWORK_ERROR, not as a JSON parse error. It is then re-encoded for the parser.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(reply);
    if (utf8.hasError()) {
        throw CloudError(message(NETWORK_ERROR, as_cause(message(INVALID_UTF8))));
    }
    Message parse_error;
    const std::optional<QJsonObject> object = parse_object(text.toUtf8(), parse_error);
    if (!object) {
        throw CloudError(message(BAD_REPLY, as_cause(parse_error)));
    }
    // Anything but exactly "OK" counts as refusal, including a missing "message" or the empty
    // object that an empty body yields.
    if (object->value(QLatin1String("message")).toString() != QLatin1String("OK")) {
        // The portal's own words when it gives any; they are shown as they came.
        const QString error = text_of(*object, "error");
        // The caller picks the exception type: get_me passes AuthError, so a refused profile reads
        // as an authorisation failure, while the item calls pass CloudError.
        throw Error(error.isEmpty() ? message(fallback_key) : message(PORTAL_SAID, error));
    }
    return *object;
}

CloudProfile TaveloCloudClient::get_me() const
{
    const QJsonObject reply = call<AuthError>("/client/getMe", std::nullopt, PROFILE_FAILED);
    const QJsonObject data = reply.value(QLatin1String("dataset")).toObject();
    CloudProfile profile;
    // Each part is trimmed, then the whole, so one missing part leaves no stray space: lastname
    // "Ivanova" with no first name gives "Ivanova", and both missing give "".
    profile.name =
        (text_of(data, "lastname").trimmed() + QLatin1Char(' ') + text_of(data, "firstname").trimmed())
            .trimmed();
    profile.email = text_of(data, "email");
    profile.avatar = text_of(data, "avatar");
    profile.user_id = text_of(data, "id");
    return profile;
}

QString TaveloCloudClient::avatar_url(const QString& avatar) const
{
    const QString value = avatar.trimmed();
    if (value.isEmpty()) {
        return {};
    }
    if (value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"))) {
        return value;
    }
    // The name is appended without percent-encoding, unlike the id in download_url: "ab12" gives
    // the CDN base plus "/view/ab12".
    return _cdn_url + QStringLiteral("/view/") + value;
}

QList<CloudItem> TaveloCloudClient::list_items() const
{
    const QJsonObject reply = call<CloudError>("/edu/cloud/getItems", std::nullopt, LIST_FAILED);
    QList<CloudItem> items;
    // A missing or non-array "dataset" gives an empty list. A row that is not an object becomes an
    // empty object, and so an item with the placeholder name.
    for (const QJsonValue row : reply.value(QLatin1String("dataset")).toArray()) {
        items.append(CloudItem::from_row(row.toObject()));
    }
    return items;
}

QJsonObject TaveloCloudClient::edit(const QJsonObject& body) const
{
    // The reply's "result" object is returned; it is an empty object when "result" is absent.
    return call<CloudError>("/edu/cloud/editItems", body, EDIT_FAILED)
        .value(QLatin1String("result"))
        .toObject();
}

QString TaveloCloudClient::create_folder(const QString& name, const QString& parent_id) const
{
    const QJsonObject result = edit(
        QJsonObject{{"foldersToCreate", QJsonArray{QJsonObject{{"name", name}, {"parent_id", parent_id}}}}});
    const QJsonArray created = result.value(QLatin1String("folders_created")).toArray();
    // Only the first entry of "folders_created" is read, since one folder was asked for. An empty
    // list throws even though the call itself said "OK".
    if (created.isEmpty()) {
        throw CloudError(message(NO_FOLDER_CREATED));
    }
    return text_of(created.first().toObject(), "file_id");
}

void TaveloCloudClient::rename(const QString& item_id, const QString& new_name) const
{
    // The same upsert that registers files, carrying only id and new name.
    edit(QJsonObject{
        {"filesToUpsert", QJsonArray{QJsonObject{{"file_id", item_id}, {"filename", new_name}}}}});
}

void TaveloCloudClient::move(const QString& item_id, const QString& new_parent_id) const
{
    edit(QJsonObject{
        {"itemsToMove", QJsonArray{QJsonObject{{"file_id", item_id}, {"parent_id", new_parent_id}}}}});
}

void TaveloCloudClient::delete_item(const QString& item_id) const
{
    edit(QJsonObject{{"fileIdsToRemove", QJsonArray{QJsonObject{{"file_id", item_id}}}}});
}

void TaveloCloudClient::register_file(const QString& file_id, const QString& filename,
                                      const QString& filetype, qint64 filesize,
                                      const QString& parent_id) const
{
    QJsonObject row{{"file_id", file_id}, {"filename", filename}, {"parent_id", parent_id}};
    // Filetype and size are sent only when given, so a zero-byte file is registered with no
    // "filesize" field.
    if (!filetype.isEmpty()) {
        row.insert(QStringLiteral("filetype"), filetype);
    }
    if (filesize != 0) {
        row.insert(QStringLiteral("filesize"), filesize);
    }
    edit(QJsonObject{{"filesToUpsert", QJsonArray{row}}});
}

QString TaveloCloudClient::download_url(const QString& file_id) const
{
    // With id "a b", the address is the CDN base plus "/get?id=a%20b".
    return _cdn_url + QStringLiteral("/get?id=") + encoded(file_id);
}

void TaveloCloudClient::download(const QString& file_id, const QString& dest_path,
                                 const CloudProgress& progress) const
{
    DownloadOptions sink;
    // The body is read in 64 KiB blocks, and progress is reported through the same options.
    sink.block_bytes = DOWNLOAD_READ_BYTES;
    sink.progress = progress;
    try {
        download_to_file(QUrl(download_url(file_id)), http_options(), dest_path, sink);
    } catch (const HttpError& error) {
        // Transport failures and local file failures both surface as DOWNLOAD_FAILED, each keeping
        // its cause.
        throw CloudError(message(DOWNLOAD_FAILED, cause_of(error)));
    } catch (const DownloadError& error) {
        throw CloudError(message(DOWNLOAD_FAILED, cause_of(error)));
    }
}

std::optional<QByteArray> TaveloCloudClient::download_bytes(const QString& file_id, qint64 max_bytes) const
{
    QByteArray body;
    bool too_large = false;
    // No deadline or body cap is set here; the size limit is kept by the two callbacks below.
    HttpOptions options = http_options();
    // A size announced beyond the limit ends the call before any of the body travels.
    options.on_headers = [&too_large, max_bytes](const HttpResponse& response) {
        if (response.content_length() > max_bytes) {
            too_large = true;
            throw std::length_error("over the limit");
        }
    };
    const HttpSink sink = [&body, &too_large, max_bytes](const char* data, qint64 size) {
        // The check comes before the append, so the body never exceeds max_bytes. With max 100
        // bytes, 90 already held and a 20-byte block, 110 > 100 stops the transfer.
        if (body.size() + size > max_bytes) {
            too_large = true;
            throw std::length_error("over the limit");
        }
        body.append(data, size);
    };
    try {
        HttpClient::get(QUrl(download_url(file_id)), options, sink);
    } catch (const HttpError& error) {
        throw CloudError(message(DOWNLOAD_FAILED, cause_of(error)));
    } catch (const std::length_error&) {
        // Only the length_error thrown by these callbacks becomes "nothing". One raised elsewhere
        // goes on unchanged.
        if (!too_large) {
            throw;
        }
    }
    if (too_large) {
        return std::nullopt;
    }
    return body;
}

CloudItem TaveloCloudClient::upload(const QString& local_path, const QString& parent_id,
                                    const QString& filename, const CloudProgress& progress) const
{
    // Checked before the file is opened, so a signed-out caller gets AuthError rather than a file
    // or upload error.
    require_token();
    QFile file(local_path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw CloudError(message(UPLOAD_FAILED, file.errorString()));
    }
    // With no filename given, "/home/u/a.txt" uploads as "a.txt".
    return upload_from(file, filename.isEmpty() ? QFileInfo(local_path).fileName() : filename, parent_id,
                       progress);
}

CloudItem TaveloCloudClient::upload_bytes(const QByteArray& bytes, const QString& filename,
                                          const QString& parent_id, const CloudProgress& progress) const
{
    require_token();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return upload_from(buffer, filename, parent_id, progress);
}

CloudItem TaveloCloudClient::upload_from(QIODevice& file, const QString& name, const QString& parent_id,
                                         const CloudProgress& progress) const
{
    // The total is taken once, up front; every Content-Range and the registered size use it.
    const qint64 total = file.size();
    // One id for every chunk ties them into one upload; Id128 gives 32 hex digits without braces
    // or dashes.
    const QByteArray upload_id = QUuid::createUuid().toByteArray(QUuid::Id128);
    HttpOptions options = http_options();
    options.deadline_ms = CHUNK_DEADLINE_MS;
    options.max_body_bytes = MAX_REPLY_BYTES;
    // The name is percent-encoded and marked "url" so non-ASCII names fit a Latin-1 header.
    options.headers = {{"Authorization", bearer()},     {"Content-Type", "application/octet-stream"},
                       {"X-Upload-Id", upload_id},      {"X-File-Name", encoded(name).toLatin1()},
                       {"X-File-Name-Encoding", "url"}, {"X-File-Type", "application/octet-stream"}};
    const QUrl url(_api_url + QStringLiteral("/edu/addFile"));

    QString file_id;
    QString filetype;
    qint64 offset = 0;
    do {
        // Each chunk is the smaller of 8 MiB and what remains, never negative. A 20 MiB file goes
        // as ranges 0-8388607, 8388608-16777215 and 16777216-20971519, each out of 20971520.
        const QByteArray chunk = file.read(std::min(UPLOAD_CHUNK_BYTES, std::max<qint64>(total - offset, 0)));
        // Clamped at 0, so an empty file still sends one request, with range "bytes 0-0/0".
        const qint64 last = std::max<qint64>(offset + chunk.size() - 1, 0);
        // A fresh copy for each chunk, so Content-Range headers do not pile up across iterations.
        HttpOptions chunk_options = options;
        chunk_options.headers.append(
            qMakePair(QByteArray("Content-Range"),
                      QStringLiteral("bytes %1-%2/%3").arg(offset).arg(last).arg(total).toLatin1()));
        QByteArray reply;
        try {
            reply = HttpClient::post(url, chunk, chunk_options).body;
        } catch (const HttpError& error) {
            throw CloudError(message(UPLOAD_FAILED, cause_of(error)));
        }
        offset += chunk.size();
        // Progress counts bytes the server accepted and is reported before its reply is parsed.
        if (progress) {
            progress(offset, total);
        }
        Message parse_error;
        const std::optional<QJsonObject> object = parse_object(reply, parse_error);
        if (!object) {
            // The parse error is thrown as it is, not wrapped in UPLOAD_FAILED.
            throw CloudError(parse_error);
        }
        const QJsonArray added = object->value(QLatin1String("added")).toArray();
        // The first entry of "added" is read when present, else the reply itself. A later chunk
        // that names an id replaces the earlier one, so the last reply to name one wins. "mime" is
        // consulted only inside "added".
        const QJsonObject source = added.isEmpty() ? *object : added.first().toObject();
        const QString id = json_first_text(source, {"cloud_file_id", "hash", "file_id"});
        if (!id.isEmpty()) {
            file_id = id;
            const QString type =
                added.isEmpty() ? text_of(source, "filetype") : json_first_text(source, {"filetype", "mime"});
            if (!type.isEmpty()) {
                filetype = type;
            }
        }
        if (chunk.isEmpty()) {
            // Without this a source shorter than its announced size would loop forever, resending
            // empty chunks.
            break; // the file ended early, or is empty
        }
    } while (offset < total);

    if (file_id.isEmpty()) {
        throw CloudError(message(NO_FILE_ID));
    }
    // Registered with the size measured at the start, even when the source ended early.
    register_file(file_id, name, filetype, total, parent_id);
    // The datetime is left empty; the item is not a folder.
    return CloudItem{file_id, name, QString(), filetype, total, false, parent_id};
}

} // namespace tavelo
