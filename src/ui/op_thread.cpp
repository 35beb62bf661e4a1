/*
 * Runs one stored call on its own thread and reports the outcome under its op id: the result
 * through done, or the text of anything thrown through failed.
 */
#include "ui/op_thread.h"

#include <exception>

namespace tavelo {

OpThread::OpThread(const QString& op_id, Call call, QObject* parent)
    : QThread(parent), _op_id(op_id), _call(std::move(call))
{
    setObjectName(QStringLiteral("cloud-") + op_id);
}

void OpThread::run()
{
    try {
        emit done(_op_id, _call());
    } catch (const std::exception& error) {
        emit failed(_op_id, QString::fromUtf8(error.what()));
    } catch (...) {
        emit failed(_op_id, QStringLiteral("неизвестная ошибка"));
    }
}

} // namespace tavelo
