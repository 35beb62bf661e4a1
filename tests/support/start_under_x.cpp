/*
 * Measures the real application's start-up on X for a benchmark report. print_start_under_x picks
 * the binary and the run count, does one uncounted warm-up, then calls start_once for each run.
 * start_once writes a private settings file and spawns the application with its stderr on a pipe.
 * read_milestones then parses the probe's timestamp lines into a StartRun. On the first and last
 * runs, settled_resident_kib samples memory until it stops moving, and figures reduces each series
 * to min, median and max.
 */
#include "support/start_under_x.h"

#include "support/bench_stats.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace tavelo::test {

#if defined(Q_OS_LINUX)

namespace {

constexpr int DEFAULT_RUNS = 7;
// Longest wait for the first-paint line; a run that passes it is recorded as a failure.
constexpr int FIRST_PAINT_TIMEOUT_MS = 20000;
// Idle memory: sampled every SETTLE_STEP_MS from SETTLE_MIN_MS on, until two samples in a row differ
// by less than SETTLE_TOLERANCE_KIB, or SETTLE_MAX_MS.
constexpr int SETTLE_MIN_MS = 2000;
constexpr int SETTLE_STEP_MS = 250;
constexpr int SETTLE_MAX_MS = 10000;
constexpr long SETTLE_TOLERANCE_KIB = 256;

// Results of one launch. -1 marks a figure that was not obtained, and a non-empty failure makes
// the caller drop the whole run.
struct StartRun
{
    double exposed_ms = -1;
    double first_paint_ms = -1;
    long idle_kib = -1;
    QString failure;
};

long resident_kib_of(pid_t pid)
{
    return resident_kib(QString::number(pid));
}

long settled_resident_kib(pid_t pid)
{
    // poll with no descriptors serves as a plain millisecond sleep.
    const auto nap = [](int ms) { poll(nullptr, 0, ms); };
    nap(SETTLE_MIN_MS);
    long last = resident_kib_of(pid);
    for (int waited = SETTLE_MIN_MS; waited < SETTLE_MAX_MS; waited += SETTLE_STEP_MS) {
        nap(SETTLE_STEP_MS);
        const long now = resident_kib_of(pid);
        // A negative sample is returned at once. Otherwise, for example, samples of 52000 and then
        // 52100 KiB differ by 100, which is under 256, so 52100 is returned.
        if (now < 0 || std::labs(now - last) < SETTLE_TOLERANCE_KIB) {
            return now;
        }
        last = now;
    }
    return last;
}

// The child's environment: ours, with the X platform, the probe and a private configuration folder.
std::vector<std::string> child_environment(const QString& config_home)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // find returns npos for an entry without '=', so substr keeps the whole entry as its name.
        const std::string name = text.substr(0, text.find('='));
        // Dropping the inherited copies first leaves exactly one definition of each of the three
        // overridden variables.
        if (name != "QT_QPA_PLATFORM" && name != "TAVELO_STARTUP_PROBE" && name != "XDG_CONFIG_HOME") {
            entries.push_back(text);
        }
    }
    entries.push_back("QT_QPA_PLATFORM=xcb");
    entries.push_back("TAVELO_STARTUP_PROBE=1");
    entries.push_back("XDG_CONFIG_HOME=" + QFile::encodeName(config_home).toStdString());
    return entries;
}

// Reads the probe's lines from `fd` until the first paint, or the time-out.
void read_milestones(int fd, std::chrono::steady_clock::time_point spawned, StartRun& run)
{
    // Treats the field as a nanosecond count on steady_clock's epoch. For example, a spawn at
    // 1000000000 ns and a field of 1350000000 give 350 ms.
    const auto since_spawn = [spawned](const QByteArray& ns) {
        const std::chrono::nanoseconds at(ns.toLongLong());
        return std::chrono::duration<double, std::milli>(at - spawned.time_since_epoch()).count();
    };
    QByteArray pending;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FIRST_PAINT_TIMEOUT_MS);
    while (run.first_paint_ms < 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        // A 200 ms poll lets the loop recheck the deadline while the child is silent; time-outs
        // and poll errors simply go round again.
        if (poll(&ready, 1, 200) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        // End of file means every write end is closed, i.e. the child has exited, because the
        // parent closed its own copy after spawning.
        if (got <= 0) {
            run.failure = QStringLiteral("the application ended before its first paint");
            return;
        }
        pending.append(buffer, got);
        qsizetype end = 0;
        // Lines can arrive split across reads, so only complete lines are parsed and a partial
        // tail waits in pending.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> fields = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            // Lines other than "startup <milestone> <ns>" are ignored, so other stderr output from
            // the application does no harm.
            if (fields.size() == 3 && fields[0] == "startup" && fields[1] == "exposed") {
                run.exposed_ms = since_spawn(fields[2]);
            } else if (fields.size() == 3 && fields[0] == "startup" && fields[1] == "first-paint") {
                run.first_paint_ms = since_spawn(fields[2]);
            }
        }
    }
    // Keeps an early-exit reason from being overwritten by the time-out message.
    if (run.first_paint_ms < 0 && run.failure.isEmpty()) {
        run.failure = QStringLiteral("no first paint within %1 ms").arg(FIRST_PAINT_TIMEOUT_MS);
    }
}

