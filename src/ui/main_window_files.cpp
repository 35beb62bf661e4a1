// The window's local files (open, save, unsaved changes), its prompts and closing.
#include "ui/main_window.h"
#include "ui/update_controller.h"

#include "base/i18n.h"
#include "core/board/board_session.h"
#include "core/platform/atomic_file.h"
#include "core/settings/app_settings.h"
#include "ui/cloud_files.h"
#include "ui/code_editor.h"
#include "ui/dialogs/package_dialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringDecoder>
#include <QTimer>

#include <utility>

namespace tavelo {

namespace {

// Reads the whole file and decodes it as UTF-8. On success it returns the text and clears error;
// when opening, reading or decoding fails, it returns an empty string and sets error. Callers must
// test error rather than the text, because an empty file is valid empty text.
QString read_utf8(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return {};
    }
    // Stateless, with all bytes decoded in one call, so any invalid sequence, including one cut
    // off at the end, shows up in hasError.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        *error = QStringLiteral("not UTF-8 text");
        return {};
    }
    error->clear();
    return text;
}

} // namespace

void MainWindow::_update_editor_tab()
{
    // Called from saves and opens, which may come before the editor area and its tab label are
    // built.
    if (!_editor_tab) {
        return;
    }
    // A board or cloud file is labelled as such in its tab; a local file or a new program shows
    // just its name.
    QString name = _origin.file_name();
    if (_origin.kind == EditorOrigin::Kind::BOARD) {
        name = tavelo::tr(QStringLiteral("editor.tab_board"), {{QStringLiteral("name"), name}});
    } else if (_origin.kind == EditorOrigin::Kind::CLOUD) {
        name = tavelo::tr(QStringLiteral("editor.tab_cloud"), {{QStringLiteral("name"), name}});
    }
    // The marker says that the text differs from what was loaded or saved last.
    const QString marker = is_modified() ? QStringLiteral(" ●") : QString();
    // The spaces on both sides pad the label inside its tab.
    _editor_tab->setText(QStringLiteral("  %1%2  ").arg(name, marker));
}

void MainWindow::_update_title()
{
    // The plain application title for a program with no origin; otherwise the title names its
    // file.
    if (_origin.kind == EditorOrigin::Kind::NONE) {
        setWindowTitle(tavelo::tr(QStringLiteral("app.title")));
    } else {
        setWindowTitle(
            tavelo::tr(QStringLiteral("app.title_file"), {{QStringLiteral("name"), _origin.file_name()}}));
    }
}

bool MainWindow::is_modified() const
{
    // Follows the document's own flag, which saves and opens clear and any edit sets.
    return editor->document()->isModified();
}

void MainWindow::_fill_default_prompts()
{
    // Each prompt a caller left unset gets the real dialog, parented to this window; members
    // already set are kept as they are.
    if (!_prompts.open_path) {
        _prompts.open_path = [this](const QString& title, const QString& filter) {
            return QFileDialog::getOpenFileName(this, title, QString(), filter);
        };
    }
    if (!_prompts.open_paths) {
        _prompts.open_paths = [this](const QString& title, const QString& filter) {
            return QFileDialog::getOpenFileNames(this, title, QString(), filter);
        };
    }
    if (!_prompts.directory) {
        _prompts.directory = [this](const QString& title) {
            return QFileDialog::getExistingDirectory(this, title);
        };
    }
    if (!_prompts.choice) {
        // Returns the index of the clicked answer within answers. Cancel is not among them, so
        // Cancel, Escape or closing the box gives -1, which _save_as treats as giving up.
        _prompts.choice = [this](const QString& title, const QString& question, const QStringList& answers) {
            QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Cancel, this);
            QList<QAbstractButton*> buttons;
            for (const QString& answer : answers) {
                QPushButton* button = box.addButton(answer, QMessageBox::AcceptRole);
                buttons.append(button);
            }
            // Measured in the theme's bold button font, which a button has only once polished; the
            // default one would otherwise be drawn wider than the room it was given.
            for (QAbstractButton* button : box.buttons()) {
                button->ensurePolished();
                button->setMinimumWidth(button->sizeHint().width());
            }
            box.exec();
            return int(buttons.indexOf(box.clickedButton()));
        };
    }
    if (!_prompts.save_path) {
        _prompts.save_path = [this](const QString& title, const QString& proposed, const QString& filter) {
            return QFileDialog::getSaveFileName(this, title, proposed, filter);
        };
    }
    if (!_prompts.text) {
        _prompts.text = [this](const QString& title, const QString& label,
                               const QString& proposed) -> std::optional<QString> {
            bool ok = false;
            // An empty entry confirmed with OK comes back as an empty string, while a cancel gives
            // nullopt.
            const QString text = QInputDialog::getText(this, title, label, QLineEdit::Normal, proposed, &ok);
            return ok ? std::optional<QString>(text) : std::nullopt;
        };
    }
    if (!_prompts.yes_no) {
        _prompts.yes_no = [this](const QString& title, const QString& question) {
            return QMessageBox::question(this, title, question, QMessageBox::Yes | QMessageBox::No) ==
                   QMessageBox::Yes;
        };
    }
    if (!_prompts.save_discard_cancel) {
        _prompts.save_discard_cancel = [this](const QString& title, const QString& question) {
            const auto answer = QMessageBox::question(
                this, title, question, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                QMessageBox::Save);
            if (answer == QMessageBox::Save) {
                return Prompts::SaveChoice::SAVE;
            }
            return answer == QMessageBox::Discard ? Prompts::SaveChoice::DISCARD
                                                  : Prompts::SaveChoice::CANCEL;
        };
    }
    if (!_prompts.warning) {
        _prompts.warning = [this](const QString& title, const QString& message) {
            QMessageBox::warning(this, title, message);
        };
    }
    if (!_prompts.information) {
        _prompts.information = [this](const QString& title, const QString& message) {
            QMessageBox::information(this, title, message);
        };
    }
    if (!_prompts.open_url) {
        _prompts.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    }
    if (!_prompts.package_name) {
        _prompts.package_name = [this] { return PackageDialog::get_package(this); };
    }
}

