#pragma once

#include "base/message.h"

namespace tavelo {

// The board's operating system cannot provide what was asked (the firmware lacks a call such as
// os.statvfs, or the query failed on the board). The link is intact: callers catch this kind to do
// without the missing figure. A lost port is never reported as this kind.
class BoardOsError : public MessageError
{
public:
    explicit BoardOsError(Message message) : MessageError(std::move(message)) {}
};

} // namespace tavelo
