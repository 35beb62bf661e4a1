#pragma once

#include "base/message.h"

namespace tavelo {

// Any failure of a cloud call, as a message kind with its arguments (keys of the "cloud" group).
class CloudError : public MessageError
{
public:
    using MessageError::MessageError;
};

// Missing or refused authorisation: no token, or the profile refused.
class AuthError : public CloudError
{
public:
    using CloudError::CloudError;
};

} // namespace tavelo