void MainWindow::_set_editor_text(const QString& text, const EditorOrigin& origin)
{
    // The origin is set before the tab and title updates because both read it; the modified flag
    // is cleared so the loaded text counts as unsaved-free.
    editor->setPlainText(text);
    editor->document()->setModified(false);
    _origin = origin;
    _update_editor_tab();
    _update_title();
}

bool MainWindow::_confirm_discard(std::function<void()> retry)
{
    // Unmodified text needs no question, and the caller goes on at once.
    if (!is_modified()) {
        return true;
    }
    // Any step already held is replaced by this one.
    if (_save_in_flight) {
        // The text is on its way somewhere: the step waits for the answer, and asks again then if
        // the learner typed on meanwhile.
        _after_save = std::move(retry);
        return false;
    }
    const QString name = _origin.file_name();
    switch (_prompts.save_discard_cancel(
        tavelo::tr(QStringLiteral("msg.unsaved_title")),
        tavelo::tr(QStringLiteral("msg.unsaved_q"), {{QStringLiteral("name"), name}}))) {
    case Prompts::SaveChoice::SAVE: {
        // The held step is handed over before the save starts: a board or cloud save may end within
        // this call (a board already gone fails at once), and its end decides whether the step runs.
        const int started = _async_saves_started;
        _after_save = std::move(retry);
        const bool saved = _save_file();
        if (_async_saves_started == started) {
            _after_save = {}; // saved on this computer (or not at all), here and now
            return saved;
        }
        return false;
    }
    case Prompts::SaveChoice::DISCARD:
        return true;
    case Prompts::SaveChoice::CANCEL:
        break;
    }
    return false;
}

void MainWindow::_begin_async_save()
{
    // Paired with _end_async_save; the counter only grows, so _confirm_discard can compare it
    // across one call.
    _save_in_flight = true;
    ++_async_saves_started;
}

void MainWindow::_end_async_save(bool saved, const QString& failure_question)
{
    _save_in_flight = false;
    // The held step is taken out before it runs, so a step that asks again can hold a new one.
    const std::function<void()> next = std::exchange(_after_save, {});
    // A failed save never loses the text: it stays in the editor, and the learner may keep it on this
    // computer; the held step goes on only once the text is safe.
    if (!saved && !(_prompts.yes_no(tavelo::tr(QStringLiteral("msg.error_title")), failure_question) &&
                    _save_as_local())) {
        // A No, or a local save that was cancelled or failed, drops the held step; the text stays
        // in the editor, still modified.
        return;
    }
    if (next) {
        next();
    }
}

void MainWindow::_open_file()
{
    // When held for a running save, the file dialog opens again once that save succeeds.
    if (!_confirm_discard([this] { _open_file(); })) {
        return;
    }
    const QString path = _prompts.open_path(tavelo::tr(QStringLiteral("dlg.open_file")),
                                            tavelo::tr(QStringLiteral("dlg.py_filter")));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    const QString text = read_utf8(path, &error);
    if (!error.isEmpty()) {
        _on_error(tavelo::tr(QStringLiteral("msg.open_failed"), {{QStringLiteral("error"), error}}));
        return;
    }
    // Stores the absolute path, so later saves do not depend on the current directory.
    _set_editor_text(text, EditorOrigin::local(QFileInfo(path).absoluteFilePath()));
}

