#pragma once

#include <QWidget>

class QLabel;
class QTimer;
class QToolButton;

namespace tavelo {

class BoardSession;
struct Message;
struct TransferProgress;

// The status bar's word on file work: while an upload, download or folder delete has run for about
// a second, the file, bytes and percent with a Cancel button; when a change is done, a short notice
// that goes away after a few seconds. It observes the session only.
class TransferStatus : public QWidget
{
    Q_OBJECT

public:
    // Work shorter than this shows no progress line, only its notice.
    static constexpr int REVEAL_AFTER_MS = 1000;
    static constexpr int NOTICE_MS = 4000;

    explicit TransferStatus(BoardSession& session, QWidget* parent = nullptr);

    QString text() const;
    QToolButton* cancel_button() const { return _cancel; }
    // The progress line is showing (not just a notice).
    bool showing_progress() const;

private:
    void _on_progress(const TransferProgress& progress);
    void _end_progress();
    void _show_notice(const Message& notice);
    void _retranslate();

    BoardSession& _session;
    QLabel* _label = nullptr;
    QToolButton* _cancel = nullptr;
    QTimer* _reveal = nullptr;
    QTimer* _notice = nullptr;
    bool _active = false;
    // The newest progress line, shown once the work has run long enough.
    QString _latest;
};

} // namespace tavelo
