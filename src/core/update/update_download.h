#pragma once

#include <QString>

#include <functional>

// Fetching an update's payload to disk, hashed on the way.
namespace tavelo {

inline constexpr int UPDATE_DOWNLOAD_TIMEOUT_S = 300;
inline constexpr qint64 UPDATE_READ_BLOCK_BYTES = 65536;

// progress(bytes so far, total or -1 when the size is unknown)
using DownloadProgress = std::function<void(qint64 done, qint64 total)>;
// Polled during the transfer; true gives up (the partial file is removed).
using DownloadAbort = std::function<bool()>;

// Downloads `url` into `dest`. The body goes to a temporary file beside `dest` that becomes `dest` only
// when the transfer is complete and, when `sha256` is given, its digest matched; any failure leaves no
// file behind (and an older `dest` untouched). Throws UpdateError on a digest mismatch or a short body,
// HttpError with the transport's description on a transport failure or an error status.
void download(const QString& url, const QString& dest, const DownloadProgress& progress = {},
              int timeout_s = UPDATE_DOWNLOAD_TIMEOUT_S, const QString& sha256 = {},
              const DownloadAbort& should_abort = {});

// A new folder only the current user can enter, under a name nobody can predict, in the system's
// temporary directory: "<prefix>XXXXXX". It is not removed automatically. Throws UpdateError.
QString make_private_dir(const QString& prefix);

} // namespace tavelo
