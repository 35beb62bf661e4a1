#pragma once

#include <functional>

class QWidget;

namespace tavelo {

// The longest start-up work waits for a window that is never painted (started minimised, say).
inline constexpr int FIRST_PAINT_FALLBACK_MS = 2000;

// Runs `work` once, on the event loop's turn after `window` has painted for the first time (its first
// frame drawn and handed to the platform), or after fallback_ms when no paint comes. Start-up hands it
// what the first frame does not need. Nothing runs when the window is destroyed first.
void after_first_paint(QWidget* window, std::function<void()> work,
                       int fallback_ms = FIRST_PAINT_FALLBACK_MS);

} // namespace tavelo
