// Editor speed: loading and colouring a long program, the cost of one keystroke at its end, finding
// every match of a word in it, and a keystroke while hundreds of matches are highlighted.
// Prints figures; targets are under 300 ms for the whole document, under 5 ms per keystroke (also
// with the matches highlighted) and under 20 ms to find them all.
#include "test_paths.h"
#include "ui/code_editor.h"
#include "ui/document_search.h"
#include "ui/find_bar.h"
#include "ui/python_highlighter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

constexpr int PROGRAM_LINES = 5000;
constexpr int TYPED_KEYS = 400;
constexpr int FIND_ROUNDS = 30;
// About 600 matches in the program: every function definition.
const QString SEARCHED = QStringLiteral("def");

QString long_program()
{
    QFile file(QStringLiteral(TAVELO_TEST_DATA_DIR "/weather_station.py"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    const QStringList source = QString::fromUtf8(file.readAll()).split(u'\n');
    QStringList lines;
    while (lines.size() < PROGRAM_LINES) {
        lines += source.mid(0, PROGRAM_LINES - lines.size());
    }
    return lines.join(u'\n');
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// CPU time of the calling thread, which the GUI work runs on. Wall time on a loaded machine includes
// waiting for a core; CPU time does not, so both are shown.
qint64 thread_cpu_ns()
{
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
#else
    return 0;
#endif
}

// Wall and CPU time of one step.
struct Sample
{
    qint64 wall_ns = 0;
    qint64 cpu_ns = 0;
};

class Stopwatch
{
public:
    Stopwatch() { restart(); }
    void restart()
    {
        _cpu = thread_cpu_ns();
        _wall.start();
    }
    Sample elapsed() const { return {_wall.nsecsElapsed(), thread_cpu_ns() - _cpu}; }

private:
    QElapsedTimer _wall;
    qint64 _cpu = 0;
};

QString load_average()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("unknown");
    }
    return QString::fromLatin1(file.readLine()).section(u' ', 0, 2);
}

struct Stats
{
    int count = 0;
    double mean_ms = 0;
    double p95_ms = 0;
    double max_ms = 0;
};

Stats stats(std::vector<qint64> ns)
{
    Stats s;
    if (ns.empty()) {
        return s;
    }
    std::sort(ns.begin(), ns.end());
    s.count = int(ns.size());
    s.mean_ms = ms(std::accumulate(ns.begin(), ns.end(), qint64(0))) / double(ns.size());
    s.p95_ms = ms(ns[ns.size() * 95 / 100]);
    s.max_ms = ms(ns.back());
    return s;
}

void print_stats(const char* what, const std::vector<Sample>& samples)
{
    std::vector<qint64> wall, cpu;
    for (const Sample& s : samples) {
        wall.push_back(s.wall_ns);
        cpu.push_back(s.cpu_ns);
    }
    const Stats w = stats(wall);
    const Stats c = stats(cpu);
    std::printf("  %-22s %4d keys  wall mean %6.3f  p95 %6.3f  max %6.3f ms | cpu mean %6.3f  p95 %6.3f  max "
                "%6.3f ms\n",
                what, w.count, w.mean_ms, w.p95_ms, w.max_ms, c.mean_ms, c.p95_ms, c.max_ms);
}

bool fully_coloured(const tavelo::CodeEditor& editor)
{
    // The highlighter sets a state on every block it has coloured; an untouched block keeps -1.
    for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next()) {
        if (b.userState() < 0) {
            return false;
        }
    }
    return true;
}

struct Typed
{
    std::vector<Sample> all;
    std::vector<Sample> characters;
    std::vector<Sample> line_breaks;
};

// Types `text` at the cursor one key at a time, each key with the repaint it causes.
Typed type_keys(tavelo::CodeEditor& editor, const QString& text)
{
    Typed typed;
    Stopwatch watch;
    for (QChar c : text) {
        watch.restart();
        if (c == u'\n') {
            QTest::keyClick(&editor, Qt::Key_Return);
        } else {
            QTest::keyClick(&editor, c.toLatin1());
        }
        QCoreApplication::processEvents();
        const Sample s = watch.elapsed();
        typed.all.push_back(s);
        (c == u'\n' ? typed.line_breaks : typed.characters).push_back(s);
    }
    return typed;
}

void print_times(const char* what, const std::vector<Sample>& samples)
{
    std::vector<qint64> wall, cpu;
    for (const Sample& s : samples) {
        wall.push_back(s.wall_ns);
        cpu.push_back(s.cpu_ns);
    }
    const Stats w = stats(wall);
    const Stats c = stats(cpu);
    std::printf("  %-34s %3d runs  wall mean %6.2f  p95 %6.2f  max %6.2f ms | cpu mean %6.2f  max %6.2f ms\n",
                what, w.count, w.mean_ms, w.p95_ms, w.max_ms, c.mean_ms, c.max_ms);
}

