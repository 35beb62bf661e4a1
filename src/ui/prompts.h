#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tavelo {

// Everything the window and its panels would ask a person goes through these, so that a test can
// answer instead; unset members are filled with the real dialogs by the window.
struct Prompts
{
    enum class SaveChoice { SAVE, DISCARD, CANCEL };

    // (title, filter) -> chosen path or empty
    std::function<QString(const QString& title, const QString& filter)> open_path;
    // (title, filter) -> chosen paths (several may be chosen), or none
    std::function<QStringList(const QString& title, const QString& filter)> open_paths;
    // (title) -> chosen folder or empty
    std::function<QString(const QString& title)> directory;
    // (title, question, answers) -> the index of the chosen answer, or -1 when cancelled
    std::function<int(const QString& title, const QString& question, const QStringList& answers)> choice;
    // (title, proposed name, filter) -> chosen path or empty
    std::function<QString(const QString& title, const QString& proposed, const QString& filter)> save_path;
    // (title, label, proposed) -> text, or nullopt when cancelled
    std::function<std::optional<QString>(const QString& title, const QString& label, const QString& proposed)>
        text;
    // (title, question) -> yes?
    std::function<bool(const QString& title, const QString& question)> yes_no;
    // (title, question) -> save / discard / cancel
    std::function<SaveChoice(const QString& title, const QString& question)> save_discard_cancel;
    // (title, message)
    std::function<void(const QString& title, const QString& message)> warning;
    // (title, message): a notice that is not a problem
    std::function<void(const QString& title, const QString& message)> information;
    // nullopt when cancelled
    std::function<std::optional<QString>()> package_name;
    // Opens an address in the default web browser.
    std::function<void(const QUrl& url)> open_url;
    // Replaces the modal flash dialog: (device, the way to free the port, empty when no board is
    // connected) -> whether the port was taken from the board (the window then connects it again).
    std::function<bool(const QString& device, std::function<void()> release_port)> flash;
};

} // namespace tavelo
