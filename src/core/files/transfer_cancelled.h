#pragma once

#include "base/message.h"

namespace tavelo {

// The learner cancelled a transfer between two blocks. An upload leaves the board's old file as it
// was; a download leaves no local file.
class TransferCancelled : public MessageError
{
public:
    TransferCancelled() : MessageError({QStringLiteral("status.cancelled"), {}}) {}
};

} // namespace tavelo