// Finding every match over the whole program, and typing while the find bar shows them all.
void bench_search(tavelo::CodeEditor& editor, tavelo::FindBar& bar, const QString& program)
{
    editor.setPlainText(program);
    QCoreApplication::processEvents();
    bar.open_find(false);
    auto* field = bar.findChild<QLineEdit*>(QStringLiteral("FindText"));
    tavelo::DocumentSearch* search = editor.search();

    std::printf("find \"%s\" over the whole program (target < 20 ms):\n", qPrintable(SEARCHED));
    std::vector<Sample> bare, highlighted, shown;
    Stopwatch watch;
    for (int i = 0; i < FIND_ROUNDS; ++i) {
        // The search alone, without the editor listening...
        tavelo::DocumentSearch alone(editor.document());
        watch.restart();
        alone.set_query(SEARCHED, {});
        bare.push_back(watch.elapsed());
        // ...then as the find bar runs it: matches, highlights, counter, and the paint that shows them.
        field->clear();
        QCoreApplication::processEvents();
        watch.restart();
        field->setText(SEARCHED);
        highlighted.push_back(watch.elapsed());
        QCoreApplication::processEvents();
        shown.push_back(watch.elapsed());
    }
    std::printf("  matches: %d\n", search->count());
    print_times("find all (search only)", bare);
    print_times("find all with highlights and counter", highlighted);
    print_times("  ... and the paint", shown);

    editor.setFocus();
    std::printf("keystrokes with %d matches highlighted (target < 5 ms each):\n", search->count());
    editor.moveCursor(QTextCursor::End);
    editor.ensureCursorVisible();
    QCoreApplication::processEvents();
    const Typed at_end = type_keys(editor, QStringLiteral("    def_value = read() + 1\n").repeated(8));
    print_stats("at the end", at_end.all);
    // In the middle every match below moves with each key.
    QTextCursor middle(editor.document()->findBlockByNumber(editor.blockCount() / 2));
    editor.setTextCursor(middle);
    editor.centerCursor();
    QCoreApplication::processEvents();
    const Typed in_middle = type_keys(editor, QStringLiteral("x = undefined  # def\n").repeated(10));
    print_stats("in the middle", in_middle.all);
    std::printf("  matches after typing: %d\n", search->count());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    const QString program = long_program();
    // The editor as the window holds it, with the find bar under it.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* editor_widget = new tavelo::CodeEditor(&host);
    tavelo::CodeEditor& editor = *editor_widget;
    auto* bar = new tavelo::FindBar(editor_widget, &host);
    layout->addWidget(editor_widget, 1);
    layout->addWidget(bar);
    host.resize(1000, 840);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) {
        std::fprintf(stderr, "editor window not exposed\n");
        return 1;
    }
    QCoreApplication::processEvents();

    Stopwatch watch;
    editor.setPlainText(program);
    const Sample set = watch.elapsed();
    const bool coloured = fully_coloured(editor);
    QCoreApplication::processEvents(); // first paint of the loaded text
    const Sample shown = watch.elapsed();

    watch.restart();
    editor.highlighter()->rehighlight();
    const Sample recolour = watch.elapsed();

    std::printf("document: %d lines, %lld characters; platform %s; load average %s\n", editor.blockCount(),
                static_cast<long long>(program.size()), qPrintable(QGuiApplication::platformName()),
                qPrintable(load_average()));
    std::printf("set text and colour every line:  wall %7.1f ms, cpu %7.1f ms  (all lines coloured: %s)\n",
                ms(set.wall_ns), ms(set.cpu_ns), coloured ? "yes" : "NO");
    std::printf("  ... and first paint:           wall %7.1f ms, cpu %7.1f ms  (target < 300 ms)\n",
                ms(shown.wall_ns), ms(shown.cpu_ns));
    std::printf("re-colour the whole document:    wall %7.1f ms, cpu %7.1f ms\n", ms(recolour.wall_ns),
                ms(recolour.cpu_ns));

    // Keystrokes at the end: an ordinary line of code with an Enter, over and over.
    editor.moveCursor(QTextCursor::End);
    editor.ensureCursorVisible();
    QCoreApplication::processEvents();
    const QString line = QStringLiteral("    value = sensor.read() * 0x1F + 'ab'  # note\n");
    QString text;
    while (text.size() < TYPED_KEYS) {
        text += line;
    }
    text.truncate(TYPED_KEYS);
    const Typed at_end = type_keys(editor, text);
    std::printf("keystrokes at the end of the document (target < 5 ms each):\n");
    print_stats("all keys", at_end.all);
    print_stats("characters", at_end.characters);
    print_stats("Enter (scrolls a line)", at_end.line_breaks);

    // The worst single key: a triple quote opened on the first line re-colours every line below it.
    QTextCursor top(editor.document());
    editor.setTextCursor(top);
    editor.ensureCursorVisible();
    QCoreApplication::processEvents();
    const Typed quotes = type_keys(editor, QStringLiteral("\"\"\""));
    std::printf(
        "third quote of \"\"\" on line 1 (re-colours the %d lines below): wall %.1f ms, cpu %.1f ms\n",
        editor.blockCount() - 1, ms(quotes.all.back().wall_ns), ms(quotes.all.back().cpu_ns));

    bench_search(editor, *bar, program);
    return coloured ? 0 : 1;
}
