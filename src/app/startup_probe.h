#pragma once

#include <QObject>

class QWidget;

// Start-up timing for benchmarks and profiling. With TAVELO_STARTUP_PROBE set (any value but empty),
// the application writes one line per milestone to stderr,
//     "startup <milestone> <steady-clock nanoseconds>"
// on the same monotonic clock as std::chrono::steady_clock, so a parent that notes the clock before
// it spawns the process can subtract. The value "exit" ends the application right after its first
// paint (for profilers). Without the variable nothing is written and nothing is watched.
namespace tavelo {

inline constexpr const char* STARTUP_PROBE_ENV = "TAVELO_STARTUP_PROBE";

bool startup_probe_enabled();

// Writes the milestone's line when the probe is on.
void startup_mark(const char* milestone);

// Marks "exposed" when the window's native window is first exposed (mapped on X11) and "first-paint"
// once its first paint has been drawn and handed to the platform. Does nothing when the probe is off.
// Call after show(), so that the native window exists.
void watch_first_paint(QWidget* window);

} // namespace tavelo
