#include "ui/dialogs/auth_dialog.h"

#include "base/i18n.h"
#include "core/cloud/cloud_account.h"
#include "core/cloud/sso_error.h"
#include "core/cloud/sso_flow.h"
#include "core/platform/thread_parking.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace tavelo {

// Lives on the waiting thread and blocks there in the flow's wait; reports through queued signals only.
class SsoWaiter : public QObject
{
    Q_OBJECT

public:
    explicit SsoWaiter(std::shared_ptr<SsoFlow> flow) : _flow(std::move(flow)) {}

    void run()
    {
        try {
            emit done(_flow->wait());
        } catch (const std::exception& error) {
            emit failed(QString::fromUtf8(error.what()));
        } catch (...) {
            emit failed(QStringLiteral("вход отменён"));
        }
    }

signals:
    void done(const tavelo::SsoResult& result);
    void failed(const QString& message);

private:
    std::shared_ptr<SsoFlow> _flow;
};

TaveloSsoDialog::TaveloSsoDialog(const QString& portal, QWidget* parent)
    : QDialog(parent), _flow(std::make_shared<SsoFlow>(portal))
{
    setMinimumWidth(MIN_WIDTH_PX);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(12);

    _head = new QLabel(this);
    _head->setStyleSheet(QStringLiteral("font-size:15px;font-weight:800;"));
    layout->addWidget(_head);

    _hint = new QLabel(this);
    _hint->setWordWrap(true);
    layout->addWidget(_hint);

    _address = new QLineEdit(this);
    _address->setReadOnly(true);
    layout->addWidget(_address);

    auto* row = new QHBoxLayout;
    _again = new QPushButton(this);
    connect(_again, &QPushButton::clicked, this, &TaveloSsoDialog::reopen_browser);
    row->addWidget(_again);
    row->addStretch(1);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    _cancel = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    retranslate();
    on_language_changed(this, [this] { retranslate(); });
}

void TaveloSsoDialog::retranslate()
{
    setWindowTitle(tavelo::tr(QStringLiteral("cloud.login_title")));
    _head->setText(tavelo::tr(QStringLiteral("cloud.sso_head")));
    _hint->setText(tavelo::tr(QLatin1String(_hint_key)));
    _again->setText(tavelo::tr(QStringLiteral("cloud.sso_open_again")));
    _cancel->setText(tavelo::tr(QStringLiteral("settings.cancel")));
}

TaveloSsoDialog::~TaveloSsoDialog()
{
    _flow->cancel();
    stop_waiting();
}

std::optional<SsoResult> TaveloSsoDialog::get_token(QWidget* parent, const QString& portal,
                                                    CloudAccount* account)
{
    TaveloSsoDialog dialog(portal, parent);
    dialog.setWindowModality(Qt::WindowModal);
    if (account) {
        dialog.watch_account(account);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.result_token();
}

int TaveloSsoDialog::exec()
{
    QString address;
    try {
        address = _flow->start();
    } catch (const SsoError& error) {
        _error = error.message();
        _closed = true;
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    _address->setText(address);
    _address->setCursorPosition(0);

    _thread = new QThread(this);
    auto* waiter = new SsoWaiter(_flow);
    waiter->moveToThread(_thread);
    connect(_thread, &QThread::started, waiter, &SsoWaiter::run);
    connect(_thread, &QThread::finished, waiter, &QObject::deleteLater);
    connect(waiter, &SsoWaiter::done, this, &TaveloSsoDialog::on_result);
    connect(waiter, &SsoWaiter::failed, this, &TaveloSsoDialog::on_failure);
    _thread->start();

    reopen_browser();
    return QDialog::exec();
}

void TaveloSsoDialog::watch_account(CloudAccount* account)
{
    connect(account, &CloudAccount::changed, this, [this, account] {
        if (account->is_signed_in() && !_closed) {
            reject(); // already signed in: the flow's port closes and nobody waits for the browser
        }
    });
}

void TaveloSsoDialog::reopen_browser()
{
    if (!_flow->open_browser()) {
        _hint_key = "cloud.sso_no_browser";
        _hint->setText(tavelo::tr(QLatin1String(_hint_key)));
    }
}

void TaveloSsoDialog::on_result(const SsoResult& result)
{
    if (_closed) {
        return; // arrived after the dialog closed: changes nothing
    }
    _result = result;
    accept();
}

void TaveloSsoDialog::on_failure(const QString& message)
{
    if (_closed) {
        return;
    }
    _error = message;
    reject();
}

void TaveloSsoDialog::done(int code)
{
    if (!_closed) {
        _closed = true;
        // A sign-in that already succeeded keeps its result; otherwise the wait ends as cancelled.
        _flow->cancel();
        stop_waiting();
        if (code != QDialog::Accepted) {
            _result.reset();
        }
    }
    QDialog::done(code);
}

void TaveloSsoDialog::stop_waiting()
{
    QThread* thread = std::exchange(_thread, nullptr);
    if (!thread) {
        return;
    }
    thread->quit();
    if (thread->wait(WAIT_FOR_THREAD_MS)) {
        delete thread;
    } else {
        park_thread(thread);
    }
}

} // namespace tavelo

#include "auth_dialog.moc"
