#include "ui/dialogs/flash_dialog.h"

#include "base/i18n.h"
#include "base/message.h"
#include "core/firmware/firmware_catalogue.h"
#include "core/firmware/firmware_flasher.h"
#include "core/platform/private_download_dir.h"
#include "core/platform/thread_parking.h"
#include "ui/dialogs/detect_thread.h"
#include "ui/dialogs/download_thread.h"
#include "ui/dialogs/flash_thread.h"
#include "ui/dialogs/versions_thread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tavelo {

namespace {

constexpr int INITIAL_WIDTH_PX = 660;
constexpr int INITIAL_HEIGHT_PX = 520;
constexpr int VERSION_LIST_MIN_WIDTH_PX = 220;
constexpr const char* ADDRESSES[] = {"0x1000", "0x0"};
constexpr const char* FLASH_BAUDS[] = {"460800", "921600", "230400", "115200"};
// The version list's items hold the image's address as their data and the local file name here.
constexpr int FILE_NAME_ROLE = Qt::UserRole + 1;

QString text(const char* key, const QVariantMap& values = {})
{
    return tavelo::tr(QString::fromLatin1(key), values);
}

// A thread that deletes itself once it has ended; the dialog only keeps a guarded pointer to it.
template <typename Thread> Thread* self_deleting(Thread* thread)
{
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return thread;
}

} // namespace

FlashDialog::FlashDialog(QString port, ReleaseCallback release_port, QWidget* parent)
    : QDialog(parent), _port(std::move(port)), _release_port(std::move(release_port)), _site(firmware_site())
{
    setWindowTitle(text("flash.title"));
    resize(INITIAL_WIDTH_PX, INITIAL_HEIGHT_PX);
    _build_layout();
    _release_timer = new QTimer(this);
    _release_timer->setSingleShot(true);
    connect(_release_timer, &QTimer::timeout, this, &FlashDialog::_on_release_timeout);
    // An image belongs to the board and version it was fetched for; choosing others forgets it.
    connect(_board, &QComboBox::currentIndexChanged, this, &FlashDialog::_forget_download);
    connect(_version, &QComboBox::currentIndexChanged, this, &FlashDialog::_forget_download);
    _on_source_changed();
    if (!FirmwareFlasher::is_available()) {
        _log(text("flash.no_esptool"));
        _start_button->setToolTip(text("flash.no_esptool"));
    }
    _set_busy(false);
}

FlashDialog::~FlashDialog()
{
    _shut_down_threads();
}

void FlashDialog::_build_layout()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(text("flash.need_disconnect"), this));

    _form = new QFormLayout;
    layout->addLayout(_form);
    _build_form();

    _log_view = new QPlainTextEdit(this);
    _log_view->setObjectName(QStringLiteral("FlashLog"));
    _log_view->setReadOnly(true);
    layout->addWidget(_log_view, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _start_button = new QPushButton(text("flash.start"), this);
    _start_button->setObjectName(QStringLiteral("FlashStart"));
    _close_button = new QPushButton(text("flash.close"), this);
    _close_button->setObjectName(QStringLiteral("FlashClose"));
    buttons->addWidget(_start_button);
    buttons->addWidget(_close_button);
    layout->addLayout(buttons);

    connect(_source, &QComboBox::currentIndexChanged, this, &FlashDialog::_on_source_changed);
    connect(_detect_button, &QPushButton::clicked, this, &FlashDialog::_detect);
    connect(_refresh_button, &QPushButton::clicked, this, &FlashDialog::_load_versions);
    connect(_download_button, &QPushButton::clicked, this, &FlashDialog::_download);
    connect(_browse_button, &QPushButton::clicked, this, &FlashDialog::_browse);
    connect(_start_button, &QPushButton::clicked, this, &FlashDialog::_start);
    connect(_close_button, &QPushButton::clicked, this, &FlashDialog::reject);
}

