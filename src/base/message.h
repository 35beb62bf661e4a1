#pragma once

#include "base/i18n.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <stdexcept>
#include <utility>

namespace tavelo {

// What the layers below the interface have to say to a person: a catalogue key naming the kind of
// thing that happened, and the values of its placeholders. The interface words it in the language in
// force when it is shown, so a message made on a worker thread before a language switch still reads
// in the new language; nothing below the interface holds a sentence.
struct Message
{
    QString key;
    QVariantMap args;

    bool is_empty() const { return key.isEmpty(); }
    friend bool operator==(const Message&, const Message&) = default;
};

} // namespace tavelo

// A message may stand as the value of another's placeholder (QVariant::fromValue, or cause_of below):
// a cause inside the failure that quotes it ("the download failed: {error}"), worded in the same
// language (i18n's fill() does the wording).
Q_DECLARE_METATYPE(tavelo::Message)

namespace tavelo {

// The message in the current language. GUI thread only, like every other lookup.
inline QString tr(const Message& message)
{
    return tr(message.key, message.args);
}

// A failure's cause as a message argument: its message when it carries one, else its own text (the
// words of a library, a system error string).
inline QVariant cause_of(const std::exception& error);

// Base of the failures that carry a message for a person. what() is the key with its values, for a
// debugger or a crash report; people are shown tr(message()).
class MessageError : public std::runtime_error
{
public:
    explicit MessageError(Message message)
        : std::runtime_error(debug_text(message).toStdString()), _message(std::move(message))
    {}

    const Message& message() const { return _message; }

private:
    static QString debug_text(const Message& message)
    {
        QString text = message.key;
        for (auto it = message.args.cbegin(); it != message.args.cend(); ++it) {
            const bool nested = it.value().metaType() == QMetaType::fromType<Message>();
            text += u' ' + it.key() + u'=' +
                    (nested ? u'(' + debug_text(it.value().value<Message>()) + u')' : it.value().toString());
        }
        return text;
    }

    Message _message;
};

inline QVariant cause_of(const std::exception& error)
{
    if (const auto* carrying = dynamic_cast<const MessageError*>(&error))
        return QVariant::fromValue(carrying->message());
    return QString::fromUtf8(error.what());
}

// The text of any failure for a person: a MessageError worded in the current language, anything else
// as it describes itself. GUI thread.
inline QString error_text(const std::exception& error)
{
    if (const auto* with_message = dynamic_cast<const MessageError*>(&error))
        return tr(with_message->message());
    return QString::fromUtf8(error.what());
}

} // namespace tavelo
