/*
 * Turns the session's transfer progress and completion notices into one status-bar line. The first
 * progress report starts a one-shot reveal timer, and later reports only update _latest until it
 * fires. After that each report is written straight to the label and Cancel is shown. A done
 * notice, a failure or a disconnect ends the progress state through _end_progress, and a done
 * notice then shows its text for NOTICE_MS. _active and _latest are shared between _on_progress
 * and the reveal timer.
 */
#include "ui/transfer_status.h"

#include "base/i18n.h"
#include "base/message.h"
#include "core/board/board_session.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace tavelo {

namespace {

QString progress_text(const TransferProgress& progress)
{
    const qint64 percent =
        progress.total > 0 ? std::clamp<qint64>(progress.done * 100 / progress.total, 0, 100) : 0;
    const QVariantMap values = {{QStringLiteral("name"), progress.name},
                                {QStringLiteral("current"), progress.done},
                                {QStringLiteral("total"), progress.total},
                                {QStringLiteral("percent"), percent}};
    switch (progress.kind) {
    case TransferProgress::Kind::UPLOAD:
        return tavelo::tr(QStringLiteral("status.uploading"), values);
    case TransferProgress::Kind::DOWNLOAD:
        // Without a known total, downloads are worded by bytes received.
        return progress.total > 0 ? tavelo::tr(QStringLiteral("status.downloading"), values)
                                  : tavelo::tr(QStringLiteral("status.downloading_bytes"), values);
    case TransferProgress::Kind::DELETE:
        // Deletes, and any kind not listed, get the deleting wording below.
        break;
    }
    return tavelo::tr(QStringLiteral("status.deleting"), values);
}

} // namespace

TransferStatus::TransferStatus(BoardSession& session, QWidget* parent) : QWidget(parent), _session(session)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    _label = new QLabel(this);
    _cancel = new QToolButton(this);
    _cancel->setStyleSheet(flat_tool_button_style());
    _cancel->hide();
    layout->addWidget(_label);
    layout->addWidget(_cancel);
    connect(_cancel, &QToolButton::clicked, &session, &BoardSession::cancel_transfers);

    _reveal = new QTimer(this);
    _reveal->setSingleShot(true);
    _reveal->setInterval(REVEAL_AFTER_MS);
    connect(_reveal, &QTimer::timeout, this, [this] {
        if (_active) {
            // Stopping the notice timer keeps a pending notice clear from blanking the progress
            // line that is about to show.
            _notice->stop();
            _label->setText(_latest);
            _cancel->show();
        }
    });
    _notice = new QTimer(this);
    _notice->setSingleShot(true);
    _notice->setInterval(NOTICE_MS);
    connect(_notice, &QTimer::timeout, _label, &QLabel::clear);

    connect(&session, &BoardSession::transfer_progress, this, &TransferStatus::_on_progress);
    connect(&session, &BoardSession::operation_done, this, &TransferStatus::_show_notice);
    connect(&session, &BoardSession::operation_failed, this, &TransferStatus::_end_progress);
    connect(&session, &BoardSession::disconnected, this, [this] {
        // Unlike a failure, a disconnect also clears the label.
        _end_progress();
        _label->clear();
    });
    _retranslate();
    on_language_changed(this, [this] { _retranslate(); });
}

void TransferStatus::_retranslate()
{
    _cancel->setText(tavelo::tr(QStringLiteral("btn.cancel")));
}

void TransferStatus::_on_progress(const TransferProgress& progress)
{
    if (!_active) {
        _active = true;
        // Only the first report of a run starts the reveal timer. Example: a 600 ms upload never
        // shows progress, only its notice.
        _reveal->start();
    }
    _latest = progress_text(progress);
    // While the reveal is pending, the text is kept only in _latest.
    if (!_reveal->isActive()) {
        _label->setText(_latest);
    }
}

void TransferStatus::_end_progress()
{
    _active = false;
    _reveal->stop();
    _cancel->hide();
}

void TransferStatus::_show_notice(const Message& notice)
{
    // Progress ends before the notice is shown, so a later reveal cannot overwrite it.
    _end_progress();
    _label->setText(tavelo::tr(notice));
    _notice->start();
}

QString TransferStatus::text() const
{
    return _label->text();
}

bool TransferStatus::showing_progress() const
{
    // Cancel is shown only by the reveal, so an unrevealed transfer counts as not showing
    // progress.
    return _active && _cancel->isVisible();
}

} // namespace tavelo
