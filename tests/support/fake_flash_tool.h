#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/scoped_environment.h"

namespace tavelo::test {

// Puts the scripted flashing tool (tests/tools/fake_esptool.cpp) first on PATH as "esptool" for the
// life of the object, with a log of its runs, and restores PATH and its steering variables after.
// Child processes started meanwhile (the console program) inherit the same environment.
class FakeFlashTool
{
public:
    struct Run
    {
        qint64 pid = 0;
        QStringList arguments;
    };

    // The tool is linked into a folder of its own under `name` ("esptool", "esptool.py"), and PATH
    // is that folder, then the old PATH. An empty name: PATH holds only the empty folder, so no
    // flashing tool can be found.
    explicit FakeFlashTool(const QString& name = QStringLiteral("esptool"));
    FakeFlashTool(const FakeFlashTool&) = delete;
    FakeFlashTool& operator=(const FakeFlashTool&) = delete;

    bool ok() const { return _ok; }
    // The "esptool" the lookup should find.
    QString tool_path() const;

    void set_chip(const QByteArray& chip) { set("FAKE_ESPTOOL_CHIP", chip); }
    void set_detecting(const QByteArray& chip) { set("FAKE_ESPTOOL_DETECTING", chip); }
    // "erase_flash=2", "*=1"
    void set_fail(const QByteArray& failures) { set("FAKE_ESPTOOL_FAIL", failures); }
    void set_hang(const QByteArray& operation) { set("FAKE_ESPTOOL_HANG", operation); }
    void set_busy() { set("FAKE_ESPTOOL_BUSY", "1"); }
    void set_steps(int steps) { set("FAKE_ESPTOOL_STEPS", QByteArray::number(steps)); }

    // Every run so far, in order.
    QList<Run> runs() const;

    // Whether a process of that id still exists (a zombie child counts as gone).
    static bool process_alive(qint64 pid);

private:
    void set(const char* name, const QByteArray& value) { _environment.set(name, value); }

    ScopedEnvironment _environment;
    QTemporaryDir _dir;
    QString _name;
    bool _ok = false;
};

} // namespace tavelo::test
