#pragma once

#include "base/message.h"

namespace tavelo {

// The failure of an update step (check, download, unpacking, staging), with its message for a person.
class UpdateError : public MessageError
{
public:
    using MessageError::MessageError;
    UpdateError(const char* key, QVariantMap args = {})
        : MessageError(Message{QString::fromLatin1(key), std::move(args)})
    {}
};

} // namespace tavelo
