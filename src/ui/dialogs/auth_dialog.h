#pragma once

#include "core/cloud/sso_result.h"
#include "core/platform/task.h"

#include <QDialog>
#include <QElapsedTimer>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tavelo {

class CloudAccount;
class SsoFlow;

// The small modal window shown while the user signs in on the portal's website in the browser. It only
// waits: it says what is happening (opening the browser, the browser open, or the browser that did not
// open, as the opener reports it), how long it will still wait, can reopen the browser, shows the
// sign-in address for opening by hand, and can be cancelled. The flow's blocking wait runs as a background
// task; every way out of the dialog cancels the flow (closing its loopback port) and waits up to
// WAIT_FOR_THREAD_MS for the task.
class TaveloSsoDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int MIN_WIDTH_PX = 430;
    static constexpr int WAIT_FOR_THREAD_MS = 3000;
    static constexpr int COUNTDOWN_TICK_MS = 1000;

    // An empty portal means the default portal.
    explicit TaveloSsoDialog(const QString& portal = {}, QWidget* parent = nullptr);
    ~TaveloSsoDialog() override;

    // Runs a window-modal sign-in; the result when it was accepted, nothing on cancel or failure.
    // With an account, the dialog watches it: when the account signs in meanwhile (a saved sign-in the
    // credential store hands over late), there is nothing left to wait for and the dialog closes.
    static std::optional<SsoResult> get_token(QWidget* parent, const QString& portal = {},
                                              CloudAccount* account = nullptr);

    void watch_account(CloudAccount* account);

    // Starts the flow and runs the modal loop; rejected at once, never shown, when the flow cannot start.
    int exec() override;
    std::optional<SsoResult> result_token() const { return _result; }
    // The failure's text, kept for the record and never shown.
    QString error_text() const { return _error; }

public slots:
    void done(int code) override;

    // Re-reads every text in the current language; runs on every language change by itself.
    void retranslate();

private:
    void reopen_browser();
    void on_browser_outcome(int attempt, bool opened);
    void set_hint(const char* key);
    void update_countdown();
    void on_result(const tavelo::SsoResult& result);
    void on_failure(const QString& message);
    void stop_waiting();

    // Shared with the waiting task, which may outlive the dialog.
    std::shared_ptr<SsoFlow> _flow;
    std::optional<SsoResult> _result;
    QString _error;
    bool _closed = false;
    TaskGroup _tasks;
    QLabel* _head = nullptr;
    QLabel* _hint = nullptr;
    // The hint's key: opening the browser, the browser open, or the browser that did not open.
    const char* _hint_key = "cloud.sso_opening";
    // Only the latest opening of the browser speaks.
    int _browser_attempt = 0;
    QElapsedTimer _waiting;
    QTimer* _countdown_timer = nullptr;
    QLabel* _countdown = nullptr;
    QLineEdit* _address = nullptr;
    QPushButton* _again = nullptr;
    QPushButton* _cancel = nullptr;
};

} // namespace tavelo
