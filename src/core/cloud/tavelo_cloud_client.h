#pragma once

#include "core/cloud/cloud_item.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QByteArray;
class QIODevice;
class QUrl;

namespace tavelo {

struct HttpOptions;

// Reports progress as (bytes done, total bytes; -1 when unknown).
using CloudProgress = std::function<void(qint64 done, qint64 total)>;

// A thin, blocking client of the portal's REST API for the account and the personal cloud. It holds
// two base addresses, a bearer token and a time-out, and nothing else, so one client may serve several
// threads; a caller that needs another token makes a new client. Calls block: run them on a
// background thread. Failures throw CloudError (AuthError for missing or refused authorisation).
//
// The token goes only into the Authorization header of API calls: never into an address, an error
// text or a log. Downloads and avatars come from the CDN without authorisation.
class TaveloCloudClient
{
public:
    static constexpr const char* USER_AGENT = "Tavelo Studio";
    static constexpr int DEFAULT_TIMEOUT_S = 30;
    static constexpr qint64 UPLOAD_CHUNK_BYTES = 8388608;
    static constexpr qint64 DOWNLOAD_READ_BYTES = 65536;

    // Empty base addresses mean the built-in defaults; trailing "/" are removed.
    explicit TaveloCloudClient(const QString& api_url = {}, const QString& cdn_url = {},
                               const QString& token = {}, int timeout_s = DEFAULT_TIMEOUT_S);

    // A copy whose calls give up soon after `should_abort` answers true (a cancelled background job);
    // the call then fails like any interrupted transfer.
    TaveloCloudClient with_abort_check(std::function<bool()> should_abort) const;

    QString token() const { return _token; }
    QString api_url() const { return _api_url; }
    QString cdn_url() const { return _cdn_url; }
    int timeout_s() const { return _timeout_s; }

    CloudProfile get_me() const;
    // Empty for blanks; an absolute http(s) address unchanged; else "{CDN}/view/{avatar}".
    QString avatar_url(const QString& avatar) const;

    QList<CloudItem> list_items() const;
    // Returns the new folder's id.
    QString create_folder(const QString& name, const QString& parent_id = {}) const;
    void rename(const QString& item_id, const QString& new_name) const;
    void move(const QString& item_id, const QString& new_parent_id) const;
    void delete_item(const QString& item_id) const;
    void register_file(const QString& file_id, const QString& filename, const QString& filetype = {},
                       qint64 filesize = 0, const QString& parent_id = {}) const;

    // "{CDN}/get?id={file_id}"
    QString download_url(const QString& file_id) const;
    // The body goes to a temporary file beside `dest_path`, renamed into place only when complete: a
    // failed download leaves nothing new behind and an existing file untouched.
    void download(const QString& file_id, const QString& dest_path, const CloudProgress& progress = {}) const;
    // The file's bytes held in memory; nothing when it has more than `max_bytes` (the transfer stops
    // as soon as that is known).
    std::optional<QByteArray> download_bytes(const QString& file_id, qint64 max_bytes) const;
    // Chunked upload, then registration in the folder. `filename` defaults to the path's last part.
    CloudItem upload(const QString& local_path, const QString& parent_id = {}, const QString& filename = {},
                     const CloudProgress& progress = {}) const;
    // The same for bytes held in memory (the editor's program).
    CloudItem upload_bytes(const QByteArray& bytes, const QString& filename, const QString& parent_id = {},
                           const CloudProgress& progress = {}) const;

private:
    // GET (no body) or POST of a JSON object; returns the reply object once "message" is "OK", else
    // throws Error with the reply's "error" or the kind `fallback_key`.
    template <typename Error>
    QJsonObject call(const char* path, const std::optional<QJsonObject>& body,
                     const QString& fallback_key) const;
    QJsonObject edit(const QJsonObject& body) const;
    CloudItem upload_from(QIODevice& source, const QString& name, const QString& parent_id,
                          const CloudProgress& progress) const;
    void require_token() const;
    QByteArray bearer() const;
    // User agent, time-outs and the abort check shared by every request.
    HttpOptions http_options() const;

    QString _api_url;
    QString _cdn_url;
    QString _token;
    int _timeout_s = DEFAULT_TIMEOUT_S;
    std::function<bool()> _should_abort;
};

} // namespace tavelo
