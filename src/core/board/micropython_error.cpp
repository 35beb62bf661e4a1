#include "core/board/micropython_error.h"

namespace tavelo {

namespace {

constexpr const char* NO_DETAILS_MESSAGE = "Ошибка выполнения на плате";

} // namespace

QString MicroPythonError::message_for(const QString& traceback)
{
    const QString text = traceback.trimmed();
    if (text.isEmpty()) {
        return QString::fromUtf8(NO_DETAILS_MESSAGE);
    }
    const qsizetype line_start =
        qMax(text.lastIndexOf(QLatin1Char('\n')), text.lastIndexOf(QLatin1Char('\r'))) + 1;
    return text.mid(line_start).trimmed();
}

MicroPythonError::MicroPythonError(const QByteArray& error_output)
    : std::runtime_error(message_for(QString::fromUtf8(error_output)).toStdString()),
      _traceback(QString::fromUtf8(error_output))
{}

} // namespace tavelo
