#pragma once

#include "base/message.h"

namespace tavelo {

// The one failure of a browser sign-in, as a message kind with its arguments.
class SsoError : public MessageError
{
public:
    using MessageError::MessageError;
};

} // namespace tavelo
