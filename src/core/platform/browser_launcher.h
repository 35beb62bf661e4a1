#pragma once

#include <functional>

class QObject;
class QUrl;

namespace tavelo {

// How long an opener that is still running counts as having opened the browser: a desktop's opener
// hands the address over and exits within a moment, while the generic one runs the browser itself
// in the foreground for the browser's whole life.
inline constexpr int OPENER_VERDICT_MS = 3000;

// Asks the platform's own launcher to open `url` in the user's default browser (xdg-open on Linux,
// which honours BROWSER; open on macOS; the shell's URL handler on Windows). Returns whether the
// launcher could be started; never throws. Says nothing about whether a browser appeared.
bool open_in_browser(const QUrl& url);

// The same, and reports once, on the caller's thread, what became of it: false at once when the
// launcher cannot start, crashes or exits with an error; true when it exits cleanly or still runs
// after OPENER_VERDICT_MS. Nothing is reported once `context` is gone. The launcher is never stopped
// (it may be the browser itself) and cleans up after itself when it ends.
void open_in_browser(const QUrl& url, QObject* context, std::function<void(bool opened)> outcome);

} // namespace tavelo
