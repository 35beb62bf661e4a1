#pragma once

#include "base/message.h"

#include <QString>

#include <optional>

namespace tavelo {

// How our own flashing tool tells the driver why it failed: besides the lines it prints for people,
// it prints one report line made of a fixed prefix, the failure's catalogue key and its values,
// tab-separated ("#tavelo-flash:error<TAB>flash.err_no_sync<TAB>port=/dev/ttyUSB0"). The driver
// takes that line out of the stream and makes it the run's error, so the interface words it in its
// own language. Values never hold a tab or a line break.
inline constexpr const char* FLASH_REPORT_PREFIX = "#tavelo-flash:error";

// The line for a failure (without its line break).
QString flash_report_line(const Message& message);

// The failure a line reports, or no value when the line is not a report line or names a key the
// driver does not know.
std::optional<Message> parse_flash_report(const QString& line);

// Every key a report line may carry.
const QStringList& flash_report_keys();

} // namespace tavelo
