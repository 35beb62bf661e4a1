#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// A version list or an image download that failed for a reason other than the transfer itself (the
// HTTP client's HttpError passes through unchanged), or a version list that could not be fetched at
// all. Both derive from std::runtime_error, which is what a caller catches to catch every failure of
// the catalogue.
class FirmwareError : public std::runtime_error
{
public:
    explicit FirmwareError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tavelo