void FlashDialog::_build_form()
{
    _source = new QComboBox(this);
    _source->setObjectName(QStringLiteral("FlashSource"));
    // The text names the official site; a mirror set through the environment is named instead.
    QString download_label = text("flash.source_download");
    download_label.replace(QUrl(QString::fromLatin1(DEFAULT_FIRMWARE_SITE)).host(), QUrl(_site).host());
    _source->addItem(download_label, SOURCE_DOWNLOAD);
    _source->addItem(text("flash.source_file"), SOURCE_FILE);
    _form->addRow(text("flash.source"), _source);

    _board = new QComboBox(this);
    _board->setObjectName(QStringLiteral("FlashBoard"));
    for (const BoardChoice& board : ESP32_BOARDS) {
        _board->addItem(QString::fromUtf8(board.label), QString::fromLatin1(board.id));
    }
    _detect_button = new QPushButton(text("flash.detect"), this);
    _detect_button->setObjectName(QStringLiteral("FlashDetect"));
    _board_row = _row_widget(_board, {_detect_button});
    _form->addRow(text("flash.board"), _board_row);

    _version = new QComboBox(this);
    _version->setObjectName(QStringLiteral("FlashVersion"));
    _version->setMinimumWidth(VERSION_LIST_MIN_WIDTH_PX);
    _refresh_button = new QPushButton(text("flash.refresh_versions"), this);
    _refresh_button->setObjectName(QStringLiteral("FlashRefresh"));
    _download_button = new QPushButton(text("flash.download"), this);
    _download_button->setObjectName(QStringLiteral("FlashDownload"));
    _version_row = _row_widget(_version, {_refresh_button, _download_button});
    _form->addRow(text("flash.version"), _version_row);

    _bin_path = new QLineEdit(this);
    _bin_path->setObjectName(QStringLiteral("FlashBin"));
    _browse_button = new QPushButton(text("flash.browse"), this);
    _browse_button->setObjectName(QStringLiteral("FlashBrowse"));
    _bin_row = _row_widget(_bin_path, {_browse_button});
    _form->addRow(text("flash.bin"), _bin_row);

    _address = new QComboBox(this);
    _address->setObjectName(QStringLiteral("FlashAddress"));
    _address->setEditable(true);
    for (const char* address : ADDRESSES) {
        _address->addItem(QString::fromLatin1(address));
    }
    _form->addRow(text("flash.address"), _address);

    _baud = new QComboBox(this);
    _baud->setObjectName(QStringLiteral("FlashBaud"));
    for (const char* baud : FLASH_BAUDS) {
        _baud->addItem(QString::fromLatin1(baud));
    }
    _form->addRow(text("flash.baud"), _baud);

    _erase = new QCheckBox(text("flash.erase"), this);
    _erase->setObjectName(QStringLiteral("FlashErase"));
    _erase->setChecked(true);
    _form->addRow(QString(), _erase);
}

QWidget* FlashDialog::_row_widget(QWidget* field, std::initializer_list<QWidget*> buttons)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    for (QWidget* button : buttons) {
        layout->addWidget(button);
    }
    return row;
}

void FlashDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!_shown_once) {
        _shown_once = true;
        if (_download_source() && _version->count() == 0) {
            _load_versions();
        }
    }
}

void FlashDialog::_set_busy(bool busy)
{
    _busy = busy;
    // Asked afresh each time: the tool may have been installed while the dialog was open.
    const bool tool = FirmwareFlasher::is_available();
    _start_button->setEnabled(!busy && tool);
    _detect_button->setEnabled(!busy && tool);
    _download_button->setEnabled(!busy && tool);
    _refresh_button->setEnabled(!busy);
}

void FlashDialog::_log(const QString& line)
{
    _log_view->appendPlainText(line);
}

int FlashDialog::_chosen_baud() const
{
    return _baud->currentText().toInt();
}

bool FlashDialog::_download_source() const
{
    return _source->currentData().toInt() == SOURCE_DOWNLOAD;
}

void FlashDialog::_on_source_changed()
{
    const bool download = _download_source();
    _form->setRowVisible(_board_row, download);
    _form->setRowVisible(_version_row, download);
    _form->setRowVisible(_bin_row, !download);
    if (download && _version->count() == 0 && isVisible()) {
        _load_versions();
    }
}

void FlashDialog::_when_port_free(std::function<void()> step)
{
    if (!_release_port) {
        step();
        return;
    }
    _set_busy(true);
    _waiting_for_port = std::move(step);
    _release_port();
    _release_timer->start(_release_timeout_ms);
}

void FlashDialog::port_released()
{
    if (!_waiting_for_port || _closed) {
        return;
    }
    _release_timer->stop();
    const std::function<void()> step = std::exchange(_waiting_for_port, {});
    step();
}

void FlashDialog::_on_release_timeout()
{
    if (!_waiting_for_port) {
        return;
    }
    _waiting_for_port = {};
    _set_busy(false);
    _log(text("flash.port_not_released", {{QStringLiteral("port"), _port}}));
}

