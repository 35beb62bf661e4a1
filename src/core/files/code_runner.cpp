#include "core/files/code_runner.h"

#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/repl_protocol.h"
#include "core/board/utf8_stream_decoder.h"

namespace tavelo {

CodeRunner::CodeRunner(MicroPythonTransport& transport) : _transport(transport), _fs(transport) {}

void CodeRunner::run(const QString& source, const OutputHandler& on_output, std::optional<double> timeout_s,
                     bool echo_traceback)
{
    Utf8StreamDecoder decoder;
    // A handler is always given, so the transport never keeps the output of a program that prints
    // for hours; without on_output the pieces are simply dropped.
    const MicroPythonTransport::OutputHandler on_stdout = [&decoder, &on_output](const QByteArray& piece) {
        if (!on_output) {
            return;
        }
        const QString text = decoder.decode(piece);
        if (!text.isEmpty()) {
            on_output(text);
        }
    };
    try {
        _transport.exec(source, on_stdout, timeout_s.value_or(NO_TIMEOUT_S));
    } catch (const MicroPythonError& error) {
        if (on_output && echo_traceback) {
            on_output(QStringLiteral("\n") + error.traceback());
        }
        throw;
    }
    // An incomplete character at the very end of the output is dropped, not flushed as U+FFFD.
}

void CodeRunner::stop()
{
    _transport.interrupt();
}

void CodeRunner::deploy_as(const QString& source, const QString& remote_name)
{
    _fs.put_text(remote_name, source);
}

} // namespace tavelo
