#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// Any failure of a cloud call; the message is a fixed Russian text shown as it is.
class CloudError : public std::runtime_error
{
public:
    explicit CloudError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

// Missing or refused authorisation: no token, or the profile refused.
class AuthError : public CloudError
{
public:
    using CloudError::CloudError;
};

} // namespace tavelo
