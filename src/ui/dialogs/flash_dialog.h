#pragma once

#include "core/platform/task.h"

#include <QDialog>
#include <QString>

#include <exception>
#include <functional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace tavelo {

class AppSettings;
class FlashLog;
struct Firmware;

// Writes MicroPython firmware to a board: an official image downloaded for the chosen board and
// version, or a local image file, with an optional chip detection and a live log of the flashing
// tool. Every slow step runs as a background task of the dialog's own group, one at a time; the
// dialog is busy meanwhile, and closing ends them all in one place.
//
// The tool opens the serial port itself, so before detection and before flashing the dialog calls
// the release callback, which makes the window's serial worker let go of the port, and waits for
// port_released(). The window, when a board is connected:
//
//     FlashDialog dialog(device, [this] { _worker->request_disconnect(); }, settings, this);
//     dialog.exec();
//     if (dialog.took_port()) { ...connect the board again... }
//
// Without a connected board the release callback is empty: the port is free already.
//
// Closing while the tool writes asks first; stopping then ends the tool. Any other step still
// running on closing is cancelled and waited for a bounded time, then left to end by itself.
class FlashDialog : public QDialog
{
    Q_OBJECT

public:
    using ReleaseCallback = std::function<void()>;

    // How long closing waits for the steps still running.
    static constexpr int THREAD_WAIT_MS = 3000;
    // The data of the two image sources in the source list.
    static constexpr int SOURCE_DOWNLOAD = 0;
    static constexpr int SOURCE_FILE = 1;
    // How long a step waits for port_released() after the release callback before it gives up.
    static constexpr int PORT_RELEASE_TIMEOUT_MS = 15000;

    // settings: where the board, the image source and the local image are remembered across
    // openings; may be null.
    FlashDialog(QString port, ReleaseCallback release_port, AppSettings* settings = nullptr,
                QWidget* parent = nullptr);
    ~FlashDialog() override;

    // Closing by any means comes here (Close, the window's close button, Escape).
    void reject() override;

    // The serial worker has let go of the port (its port_released signal): a step waiting for that
    // starts the tool now.
    void port_released();
    void set_port_release_timeout_ms(int timeout_ms) { _release_timeout_ms = timeout_ms; }

    // Whether the dialog made the worker let go of the port; the window then connects the board again.
    bool took_port() const { return _took_port; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Step {
        NONE,
        DETECT,
        VERSIONS,
        DOWNLOAD,
        FLASH,
    };

    // flash_dialog.cpp: the layout, the image sources, versions and downloads.
    void _build_layout();
    void _build_form();
    QWidget* _row_widget(QWidget* field, std::initializer_list<QWidget*> buttons);
    void _restore_choices();
    void _begin(Step step);
    void _end_step();
    void _update_controls();
    // Why Start can do nothing now, or empty when it can flash.
    QString _start_blocker() const;
    void _log(const QString& text);
    int _chosen_baud() const;
    bool _download_source() const;
    QString _chosen_board() const;
    QString _chosen_image_url() const;
    void _on_source_changed();
    void _on_board_changed();
    void _on_image_path_changed();
    // A local image's header names its chip: the address becomes where that chip's firmware starts.
    void _follow_image_address();
    void _forget_download();
    void _load_versions();
    void _on_versions(const QString& board, const QList<tavelo::Firmware>& images);
    void _download();
    void _on_download_progress(qint64 downloaded, qint64 total);
    void _browse();
    static QString failure_text(const std::exception_ptr& failure);

    // flash_dialog_tool.cpp: the runs of the flashing tool, the port, stopping and closing.
    void _when_port_free(std::function<void()> step);
    void _on_release_timeout();
    void _detect();
    void _run_detect();
    void _on_detected(const QString& chip);
    void _start();
    void _run_flash(const QString& image);
    void _stop_tool();
    bool _confirm_stop();
    void _shut_down();

    QString _port;
    ReleaseCallback _release_port;
    AppSettings* _settings = nullptr;
    QString _site;
    Step _step = Step::NONE;
    bool _closed = false;
    bool _shown_once = false;
    bool _took_port = false;
    // The board whose versions the version list holds (or is loading).
    QString _versions_board;
    // Counts the loads of the version list: an answer that comes after a later load began (a board
    // changed while its page was on its way, its cancel too late) belongs to nobody.
    quint64 _versions_load = 0;
    // The last image downloaded whole, for the board and image address it was fetched for; and the
    // failure of the last download attempt.
    QString _downloaded;
    QString _downloaded_board;
    QString _downloaded_url;
    QString _download_error;
    // The chip of the local image the address last followed: a file written anew under the same name
    // for another chip moves the address again at Start, a typed address for the same chip stays.
    QString _address_chip;
    // A step waiting for the port, and the bound on that wait.
    std::function<void()> _waiting_for_port;
    QTimer* _release_timer = nullptr;
    int _release_timeout_ms = PORT_RELEASE_TIMEOUT_MS;

    // Every background step of the dialog; the load of the versions in progress, which a change of
    // board replaces; Stop for the tool run in progress.
    TaskGroup _tasks;
    CancelToken _versions_job;
    CancelToken _tool_stop;

    QLabel* _need_disconnect = nullptr;
    QFormLayout* _form = nullptr;
    QLabel* _port_label = nullptr;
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
    FlashLog* _log_view = nullptr;
    QPushButton* _start_button = nullptr;
    QPushButton* _stop_button = nullptr;
    QPushButton* _close_button = nullptr;
};

} // namespace tavelo
