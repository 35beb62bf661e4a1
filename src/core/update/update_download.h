#pragma once

#include "core/net/download_to_file.h"

#include <QString>

#include <functional>

// Fetching an update's payload to disk, hashed on the way.
namespace tavelo {

inline constexpr int UPDATE_DOWNLOAD_TIMEOUT_S = 300;
inline constexpr qint64 UPDATE_READ_BLOCK_BYTES = 65536;
// The largest payload accepted, whatever a source declares: the whole application with its libraries
// is a small fraction of it.
inline constexpr qint64 UPDATE_MAX_PAYLOAD_BYTES = qint64(512) << 20;

struct Update;

// Polled during the transfer; true gives up (the partial file is removed).
using DownloadAbort = std::function<bool()>;

// Downloads `url` into `dest`. The body goes to a temporary file beside `dest` that becomes `dest` only
// when the transfer is complete and, when `sha256` is given, its digest matched; any failure leaves no
// file behind (and an older `dest` untouched, except after a digest mismatch, which removes it). A body
// larger than `max_bytes` fails as soon as it is announced or grows past it, long before its digest
// could be checked.
// Throws UpdateError "update.digest_mismatch" on a digest mismatch, DownloadError when the file could
// not be written whole (a full disk, a short body) or is too large, HttpError with the transport's
// description on a transport failure or an error status.
void download(const QString& url, const QString& dest, const DownloadProgress& progress = {},
              int timeout_s = UPDATE_DOWNLOAD_TIMEOUT_S, const QString& sha256 = {},
              const DownloadAbort& should_abort = {}, qint64 max_bytes = UPDATE_MAX_PAYLOAD_BYTES);

// The size an update's payload may have: what its source declared, within UPDATE_MAX_PAYLOAD_BYTES.
qint64 payload_size_limit(const Update& update);

// A new folder only the current user can enter, under a name nobody can predict, in the system's
// temporary directory: "<prefix>XXXXXX". It is not removed automatically. Throws UpdateError.
QString make_private_dir(const QString& prefix);

} // namespace tavelo