bool MainWindow::open_path(const QString& path)
{
    // Also false when the learner cancels or the open is held for a save; a held open then calls
    // open_path again later.
    if (!_confirm_discard([this, path] { open_path(path); })) {
        return false;
    }
    QString error;
    const QString text = read_utf8(path, &error);
    if (!error.isEmpty()) {
        _on_error(tavelo::tr(QStringLiteral("msg.open_failed"), {{QStringLiteral("error"), error}}));
        return false;
    }
    _set_editor_text(text, EditorOrigin::local(QFileInfo(path).absoluteFilePath()));
    return true;
}

bool MainWindow::_write_local(const QString& path, const QByteArray& bytes, QString* error)
{
    Message failure;
    // The write goes through write_file_atomically; its failure Message is translated for the
    // error text.
    if (write_file_atomically(path, bytes, &failure)) {
        return true;
    }
    *error = tavelo::tr(failure);
    return false;
}

bool MainWindow::_save_file()
{
    // Each origin is saved back where it came from: a local save finishes now, while board and
    // cloud saves answer later.
    switch (_origin.kind) {
    case EditorOrigin::Kind::LOCAL:
        return _save_local(_origin.path);
    case EditorOrigin::Kind::CLOUD:
        return _save_to_cloud(_origin);
    case EditorOrigin::Kind::BOARD:
        // Answers later: the editor is marked saved when the board has the text.
        return _save_to_board(_origin.path);
    case EditorOrigin::Kind::NONE:
        break;
    }
    // A program with no origin asks where to go.
    return _save_as();
}

bool MainWindow::_save_as()
{
    // The computer-or-board choice is only offered while a board is connected; otherwise the save
    // goes straight to this computer.
    if (_session->is_connected()) {
        const int where = _prompts.choice(
            tavelo::tr(QStringLiteral("dlg.save_as")), tavelo::tr(QStringLiteral("msg.save_where_q")),
            {tavelo::tr(QStringLiteral("dlg.save_computer")), tavelo::tr(QStringLiteral("dlg.save_board"))});
        if (where < 0) {
            return false;
        }
        // Answer 0 is this computer, answer 1 the board, and a negative answer cancels.
        if (where == 1) {
            return _save_as_board();
        }
    }
    return _save_as_local();
}

bool MainWindow::_save_as_local()
{
    const QString proposed =
        _origin.kind == EditorOrigin::Kind::NONE ? QStringLiteral("untitled.py") : _origin.file_name();
    const QString path = _prompts.save_path(tavelo::tr(QStringLiteral("dlg.save_as")), proposed,
                                            tavelo::tr(QStringLiteral("dlg.py_filter")));
    if (path.isEmpty()) {
        return false;
    }
    // The chosen path is made absolute before it is stored as the origin.
    return _save_local(QFileInfo(path).absoluteFilePath());
}

bool MainWindow::_save_local(const QString& path)
{
    QString error;
    // Written as UTF-8, the encoding read_utf8 expects when the file is opened again.
    if (!_write_local(path, editor->toPlainText().toUtf8(), &error)) {
        _on_error(tavelo::tr(QStringLiteral("msg.save_failed"), {{QStringLiteral("error"), error}}));
        return false;
    }
    // The origin moves only after a successful write, so a failed Save As keeps the old one.
    _origin = EditorOrigin::local(path);
    editor->document()->setModified(false);
    _update_editor_tab();
    _update_title();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing again once the text is safe is posted: the save may answer inside this very call, and
    // a window does not close from within its own close event.
    if (!_closing && !_confirm_discard([this] {
            // The close runs again with _closing set, which skips the guard the second time.
            QTimer::singleShot(0, this, [this] {
                _closing = true;
                close();
            });
        })) {
        event->ignore();
        return;
    }
    _closing = true;
    // When maximized, the normal geometry's size is stored, so the window reopens at its
    // unmaximized size with the maximized flag.
    _settings->set_window_state(isMaximized() ? normalGeometry().size() : size(), isMaximized());
    _settings->sync();
    if (_cloud_panel) {
        _cloud_panel->shutdown();
    }
    if (_updates) {
        _updates->shutdown();
    }
    // The session is shut down last, waiting up to WORKER_STOP_WAIT_MS for its worker to stop.
    _session->shutdown(WORKER_STOP_WAIT_MS);
    event->accept();
}

} // namespace tavelo
