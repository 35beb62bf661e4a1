#pragma once

#include <QThread>
#include <QVariant>

#include <functional>

namespace tavelo {

// One blocking call of the cloud panel on a short-lived thread of its own. Any failure of the call
// becomes `failed` with its text; the result travels in a QVariant. Owned by the panel, which retires it
// after its signal, or parks it when the panel shuts down while it still runs.
class OpThread : public QThread
{
    Q_OBJECT

public:
    using Call = std::function<QVariant()>;

    OpThread(const QString& op_id, Call call, QObject* parent = nullptr);

    QString op_id() const { return _op_id; }

signals:
    void done(const QString& op_id, const QVariant& result);
    void failed(const QString& op_id, const QString& message);

protected:
    void run() override;

private:
    QString _op_id;
    Call _call;
};

} // namespace tavelo
