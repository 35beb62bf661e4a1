/*
 * Builds the firmware flashing dialog's form and runs its image-side steps: loading the version
 * list for the chosen board, downloading the chosen image into a private folder, and picking a
 * local image file. A single _step field keeps slow work to one at a time: _begin marks the dialog
 * busy, each task's result or failure callback ends in _end_step, and _update_controls recomputes
 * every button from that step and from _start_blocker. Results come back through the callbacks of
 * _tasks; a version list is matched to its load by a counter, and a download to the board and
 * address it was started for. Board, source and local path are written to settings as they change,
 * when settings were given.
 */
#include "ui/dialogs/flash_dialog.h"

#include "base/i18n.h"
#include "base/message.h"
#include "core/firmware/firmware_catalogue.h"
#include "core/firmware/firmware_flasher.h"
#include "core/firmware/firmware_image.h"
#include "core/platform/private_download_dir.h"
#include "core/settings/app_settings.h"
#include "ui/dialogs/flash_log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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
// The offered start addresses; the list is editable, and the one shown is set by _restore_choices
// and later by board or image changes, so this order only fills the list.
constexpr const char* ADDRESSES[] = {"0x1000", "0x0"};
// The list is not editable and starts at its first entry, so that speed is the initial one;
// _chosen_baud turns the chosen text into the number.
constexpr const char* FLASH_BAUDS[] = {"460800", "921600", "230400", "115200"};
// The version list's items hold the image's address as their data and the local file name here.
constexpr int FILE_NAME_ROLE = Qt::UserRole + 1;
constexpr qint64 KIB = 1024;
// How the remembered image source is stored.
constexpr const char* SOURCE_FILE_SETTING = "file";
constexpr const char* SOURCE_DOWNLOAD_SETTING = "download";

// Looks up a translated text by its Latin-1 key, filling in the named values; the dialog's own
// keys all go through here.
QString text(const char* key, const QVariantMap& values = {})
{
    return tavelo::tr(QString::fromLatin1(key), values);
}

} // namespace

FlashDialog::FlashDialog(QString port, ReleaseCallback release_port, AppSettings* settings, QWidget* parent)
    : QDialog(parent), _port(std::move(port)), _release_port(std::move(release_port)), _settings(settings),
      _site(firmware_site())
{
    setWindowTitle(text("flash.title"));
    resize(INITIAL_WIDTH_PX, INITIAL_HEIGHT_PX);
    _build_layout();
    _release_timer = new QTimer(this);
    _release_timer->setSingleShot(true);
    connect(_release_timer, &QTimer::timeout, this, &FlashDialog::_on_release_timeout);
    // Restoring runs before the board and path signals are connected, so setting the remembered
    // board or path neither writes it back to settings nor forgets a download; the source list is
    // already connected in _build_layout, so a remembered file source does run _on_source_changed.
    _restore_choices();
    connect(_board, &QComboBox::currentIndexChanged, this, &FlashDialog::_on_board_changed);
    // An image belongs to the version it was fetched for; choosing another forgets it.
    connect(_version, &QComboBox::currentIndexChanged, this, &FlashDialog::_forget_download);
    connect(_bin_path, &QLineEdit::textChanged, this, &FlashDialog::_on_image_path_changed);
    // Called by hand as well because the default download source fires no change signal; this sets
    // which rows show and the address, but loads no versions while the dialog is not yet visible.
    _on_source_changed();
    // The missing tool is said once in the log here; _update_controls also puts the same text in
    // Start's tool tip.
    if (!FirmwareFlasher::is_available()) {
        _log(tavelo::tr(FirmwareFlasher::tool_missing()));
    }
    _update_controls();
}

FlashDialog::~FlashDialog()
{
    // Destruction goes through the same shutdown as closing, so background steps are dealt with
    // even when the dialog is destroyed without being closed.
    _shut_down();
}

