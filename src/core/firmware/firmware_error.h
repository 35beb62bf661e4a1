#pragma once

#include "base/message.h"

#include <QString>

namespace tavelo {

// A version list or an image download that failed for a reason other than the transfer itself (the
// HTTP client's HttpError passes through unchanged), or a version list that could not be fetched at
// all. Both derive from std::runtime_error, which is what a caller catches to catch every failure of
// the catalogue.
class FirmwareError : public MessageError
{
public:
    explicit FirmwareError(Message message) : MessageError(std::move(message)) {}
    // A failure already worded (the version list's, which quotes the transfer's words).
    explicit FirmwareError(const QString& text)
        : MessageError({QStringLiteral("flash.catalogue_text"), {{QStringLiteral("message"), text}}})
    {}
};

} // namespace tavelo
