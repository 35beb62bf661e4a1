#pragma once

#include "base/message.h"

namespace tavelo {

// An upload refused before anything was written: the board reports less free space than the file
// needs. Nothing on the board has changed and the link is intact.
class BoardSpaceError : public MessageError
{
public:
    explicit BoardSpaceError(Message message) : MessageError(std::move(message)) {}
};

} // namespace tavelo
