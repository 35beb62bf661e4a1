#pragma once

class QUrl;

namespace tavelo {

// Asks the platform's own launcher to open `url` in the user's default browser (xdg-open on Linux,
// which honours BROWSER; open on macOS; the shell's URL handler on Windows). Returns whether the
// launcher could be started; never throws.
bool open_in_browser(const QUrl& url);

} // namespace tavelo
