#pragma once

#include <QString>
#include <QStringList>

namespace tavelo {

// Qt's own texts (standard dialog buttons, message boxes, file dialogs) follow the interface language
// only when Qt's translation for it is loaded: the application's catalogue does not hold them.

// Where Qt's translation files are looked for, in this order: "translations" beside the executable and
// the executable's own folder (a packaged build ships them there), then Qt's translations folder.
QStringList qt_translation_dirs();

// Installs Qt's translation ("qtbase_<language>") for the interface language in place of the one
// installed before; "en", Qt's own language, needs none and only removes the previous one. Widgets
// that exist are told through the toolkit's language-change event. Returns whether the language's
// texts are now in force (true for "en"; false when no file for it was found, which leaves Qt's English
// texts). Call at start and after every language change; GUI thread only.
bool install_qt_translation(const QString& language);

} // namespace tavelo
