#pragma once

#include "base/message.h"

namespace tavelo {

// A run of the flashing tool that could not start or did not end well: the tool is missing, could
// not be started, crashed, ended with a code other than 0, or (our own tool) reported what failed.
class FlasherError : public MessageError
{
public:
    explicit FlasherError(Message message) : MessageError(std::move(message)) {}
};

} // namespace tavelo