StartRun start_once(const QString& app, bool measure_memory)
{
    StartRun run;
    QTemporaryDir config;
    // The folder must exist before the settings file inside it can be opened; the child finds it
    // through XDG_CONFIG_HOME.
    QDir().mkpath(config.filePath(QStringLiteral("tavelo")));
    QFile settings(config.filePath(QStringLiteral("tavelo/Tavelo Studio.conf")));
    if (!config.isValid() || !settings.open(QIODevice::WriteOnly)) {
        run.failure = QStringLiteral("no private settings folder");
        return run;
    }
    // No update check reaching for the network while the window is measured.
    settings.write("[General]\nauto_update=false\n");
    settings.close();

    std::vector<std::string> environment = child_environment(config.path());
    // envp points into strings owned by environment, so environment must stay alive until
    // posix_spawn returns.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = QFile::encodeName(app).toStdString();
    char* argv[] = {program.data(), nullptr};

    int pipe_fds[2];
    // Close-on-exec keeps the read end out of the child. The child still gets the write end as its
    // stderr, because dup2 clears the flag on the new descriptor.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        run.failure = QStringLiteral("no pipe");
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Taken just before the spawn; it is the zero point for both milestones.
    const auto spawned = std::chrono::steady_clock::now();
    const int spawn_error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end is what lets read() report end of file once the child exits.
    close(pipe_fds[1]);
    if (spawn_error != 0) {
        close(pipe_fds[0]);
        run.failure = QStringLiteral("could not start %1").arg(app);
        return run;
    }
    read_milestones(pipe_fds[0], spawned, run);
    // Memory is only sampled after a first paint has been seen.
    if (run.failure.isEmpty() && measure_memory) {
        run.idle_kib = settled_resident_kib(pid);
    }
    // Once spawned, the child is terminated and reaped whether or not the run failed, so it never
    // outlives the run.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(pipe_fds[0]);
    return run;
}

// Shows whole milliseconds; an empty series prints "none" instead of dereferencing an empty range.
QString figures(std::vector<double> values)
{
    if (values.empty()) {
        return QStringLiteral("none");
    }
    return QStringLiteral("min %1, median %2, max %3 ms")
        .arg(*std::min_element(values.begin(), values.end()), 0, 'f', 0)
        .arg(median(values), 0, 'f', 0)
        .arg(*std::max_element(values.begin(), values.end()), 0, 'f', 0);
}

QString load_average()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // Keeps the first three fields of /proc/loadavg: the 1, 5 and 15 minute averages.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("unknown");
}

} // namespace

void print_start_under_x(const QStringList& args)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("start under X: skipped (no DISPLAY; run under an Xvfb for this figure)\n");
        return;
    }
    const qsizetype app_at = args.indexOf(QStringLiteral("--app"));
    // --app is used only when a value follows it; otherwise the binary in the build tree is used.
    const QString app = app_at >= 0 && app_at + 1 < args.size()
                            ? args[app_at + 1]
                            : QStringLiteral(TAVELO_BINARY_DIR "/src/tavelo-studio");
    if (!QFileInfo(app).isExecutable()) {
        std::printf("start under X: skipped (no application at %s)\n", qPrintable(app));
        return;
    }
    // At least one run, even when the option asks for zero or fewer.
    const int runs = std::max(1, option(args, QStringLiteral("--start-runs"), DEFAULT_RUNS));
    const QString load_before = load_average();
    start_once(app, false); // warms the file cache; not counted
    std::vector<double> exposed;
    std::vector<double> painted;
    std::vector<double> idle_mb;
    for (int i = 0; i < runs; ++i) {
        // Memory is measured only on the first and last counted runs, because settling costs at
        // least SETTLE_MIN_MS each time. With 7 runs that means runs 1 and 7; with one run, just
        // that run.
        const StartRun run = start_once(app, i == runs - 1 || i == 0);
        if (!run.failure.isEmpty()) {
            std::printf("start under X: run %d failed: %s\n", i + 1, qPrintable(run.failure));
            continue;
        }
        exposed.push_back(run.exposed_ms);
        painted.push_back(run.first_paint_ms);
        // A sample that was not taken or could not be read (still -1 or negative) is left out of
        // the median.
        if (run.idle_kib > 0) {
            idle_mb.push_back(run.idle_kib / 1024.0);
        }
    }
    std::printf("start under X (xcb, %d runs, load average %s before, %s after):\n", runs,
                qPrintable(load_before), qPrintable(load_average()));
    std::printf("  process start to window mapped: %s\n", qPrintable(figures(exposed)));
    std::printf("  process start to first paint:   %s\n", qPrintable(figures(painted)));
    std::printf("  idle resident memory of the running window: %s\n",
                idle_mb.empty() ? "unknown"
                                : qPrintable(QStringLiteral("%1 MB (median of %2 runs)")
                                                 .arg(median(idle_mb), 0, 'f', 1)
                                                 .arg(idle_mb.size())));
}

#else

void print_start_under_x(const QStringList&)
{
    std::printf("start under X: skipped (Linux only)\n");
}

#endif

} // namespace tavelo::test
