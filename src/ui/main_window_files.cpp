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
#include <QStringDecoder>
#include <QTimer>

namespace tavelo {

namespace {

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
    if (!_editor_tab) {
        return;
    }
    QString name = QStringLiteral("main.py");
    if (!_current_path.isEmpty()) {
        name = QFileInfo(_current_path).fileName();
    } else if (!_board_file_name.isEmpty()) {
        name = _board_file_name;
    }
    // The marker says that the text differs from what was loaded or saved last.
    const QString marker = is_modified() ? QStringLiteral(" ●") : QString();
    _editor_tab->setText(QStringLiteral("  %1%2  ").arg(name, marker));
}

void MainWindow::_update_title()
{
    if (_current_path.isEmpty()) {
        setWindowTitle(tavelo::tr(QStringLiteral("app.title")));
    } else {
        setWindowTitle(tavelo::tr(QStringLiteral("app.title_file"),
                                  {{QStringLiteral("name"), QFileInfo(_current_path).fileName()}}));
    }
}

bool MainWindow::is_modified() const
{
    return editor->document()->isModified();
}

void MainWindow::_fill_default_prompts()
{
    if (!_prompts.open_path) {
        _prompts.open_path = [this](const QString& title, const QString& filter) {
            return QFileDialog::getOpenFileName(this, title, QString(), filter);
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

void MainWindow::_set_editor_text(const QString& text, const QString& local_path, const QString& tab_name)
{
    editor->setPlainText(text);
    editor->document()->setModified(false);
    _current_path = local_path;
    _board_file_name = local_path.isEmpty() ? tab_name : QString();
    _update_editor_tab();
    if (!local_path.isEmpty()) {
        _update_title();
    }
}

bool MainWindow::_confirm_discard()
{
    if (!is_modified()) {
        return true;
    }
    QString name = QStringLiteral("main.py");
    if (!_current_path.isEmpty()) {
        name = QFileInfo(_current_path).fileName();
    } else if (!_board_file_name.isEmpty()) {
        name = _board_file_name;
    }
    switch (_prompts.save_discard_cancel(
        tavelo::tr(QStringLiteral("msg.unsaved_title")),
        tavelo::tr(QStringLiteral("msg.unsaved_q"), {{QStringLiteral("name"), name}}))) {
    case Prompts::SaveChoice::SAVE:
        return _save_file();
    case Prompts::SaveChoice::DISCARD:
        return true;
    case Prompts::SaveChoice::CANCEL:
        break;
    }
    return false;
}

void MainWindow::_open_file()
{
    if (!_confirm_discard()) {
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
    _set_editor_text(text, QFileInfo(path).absoluteFilePath(), QString());
}

bool MainWindow::open_path(const QString& path)
{
    if (!_confirm_discard()) {
        return false;
    }
    QString error;
    const QString text = read_utf8(path, &error);
    if (!error.isEmpty()) {
        _on_error(tavelo::tr(QStringLiteral("msg.open_failed"), {{QStringLiteral("error"), error}}));
        return false;
    }
    _set_editor_text(text, QFileInfo(path).absoluteFilePath(), QString());
    return true;
}

bool MainWindow::_write_local(const QString& path, const QByteArray& bytes, QString* error)
{
    return write_file_atomically(path, bytes, error);
}

bool MainWindow::_save_file()
{
    QString path = _current_path;
    if (path.isEmpty()) {
        path = _prompts.save_path(tavelo::tr(QStringLiteral("dlg.save_as")), QStringLiteral("untitled.py"),
                                  tavelo::tr(QStringLiteral("dlg.py_filter")));
        if (path.isEmpty()) {
            return false;
        }
        _current_path = QFileInfo(path).absoluteFilePath();
    }
    QString error;
    const QString text = editor->toPlainText();
    if (!_write_local(_current_path, text.toUtf8(), &error)) {
        _on_error(tavelo::tr(QStringLiteral("msg.save_failed"), {{QStringLiteral("error"), error}}));
        return false;
    }
    _board_file_name.clear();
    editor->document()->setModified(false);
    _update_editor_tab();
    _update_title();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!_closing && !_confirm_discard()) {
        event->ignore();
        return;
    }
    _closing = true;
    _settings->sync();
    if (_cloud_panel) {
        _cloud_panel->shutdown();
    }
    if (_updates) {
        _updates->shutdown();
    }
    _session->shutdown(WORKER_STOP_WAIT_MS);
    event->accept();
}

} // namespace tavelo
