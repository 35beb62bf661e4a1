#pragma once

// The real default of every outside base address the application talks to, kept together so that a
// change of host is one edit and a review sees every place the application reaches out to. Each one
// can be replaced at run time (settings, environment or a constructor argument), which is how the
// tests point the clients at loopback servers.
namespace tavelo {

// The maker's update server; it answers a query string with a small JSON manifest. An empty
// "update_url" setting turns it off in favour of the releases feed below.
inline constexpr const char* DEFAULT_UPDATE_URL = "https://update.tavelo.ru/api/v1/manifest";

// The public repository (owner/name) whose latest release is the fallback source of updates.
inline constexpr const char* DEFAULT_UPDATE_REPO = "tavelo-edu/tavelo-studio";

// The education portal: its sign-in page (browser sign-in), its REST API for the account and the
// personal cloud, and the CDN that serves cloud files and avatars without authorisation.
inline constexpr const char* DEFAULT_PORTAL_URL = "https://tavelo.ru";
inline constexpr const char* DEFAULT_API_URL = "https://api.tavelo.ru";
inline constexpr const char* DEFAULT_CDN_URL = "https://cdn.tavelo.ru";

// Non-empty values replace the two cloud defaults (a school's staging portal, end-to-end tests).
inline constexpr const char* API_URL_ENV = "TAVELO_API_URL";
inline constexpr const char* CDN_URL_ENV = "TAVELO_CDN_URL";

// Where people download a release of that repository: "<base>/<owner>/<name>/releases/latest". An
// installed system package points there when a new version exists.
inline constexpr const char* DEFAULT_RELEASES_PAGE = "https://github.com";

// The public releases API that serves that repository's latest release. TAVELO_RELEASES_API, when set
// and not empty, replaces it.
inline constexpr const char* DEFAULT_RELEASES_API = "https://api.github.com";
inline constexpr const char* RELEASES_API_ENV = "TAVELO_RELEASES_API";

// The MicroPython project's download site (scheme and host, no trailing slash): board pages under
// "/download/<board id>/" and images under "/resources/firmware/". TAVELO_FIRMWARE_SITE replaces it.
inline constexpr const char* DEFAULT_FIRMWARE_SITE = "https://micropython.org";
inline constexpr const char* FIRMWARE_SITE_ENV = "TAVELO_FIRMWARE_SITE";

} // namespace tavelo
