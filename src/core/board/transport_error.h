#pragma once

#include "base/message.h"

namespace tavelo {

// The board exchange failed without the port failing: a time-out, an unexpected answer, an
// operation aborted on request, or the transport used in the wrong state. The link itself is intact.
class TransportError : public MessageError
{
public:
    explicit TransportError(Message message) : MessageError(std::move(message)) {}
};

// What every read step reports once an abort was requested.
inline const Message ABORTED_MESSAGE{QStringLiteral("board.aborted"), {}};

} // namespace tavelo
