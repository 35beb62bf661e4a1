#pragma once

#include "core/update/update.h"

#include <QString>

#include <optional>

// Asking the two sources whether a newer version exists. Blocking; run on a background thread.
namespace tavelo {

inline constexpr int UPDATE_CHECK_TIMEOUT_S = 15;
inline constexpr const char* UPDATE_USER_AGENT = "Tavelo Studio updater";

// The releases API base: TAVELO_RELEASES_API when set and not empty, else the public default.
QString releases_api_base();

// The update server's manifest for this platform. Throws UpdateError on a transport failure, an HTTP
// error status or a body that is not JSON; a reply that is not a JSON object means no update.
std::optional<Update> check_server(const QString& base, const QString& product, const QString& channel,
                                   int timeout_s = UPDATE_CHECK_TIMEOUT_S);

// The latest release of `feed_repo` (owner/name) on the releases API. Throws like check_server.
std::optional<Update> check_github(const QString& feed_repo, int timeout_s = UPDATE_CHECK_TIMEOUT_S);

// The server when one is set (its failure is the check's failure; the feed is no fallback), else the
// releases feed when a repository is set, else nothing.
std::optional<Update> check(const QString& feed_repo, const QString& server, const QString& product = {},
                            const QString& channel = {}, int timeout_s = UPDATE_CHECK_TIMEOUT_S);

} // namespace tavelo