void FlashDialog::_build_layout()
{
    auto* layout = new QVBoxLayout(this);
    _need_disconnect = new QLabel(text("flash.need_disconnect"), this);
    _need_disconnect->setObjectName(QStringLiteral("FlashNeedDisconnect"));
    layout->addWidget(_need_disconnect);

    _form = new QFormLayout;
    layout->addLayout(_form);
    _build_form();

    _log_view = new FlashLog(this);
    // The stretch factor gives the log all the spare height.
    layout->addWidget(_log_view, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _start_button = new QPushButton(text("flash.start"), this);
    _start_button->setObjectName(QStringLiteral("FlashStart"));
    _stop_button = new QPushButton(text("flash.stop"), this);
    _stop_button->setObjectName(QStringLiteral("FlashStop"));
    _close_button = new QPushButton(text("flash.close"), this);
    _close_button->setObjectName(QStringLiteral("FlashClose"));
    buttons->addWidget(_start_button);
    buttons->addWidget(_stop_button);
    buttons->addWidget(_close_button);
    layout->addLayout(buttons);

    // These widgets are made by _build_form above, so the connections must come after it.
    connect(_source, &QComboBox::currentIndexChanged, this, &FlashDialog::_on_source_changed);
    connect(_detect_button, &QPushButton::clicked, this, &FlashDialog::_detect);
    connect(_refresh_button, &QPushButton::clicked, this, &FlashDialog::_load_versions);
    connect(_download_button, &QPushButton::clicked, this, &FlashDialog::_download);
    connect(_browse_button, &QPushButton::clicked, this, &FlashDialog::_browse);
    connect(_start_button, &QPushButton::clicked, this, &FlashDialog::_start);
    connect(_stop_button, &QPushButton::clicked, this, &FlashDialog::_stop_tool);
    // Close goes through reject, like Escape and the window's close button, so every way out takes
    // one path.
    connect(_close_button, &QPushButton::clicked, this, &FlashDialog::reject);
}

void FlashDialog::_build_form()
{
    _port_label = new QLabel(_port.isEmpty() ? text("flash.no_port") : _port, this);
    _port_label->setObjectName(QStringLiteral("FlashPort"));
    _form->addRow(text("flash.port"), _port_label);

    _source = new QComboBox(this);
    _source->setObjectName(QStringLiteral("FlashSource"));
    // The text names the official site; a mirror set through the environment is named instead.
    QString download_label = text("flash.source_download");
    // If the label names the default site's host and _site is a mirror on another host, the
    // mirror's host replaces it; with the default site the text stays as it was.
    download_label.replace(QUrl(QString::fromLatin1(DEFAULT_FIRMWARE_SITE)).host(), QUrl(_site).host());
    // The item data are the SOURCE constants that _download_source compares against.
    _source->addItem(download_label, SOURCE_DOWNLOAD);
    _source->addItem(text("flash.source_file"), SOURCE_FILE);
    _form->addRow(text("flash.source"), _source);

    _board = new QComboBox(this);
    _board->setObjectName(QStringLiteral("FlashBoard"));
    for (const BoardChoice& board : ESP32_BOARDS) {
        // The data is the board id: _chosen_board returns it and settings store it, so a renamed
        // label still restores.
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
    // An empty label puts the check box under the fields instead of beside a caption.
    _form->addRow(QString(), _erase);
}

// Puts a field and its buttons in one widget so the form can hide the whole row with
// setRowVisible; zero margins keep it aligned with plain fields, and the field takes the spare
// width.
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

void FlashDialog::_restore_choices()
{
    // findData gives -1 for a stored board no longer in the list, and there is nothing to look up
    // without settings; the first board then stays chosen.
    const int remembered = _settings ? _board->findData(_settings->flash_board()) : -1;
    if (remembered >= 0) {
        _board->setCurrentIndex(remembered);
    }
    // The default address of whichever board is now current, remembered or first.
    _address->setCurrentText(default_address(_chosen_board()));
    if (_settings) {
        _bin_path->setText(_settings->flash_image());
        // Only a stored file source switches the list; any other stored value leaves the download
        // source, the list's first item.
        if (_settings->flash_source() == QLatin1String(SOURCE_FILE_SETTING)) {
            // This fires _on_source_changed, connected in _build_layout, which shows the file row
            // and follows the image's address.
            _source->setCurrentIndex(_source->findData(SOURCE_FILE));
        }
    }
}

void FlashDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Versions load on the first showing only: until now isVisible was false, so
    // _on_source_changed skipped them; a list already filled is kept.
    if (!_shown_once) {
        _shown_once = true;
        if (_download_source() && _version->count() == 0) {
            _load_versions();
        }
    }
}

void FlashDialog::_begin(Step step)
{
    _step = step;
    _update_controls();
}

void FlashDialog::_end_step()
{
    _step = Step::NONE;
    // Every step ends here, from its result or failure callback, which also takes down the busy or
    // percent display.
    _log_view->hide_progress();
    _update_controls();
    // A board chosen while another step ran gets its versions now.
    if (_download_source() && isVisible() && _versions_board != _chosen_board()) {
        _load_versions();
    }
}

void FlashDialog::_update_controls()
{
    const bool idle = _step == Step::NONE;
    // Asked afresh each time: the tool may have been installed while the dialog was open.
    const bool tool = FirmwareFlasher::is_available();
    const QString blocker = _start_blocker();
    // Start needs no step running and no blocker; the blocker text doubles as its tool tip and is
    // empty exactly when Start is allowed.
    _start_button->setEnabled(idle && blocker.isEmpty());
    _start_button->setToolTip(blocker);
    _detect_button->setEnabled(idle && tool && !_port.isEmpty());
    _download_button->setEnabled(idle && tool);
    // Refresh is not tied to the tool being there, only to no other step running.
    _refresh_button->setEnabled(idle);
    const bool tool_runs = _step == Step::DETECT || _step == Step::FLASH;
    _stop_button->setVisible(tool_runs);
    // Once the tool's stop token is cancelled, Stop stays visible but is disabled, so it cannot be
    // pressed twice.
    _stop_button->setEnabled(tool_runs && !_tool_stop.is_cancelled());
    // Said only while it is still ahead: with no board connected nothing is disconnected.
    _need_disconnect->setVisible(_release_port && !_took_port);
}

QString FlashDialog::_start_blocker() const
{
    // The checks run in order and the first that fails is the answer: tool, port, then the image
    // for the current source.
    if (!FirmwareFlasher::is_available()) {
        return tavelo::tr(FirmwareFlasher::tool_missing());
    }
    if (_port.isEmpty()) {
        return text("flash.no_port");
    }
    if (!_download_source()) {
        return _bin_path->text().trimmed().isEmpty() ? text("flash.no_bin") : QString();
    }
    // Example: an image fetched for board X at address U; after the user picks board Y or another
    // version the stored board or address no longer matches, so Start asks for a new download.
    if (_downloaded.isEmpty() || _downloaded_board != _chosen_board() ||
        _downloaded_url != _chosen_image_url()) {
        // A failed or cut download is never flashed; say why again.
        return _download_error.isEmpty()
                   ? text("flash.need_download")
                   : text("flash.download_failed", {{QStringLiteral("error"), _download_error}});
    }
    return QString();
}

void FlashDialog::_log(const QString& line)
{
    _log_view->add_line(line);
}

int FlashDialog::_chosen_baud() const
{
    return _baud->currentText().toInt();
}

bool FlashDialog::_download_source() const
{
    return _source->currentData().toInt() == SOURCE_DOWNLOAD;
}

QString FlashDialog::_chosen_board() const
{
    return _board->currentData().toString();
}

// The item data set in _on_versions, the image's address from the site listing.
QString FlashDialog::_chosen_image_url() const
{
    return _version->currentData().toString();
}

QString FlashDialog::failure_text(const std::exception_ptr& failure)
{
    // Turns a task's exception into log text: a MessageError's message is translated, and any
    // other standard exception gives its what() text read as UTF-8.
    try {
        std::rethrow_exception(failure);
    } catch (const MessageError& error) {
        return tavelo::tr(error.message());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

void FlashDialog::_on_source_changed()
{
    const bool download = _download_source();
    // Board and version belong to the download source, the path row to the file source; the form
    // hides the whole row widgets.
    _form->setRowVisible(_board_row, download);
    _form->setRowVisible(_version_row, download);
    _form->setRowVisible(_bin_row, !download);
    if (_settings) {
        // Stored as a fixed word, not as the list index, and read back by _restore_choices.
        _settings->set_flash_source(QLatin1String(download ? SOURCE_DOWNLOAD_SETTING : SOURCE_FILE_SETTING));
    }
    // The address is the one of the image about to be flashed.
    if (download) {
        _address->setCurrentText(default_address(_chosen_board()));
    } else {
        _follow_image_address();
    }
    // Only while visible: before the first showing, showEvent loads them instead; a filled list is
    // not reloaded on switching back to download.
    if (download && _version->count() == 0 && isVisible()) {
        _load_versions();
    }
    _update_controls();
}

void FlashDialog::_on_image_path_changed()
{
    if (_settings) {
        // Stored trimmed, the same form _start_blocker and _follow_image_address use.
        _settings->set_flash_image(_bin_path->text().trimmed());
    }
    _follow_image_address();
    _update_controls();
}

void FlashDialog::_follow_image_address()
{
    if (_download_source()) {
        return;
    }
    // Only a regular file's first bytes are read, so this cannot block on a pipe or a device.
    if (const std::optional<QString> chip = image_chip(_bin_path->text().trimmed())) {
        _address->setCurrentText(chip_image_address(*chip));
        // Remembered with the address it set; when no chip can be read from the path, both the
        // address and this stay as they were.
        _address_chip = *chip;
    }
}

void FlashDialog::_on_board_changed()
{
    const QString board = _chosen_board();
    if (_settings) {
        _settings->set_flash_board(board);
    }
    _address->setCurrentText(default_address(board));
    // Clearing also drops the last download's error, so Start's tool tip asks for a fresh download
    // for the new board.
    _forget_download();
    if (!_download_source() || !isVisible()) {
        return;
    }
    if (_step == Step::VERSIONS) {
        // The list being loaded is another board's: its answer is no longer wanted.
        _versions_job.cancel();
        // Reset directly rather than through _end_step, since _load_versions below starts a new
        // step at once; its bump of the load counter makes any late answer from the cancelled job
        // be ignored.
        _step = Step::NONE;
    }
    _load_versions(); // while another step runs, _end_step loads them
}

void FlashDialog::_forget_download()
{
    _downloaded.clear();
    _downloaded_board.clear();
    _downloaded_url.clear();
    _download_error.clear();
    _update_controls();
}

void FlashDialog::_load_versions()
{
    // Nothing happens with no board chosen or while another step runs; in the second case
    // _end_step loads the list once that step ends.
    if (_board->currentIndex() < 0 || _step != Step::NONE) {
        return;
    }
    const QString board = _chosen_board();
    // Clearing fires the version list's index change, so a finished download is forgotten together
    // with the old list.
    _version->clear();
    _versions_board = board;
    _begin(Step::VERSIONS);
    _log(text("flash.versions_loading"));
    // Example: load 3 starts for board A, the board changes and load 4 starts for B; A's answer
    // then arrives with 3, not 4, and is dropped, without an _end_step, because B's load owns the
    // step.
    const quint64 load = ++_versions_load;
    _versions_job = _tasks.run(
        [board, site = _site](const CancelToken& cancel) {
            return list_firmware(board, site, LIST_TIMEOUT_S, cancel.abort_check());
        },
        [this, board, load](const QList<Firmware>& images) {
            if (load == _versions_load) {
                _on_versions(board, images);
            }
        },
        [this, load](std::exception_ptr failure) {
            // A late failure is dropped like a late answer, leaving the current step alone.
            if (load != _versions_load) {
                return;
            }
            _end_step();
            // The failure names what failed already ("Could not get the version list: …").
            _log(failure_text(failure));
        });
}

void FlashDialog::_on_versions(const QString& board, const QList<Firmware>& images)
{
    for (const Firmware& image : images) {
        _version->addItem(image.label, image.url);
        // Each item keeps the image's address as its data and, under FILE_NAME_ROLE, the file name
        // _download saves it under.
        _version->setItemData(_version->count() - 1, image_file_name(board, image), FILE_NAME_ROLE);
    }
    _log(images.isEmpty() ? text("flash.no_versions")
                          : text("flash.versions_found", {{QStringLiteral("count"), images.size()}}));
    _end_step();
}

void FlashDialog::_download()
{
    if (_step != Step::NONE) {
        return;
    }
    // Without a chosen version there is nothing to fetch; the message is the same as for an empty
    // list.
    if (_version->currentIndex() < 0) {
        _log(text("flash.no_versions"));
        return;
    }
    const QString url = _chosen_image_url();
    const QString board = _chosen_board();
    const QString folder = private_download_dir();
    // Without a private folder no step starts at all; the failure is only logged, and any earlier
    // download stays.
    if (folder.isEmpty()) {
        _log(text("flash.download_failed", {{QStringLiteral("error"), text("flash.no_private_folder")}}));
        return;
    }
    // A name of our own making (board, date, version), in a folder no other user can reach: nothing
    // in the server's address decides where the file goes.
    const QString dest = QDir(folder).filePath(_version->currentData(FILE_NAME_ROLE).toString());
    // An earlier image is never flashed after a later attempt, whatever that attempt's outcome.
    _forget_download();
    _begin(Step::DOWNLOAD);
    _log(text("flash.downloading"));
    _log_view->show_busy();
    // Taken here on the dialog's side before the task starts, and copied into the task.
    const TaskGroup::Reporter reporter = _tasks.reporter();
    _tasks.run(
        [this, url, dest, reporter](const CancelToken& cancel) {
            const auto progress = [this, &reporter, &cancel](qint64 done, qint64 total) {
                // Progress goes through the group's reporter together with the step's cancel
                // token, instead of the task calling _on_download_progress directly.
                reporter.post(cancel, [this, done, total] { _on_download_progress(done, total); });
            };
            try {
                download_firmware(url, dest, progress, DOWNLOAD_TIMEOUT_S, cancel.abort_check());
            } catch (const MessageError&) {
                throw;
            } catch (const std::exception& error) {
                throw MessageError(download_failure_message(error));
            }
            return dest;
        },
        [this, board, url](const QString& path) {
            _log(text("flash.downloaded", {{QStringLiteral("path"), path}}));
            // The choice may have moved on while the image came; then it is not the one to flash.
            if (board == _chosen_board() && url == _chosen_image_url()) {
                _downloaded = path;
                _downloaded_board = board;
                _downloaded_url = url;
            }
            _end_step();
        },
        [this](std::exception_ptr failure) {
            // Kept so _start_blocker repeats it in Start's tool tip until a new attempt or a new
            // choice clears it.
            _download_error = failure_text(failure);
            _log(text("flash.download_failed", {{QStringLiteral("error"), _download_error}}));
            _end_step();
        });
}

void FlashDialog::_on_download_progress(qint64 downloaded, qint64 total)
{
    // A total of zero or less gives no percentage to show, and the division below is never by
    // zero.
    if (total <= 0) {
        return;
    }
    // Example: 262144 of 1048576 bytes gives 25 percent, logged as 256 KiB of 1024 KiB; integer
    // division rounds down.
    _log_view->show_percent(int(downloaded * 100 / total));
    _log(text("flash.progress", {{QStringLiteral("percent"), downloaded * 100 / total},
                                 {QStringLiteral("received"), downloaded / KIB},
                                 {QStringLiteral("total"), total / KIB}}));
}

void FlashDialog::_browse()
{
    // Starts in the process's current folder; the filter offers .bin files first and any file
    // second.
    const QString path = QFileDialog::getOpenFileName(this, text("flash.bin"), QDir::currentPath(),
                                                      QStringLiteral("Firmware (*.bin);;*"));
    // A cancelled choice gives an empty path and keeps the field; setting the text runs
    // _on_image_path_changed, which saves the path and follows its chip's address.
    if (!path.isEmpty()) {
        _bin_path->setText(path);
    }
}

} // namespace tavelo
