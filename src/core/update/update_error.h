#pragma once

#include "base/message.h"

namespace tavelo {

// The failure of an update step (check, download, unpacking, staging), as a message kind of the
// "update" group with its arguments.
class UpdateError : public MessageError
{
public:
    using MessageError::MessageError;
    UpdateError(const QString& key, const QVariantMap& args) : MessageError(Message{key, args}) {}
    explicit UpdateError(const QString& key) : MessageError(Message{key, {}}) {}
};

} // namespace tavelo
