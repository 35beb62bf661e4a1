#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <functional>

// The interface texts of the application, in Russian and English, looked up by dotted keys
// ("status.line_col") with named placeholders ("{line}"). Plain strings only: no GUI dependency, so the
// settings store can take its default language from here.
//
// Everything here is meant for the GUI thread; background threads hand raw texts to it instead of
// translating themselves.
namespace tavelo {

// The language in force before anyone sets one, the replacement for unknown codes and the table that
// fills in keys a language lacks.
extern const QString DEFAULT_LANGUAGE;

// (code, display name) in the order the settings dialog offers them; each name is in its own language.
extern const QList<QPair<QString, QString>> AVAILABLE_LANGUAGES;

// The text of `key` in the current language with every {name} replaced by values[name] (integers in
// decimal). Without values the text comes back as it stands, braces included. When the text names a
// placeholder that `values` lacks, nothing is replaced at all. A key the catalogue lacks comes back as
// itself. Inside QObject subclasses call it as tavelo::tr, since QObject::tr hides it there.
QString tr(const QString& key, const QVariantMap& values = {});

// Makes `code` the current language (DEFAULT_LANGUAGE when the catalogue does not know it) and calls
// every listener, also when the language has not changed.
void set_language(const QString& code);

QString current_language();

// Listeners are called in the order they were added; one added while a notification runs waits for
// the next one, and one removed while a notification runs is not called after its removal. The
// returned handle removes the listener.
using LanguageListenerId = quint64;
LanguageListenerId on_language_changed(std::function<void()> listener);
void remove_language_listener(LanguageListenerId id);

// The listener lives as long as `context`: it is removed when the object is destroyed, so a widget
// can re-read its texts without outliving its subscription.
void on_language_changed(QObject* context, std::function<void()> listener);

// The (key, template) pairs of one language in catalogue order; empty for an unknown code.
QList<QPair<QString, QString>> catalogue(const QString& language);

} // namespace tavelo
