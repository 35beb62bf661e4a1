// tavelo-flash: writes MicroPython to an ESP32-family board through the chip's ROM loader, with
// the command line and output of the chip maker's flashing tool. See "tavelo-flash --help".
#include "base/i18n.h"
#include "flash/flash_tool.h"

#include <QStringList>

#include "core/firmware/flash_report.h"

#include <cstdio>
#ifdef _WIN32
#include <io.h>
#define TAVELO_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define TAVELO_ISATTY(fd) ::isatty(fd)
#endif

namespace {

void write_out(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// A person at a terminal reads failures in the language of the environment.
QString terminal_language()
{
    const QByteArray locale = qgetenv("LC_ALL").isEmpty() ? qgetenv("LANG") : qgetenv("LC_ALL");
    return locale.startsWith("ru") ? QStringLiteral("ru") : QStringLiteral("en");
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tavelo;
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const loader::ParsedFlashToolArgs parsed = loader::parse_flash_tool_args(arguments);
    if (!parsed.help.isEmpty()) {
        write_out(parsed.help);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "tavelo-flash: %s\n", parsed.error.toLocal8Bit().constData());
        write_out(flash_report_line(
                      {QStringLiteral("flash.err_usage"), {{QStringLiteral("message"), parsed.error}}}) +
                  u'\n');
        return 2;
    }
    set_language(terminal_language());
    loader::FlashTool tool(*parsed.options, write_out);
    tool.set_explain_failures(TAVELO_ISATTY(1) == 1);
    return tool.run();
}