void FlashDialog::_forget_download()
{
    _downloaded.clear();
    _downloaded_board.clear();
    _downloaded_url.clear();
    _download_error.clear();
}

QString FlashDialog::_chosen_board() const
{
    return _board->currentData().toString();
}

QString FlashDialog::_chosen_image_url() const
{
    return _version->currentData().toString();
}

void FlashDialog::_detect()
{
    if (_busy) {
        return;
    }
    _log(text("flash.detecting"));
    _when_port_free([this] { _run_detect(); });
}

void FlashDialog::_run_detect()
{
    _set_busy(true);
    _detect_thread = self_deleting(new DetectThread(_port, _chosen_baud()));
    connect(_detect_thread, &DetectThread::done, this, &FlashDialog::_on_detected);
    _detect_thread->start();
}

void FlashDialog::_on_detected(const QString& chip)
{
    if (_closed) {
        return;
    }
    _set_busy(false);
    if (chip.isEmpty()) {
        _log(text("flash.detect_failed"));
        return;
    }
    const QString board = chip_to_board(chip);
    _board->setCurrentIndex(_board->findData(board));
    _address->setCurrentText(default_address(board));
    _log(text("flash.detected", {{QStringLiteral("chip"), chip}, {QStringLiteral("board"), board}}));
    _load_versions();
}

void FlashDialog::_load_versions()
{
    if (_board->currentIndex() < 0 || (_versions_thread && _versions_thread->isRunning()) || _busy) {
        return;
    }
    _version->clear();
    _set_busy(true);
    _log(text("flash.versions_loading"));
    _versions_thread = self_deleting(new VersionsThread(_board->currentData().toString(), _site));
    connect(_versions_thread, &VersionsThread::done, this, &FlashDialog::_on_versions);
    connect(_versions_thread, &VersionsThread::failed, this, [this](const QString& message) {
        if (_closed) {
            return;
        }
        _set_busy(false);
        _log(text("flash.versions_failed", {{QStringLiteral("error"), message}}));
    });
    _versions_thread->start();
}

void FlashDialog::_on_versions(const QList<Firmware>& images)
{
    if (_closed) {
        return;
    }
    _set_busy(false);
    if (images.isEmpty()) {
        _log(text("flash.no_versions"));
        return;
    }
    const QString board = _chosen_board();
    for (const Firmware& image : images) {
        _version->addItem(image.label, image.url);
        _version->setItemData(_version->count() - 1, image_file_name(board, image), FILE_NAME_ROLE);
    }
}

void FlashDialog::_download()
{
    if (_busy) {
        return;
    }
    if (_version->currentIndex() < 0) {
        _log(text("flash.no_versions"));
        return;
    }
    const QString url = _chosen_image_url();
    const QString board = _chosen_board();
    const QString folder = private_download_dir();
    if (folder.isEmpty()) {
        _log(text("flash.download_failed", {{QStringLiteral("error"), text("flash.no_private_folder")}}));
        return;
    }
    // A name of our own making (board, date, version), in a folder no other user can reach: nothing
    // in the server's address decides where the file goes.
    const QString dest = QDir(folder).filePath(_version->currentData(FILE_NAME_ROLE).toString());
    _set_busy(true);
    // An earlier image is never flashed after a later attempt, whatever that attempt's outcome.
    _forget_download();
    _log(text("flash.downloading"));
    _download_thread = self_deleting(new DownloadThread(url, dest));
    connect(_download_thread, &DownloadThread::progress, this, &FlashDialog::_on_download_progress);
    connect(_download_thread, &DownloadThread::done, this, [this, board, url](const QString& path) {
        if (_closed) {
            return;
        }
        _set_busy(false);
        _log(text("flash.downloaded", {{QStringLiteral("path"), path}}));
        // The choice may have moved on while the image came; then it is not the one to flash.
        if (board == _chosen_board() && url == _chosen_image_url()) {
            _downloaded = path;
            _downloaded_board = board;
            _downloaded_url = url;
        }
    });
    connect(_download_thread, &DownloadThread::failed, this, [this](const Message& message) {
        if (_closed) {
            return;
        }
        _set_busy(false);
        _download_error = tavelo::tr(message);
        _log(text("flash.download_failed", {{QStringLiteral("error"), _download_error}}));
    });
    _download_thread->start();
}

