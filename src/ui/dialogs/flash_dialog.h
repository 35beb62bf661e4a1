#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace tavelo {

class DetectThread;
class DownloadThread;
class FlashThread;
class VersionsThread;
struct Firmware;

// Writes MicroPython firmware to a board: an official image downloaded for the chosen board and
// version, or a local image file, with an optional chip detection and a live log of the flashing
// tool. Every slow step runs on a thread of its own, one at a time; the dialog is busy meanwhile.
//
// The tool opens the serial port itself, so before detection and before flashing the dialog calls
// the release callback, which makes the window's serial worker let go of the port. The window:
//
//     FlashDialog dialog(device, [this] { _worker->request_disconnect(); }, this);
//     dialog.exec();
//
// Closing while the tool writes asks first; stopping then ends the tool. Any other step still
// running on closing is waited for a bounded time and otherwise left to end by itself, parked.
class FlashDialog : public QDialog
{
    Q_OBJECT

public:
    using ReleaseCallback = std::function<void()>;

    // How long closing waits for each step still running before parking it.
    static constexpr int THREAD_WAIT_MS = 3000;
    // The data of the two image sources in the source list.
    static constexpr int SOURCE_DOWNLOAD = 0;
    static constexpr int SOURCE_FILE = 1;

    FlashDialog(QString port, ReleaseCallback release_port, QWidget* parent = nullptr);
    ~FlashDialog() override;

    // Closing by any means comes here (Close, the window's close button, Escape).
    void reject() override;

    // The serial worker has let go of the port (its port_released signal): a step waiting for that
    // starts the tool now.
    void port_released();

    // How long a step waits for port_released() after the release callback before it gives up.
    void set_port_release_timeout_ms(int timeout_ms) { _release_timeout_ms = timeout_ms; }
    static constexpr int PORT_RELEASE_TIMEOUT_MS = 15000;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _build_layout();
    // The rows of the form: source, board, version, image file, address, baud rate, erase.
    void _build_form();
    QWidget* _row_widget(QWidget* field, std::initializer_list<QWidget*> buttons);
    void _set_busy(bool busy);
    // Releases the port and runs `step` once the worker says it is free; busy meanwhile.
    void _when_port_free(std::function<void()> step);
    void _on_release_timeout();
    // The download is of the board and version no longer chosen: it is not flashed.
    void _forget_download();
    QString _chosen_board() const;
    QString _chosen_image_url() const;
    void _log(const QString& text);
    int _chosen_baud() const;
    bool _download_source() const;
    void _on_source_changed();
    void _detect();
    void _run_detect();
    void _on_detected(const QString& chip);
    void _load_versions();
    void _on_versions(const QList<tavelo::Firmware>& images);
    void _download();
    void _on_download_progress(qint64 downloaded, qint64 total);
    void _browse();
    void _start();
    void _run_flash(const QString& image);
    // Asks whether to stop a flashing in progress; true to stop.
    bool _confirm_stop();
    // Ends the tool of a flashing in progress and logs that it was interrupted.
    void _stop_flash();
    void _shut_down_threads();

    QString _port;
    ReleaseCallback _release_port;
    QString _site;
    bool _busy = false;
    bool _closed = false;
    bool _shown_once = false;
    // The last image downloaded whole, for the board and image address it was fetched for; and the
    // failure of the last download attempt.
    QString _downloaded;
    QString _downloaded_board;
    QString _downloaded_url;
    QString _download_error;
    // A step waiting for the port, and the bound on that wait.
    std::function<void()> _waiting_for_port;
    QTimer* _release_timer = nullptr;
    int _release_timeout_ms = PORT_RELEASE_TIMEOUT_MS;

    QPointer<FlashThread> _flash_thread;
    QPointer<DetectThread> _detect_thread;
    QPointer<VersionsThread> _versions_thread;
    QPointer<DownloadThread> _download_thread;

    QFormLayout* _form = nullptr;
    QComboBox* _source = nullptr;
    QWidget* _board_row = nullptr;
    QComboBox* _board = nullptr;
    QPushButton* _detect_button = nullptr;
    QWidget* _version_row = nullptr;
    QComboBox* _version = nullptr;
    QPushButton* _refresh_button = nullptr;
    QPushButton* _download_button = nullptr;
    QWidget* _bin_row = nullptr;
    QLineEdit* _bin_path = nullptr;
    QPushButton* _browse_button = nullptr;
    QComboBox* _address = nullptr;
    QComboBox* _baud = nullptr;
    QCheckBox* _erase = nullptr;
    QPlainTextEdit* _log_view = nullptr;
    QPushButton* _start_button = nullptr;
    QPushButton* _close_button = nullptr;
};

} // namespace tavelo
