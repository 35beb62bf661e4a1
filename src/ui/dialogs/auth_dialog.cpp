/*
 * Runs a browser sign-in inside a modal dialog. exec starts the SSO flow, shows its address and a
 * countdown, runs the flow's blocking wait as a background task and asks the system browser to
 * open. The task's result accepts the dialog and its failure rejects it. done marks the dialog
 * closed, cancels the flow and closes the task runner, so late results and late browser answers
 * change nothing. A watched account that becomes signed in also ends the dialog, and get_token
 * wraps all of this, returning a token only on acceptance.
 */
#include "ui/dialogs/auth_dialog.h"

#include "base/i18n.h"
#include "core/cloud/cloud_account.h"
#include "core/cloud/sso_error.h"
#include "core/cloud/sso_flow.h"
#include "core/platform/browser_launcher.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace tavelo {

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

    _countdown = new QLabel(this);
    _countdown->setObjectName(QStringLiteral("SsoCountdown"));
    layout->addWidget(_countdown);
    // The countdown timer is only configured here; exec starts it once the flow has started.
    _countdown_timer = new QTimer(this);
    _countdown_timer->setInterval(COUNTDOWN_TICK_MS);
    connect(_countdown_timer, &QTimer::timeout, this, &TaveloSsoDialog::update_countdown);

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
    update_countdown();
}

void TaveloSsoDialog::update_countdown()
{
    // Until exec starts the waiting clock, the countdown stays blank.
    if (!_waiting.isValid()) {
        _countdown->clear();
        return;
    }
    const qint64 total_s = std::chrono::duration_cast<std::chrono::seconds>(_flow->timeout()).count();
    // The value is clamped at 0 once the timeout has passed. For example, a 300 s timeout after 75
    // s of waiting leaves 225 s, shown as 3:45.
    const qint64 left_s = std::max<qint64>(0, total_s - _waiting.elapsed() / 1000);
    const QString time = QStringLiteral("%1:%2").arg(left_s / 60).arg(left_s % 60, 2, 10, QLatin1Char('0'));
    _countdown->setText(tavelo::tr(QStringLiteral("cloud.sso_waiting"), {{QStringLiteral("time"), time}}));
}

TaveloSsoDialog::~TaveloSsoDialog()
{
    // The flow is cancelled before the task runner is closed, so the background wait ends instead
    // of holding up destruction.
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
    // Rejection covers the Cancel button, a flow that failed to start, a failed wait and a sign-in
    // that completed through the account.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.result_token();
}

int TaveloSsoDialog::exec()
{
    QString address;
    try {
        // If the flow cannot start, the dialog ends without ever being shown: the error text is
        // kept, and _closed stops every later handler.
        address = _flow->start();
    } catch (const SsoError& error) {
        _error = tavelo::tr(error.message());
        _closed = true;
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    _address->setText(address);
    _address->setCursorPosition(0);
    // Starting the clock here is what switches update_countdown from blank to counting.
    _waiting.start();
    update_countdown();
    _countdown_timer->start();

    // The flow's blocking wait runs as a background task; cancelling the flow ends it.
    std::shared_ptr<SsoFlow> flow = _flow;
    // The failure is rethrown and caught as std::exception so that it can be turned into text for
    // on_failure.
    _tasks.run([flow](const CancelToken&) { return flow->wait(); },
               [this](const SsoResult& result) { on_result(result); },
               [this](std::exception_ptr failure) {
                   try {
                       std::rethrow_exception(failure);
                   } catch (const std::exception& error) {
                       on_failure(tavelo::error_text(error));
                   }
               });

    // The browser is asked to open before the dialog's own event loop starts.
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
    // Until the opener has answered, the dialog claims nothing: it says it is opening the browser.
    const int attempt = ++_browser_attempt;
    set_hint("cloud.sso_opening");
    // The browser starts on a private page that leads to the loopback start address: no key of the
    // sign-in stands on the browser's command line.
    open_in_browser(_flow->browser_url(), this,
                    [this, attempt](bool opened) { on_browser_outcome(attempt, opened); });
}

void TaveloSsoDialog::on_browser_outcome(int attempt, bool opened)
{
    // An answer from an earlier attempt, or one that arrives after closing, does not overwrite the
    // hint.
    if (attempt == _browser_attempt && !_closed) {
        set_hint(opened ? "cloud.sso_hint" : "cloud.sso_no_browser");
    }
}

void TaveloSsoDialog::set_hint(const char* key)
{
    // The key is kept so that retranslate can re-word whichever hint is showing.
    _hint_key = key;
    _hint->setText(tavelo::tr(QLatin1String(_hint_key)));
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
    // The cleanup runs once, whichever way the dialog closes first: the Cancel button, a result, a
    // failure or an account that signed in.
    if (!_closed) {
        _closed = true;
        _countdown_timer->stop();
        // A sign-in that already succeeded keeps its result; otherwise the wait ends as cancelled.
        _flow->cancel();
        stop_waiting();
        if (code != QDialog::Accepted) {
            // A result survives only when the dialog is accepted.
            _result.reset();
        }
    }
    QDialog::done(code);
}

void TaveloSsoDialog::stop_waiting()
{
    // The flow is cancelled by now, so its wait returns at once; what it reports is dropped.
    _tasks.close(WAIT_FOR_THREAD_MS);
}

} // namespace tavelo