void FlashDialog::_on_download_progress(qint64 downloaded, qint64 total)
{
    if (_closed || total <= 0) {
        return;
    }
    _log(QStringLiteral("… %1%  (%2 / %3 КБ)")
             .arg(downloaded * 100 / total)
             .arg(downloaded / 1024)
             .arg(total / 1024));
}

void FlashDialog::_browse()
{
    const QString path = QFileDialog::getOpenFileName(this, text("flash.bin"), QDir::currentPath(),
                                                      QStringLiteral("Firmware (*.bin);;*"));
    if (!path.isEmpty()) {
        _bin_path->setText(path);
    }
}

void FlashDialog::_start()
{
    if (!FirmwareFlasher::is_available()) {
        _log(text("flash.no_esptool"));
        return;
    }
    if (_busy) {
        return;
    }
    QString image;
    if (_download_source()) {
        if (_downloaded.isEmpty() || _downloaded_board != _chosen_board() ||
            _downloaded_url != _chosen_image_url()) {
            // A failed or cut download is never flashed; say why again.
            _log(_download_error.isEmpty()
                     ? text("flash.need_download")
                     : text("flash.download_failed", {{QStringLiteral("error"), _download_error}}));
            return;
        }
        image = _downloaded;
    } else {
        image = _bin_path->text().trimmed();
        if (image.isEmpty()) {
            _log(text("flash.no_bin"));
            return;
        }
    }
    _when_port_free([this, image] { _run_flash(image); });
}

void FlashDialog::_run_flash(const QString& image)
{
    _set_busy(true);
    _log(text("flash.running"));
    _flash_thread = self_deleting(
        new FlashThread(_port, _chosen_baud(), image, _address->currentText(), _erase->isChecked()));
    connect(_flash_thread, &FlashThread::line, this, [this](const QString& line) {
        if (!_closed) {
            _log(line);
        }
    });
    connect(_flash_thread, &FlashThread::finished_ok, this, [this] {
        if (_closed) {
            return;
        }
        _set_busy(false);
        _log(text("flash.done"));
    });
    connect(_flash_thread, &FlashThread::failed, this, [this](const Message& message) {
        if (_closed) {
            return;
        }
        _set_busy(false);
        _log(text("flash.failed", {{QStringLiteral("message"), tavelo::tr(message)}}));
    });
    _flash_thread->start();
}

void FlashDialog::reject()
{
    if (_flash_thread && _flash_thread->isRunning()) {
        if (!_confirm_stop()) {
            return;
        }
        _stop_flash();
    }
    _shut_down_threads();
    QDialog::reject();
}

bool FlashDialog::_confirm_stop()
{
    QMessageBox box(QMessageBox::Warning, text("flash.stop_title"), text("flash.stop_question"),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("FlashStopQuestion"));
    QPushButton* stop = box.addButton(text("flash.stop"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(text("flash.keep_flashing"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    // The flashing may have ended while the question was open; then there is nothing to stop.
    return box.clickedButton() == stop;
}

void FlashDialog::_stop_flash()
{
    FlashThread* thread = _flash_thread;
    if (!thread) {
        return;
    }
    disconnect(thread, nullptr, this, nullptr);
    thread->cancel();
    // The thread terminates the tool and waits for it; the tool is given a moment to end.
    if (!thread->wait(THREAD_WAIT_MS)) {
        disconnect(thread, &QThread::finished, thread, &QObject::deleteLater);
        park_thread(thread);
    }
    _flash_thread.clear();
    _set_busy(false);
    _log(text("flash.interrupted"));
}

void FlashDialog::_shut_down_threads()
{
    _closed = true;
    _waiting_for_port = {};
    _release_timer->stop();
    const QList<QPointer<QThread>> steps{_flash_thread.data(), _detect_thread.data(), _versions_thread.data(),
                                         _download_thread.data()};
    for (const QPointer<QThread>& thread : steps) {
        if (!thread) {
            continue;
        }
        // Nothing more from this thread reaches the dialog; it still deletes itself when it ends.
        disconnect(thread, nullptr, this, nullptr);
        if (!thread->isRunning()) {
            continue;
        }
        if (auto* flash = qobject_cast<FlashThread*>(thread.data())) {
            flash->cancel();
        }
        if (!thread->wait(THREAD_WAIT_MS)) {
            disconnect(thread, &QThread::finished, thread, &QObject::deleteLater);
            park_thread(thread);
        }
    }
}

} // namespace tavelo
