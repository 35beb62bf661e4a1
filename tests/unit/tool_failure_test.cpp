// What the chip maker's flashing tool prints when it fails, read into our own words.
#include "base/i18n.h"
#include "core/firmware/firmware_image.h"
#include "core/firmware/tool_failure.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

// The port every case passes in. Port-related keys must carry this port back as their "port"
// argument even when the tool's text names another one, such as COM3.
const QString PORT = QStringLiteral("/dev/ttyUSB0");

TEST(ToolFailureTest, TheToolsLastLinesNameTheReason)
{
    const struct
    {
        const char* lines;
        const char* key; // empty: nothing recognised
    } cases[] = {
        {"A fatal error occurred: Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n"
         "([Errno 16] could not open port /dev/ttyUSB0: [Errno 16] Device or resource busy: '/dev/ttyUSB0')",
         "flash.err_port_busy"},
        {"A fatal error occurred: Could not open COM3, the port is busy or doesn't exist.\n"
         "(could not open port 'COM3': PermissionError(13, 'Access is denied.', None, 5))",
         "flash.err_port_busy"},
        {"A fatal error occurred: Could not open /dev/ttyUSB0, the port doesn't exist",
         "flash.err_port_missing"},
        {"Connecting......................................\n"
         "A fatal error occurred: Failed to connect to ESP32: No serial data received.",
         "flash.err_no_sync"},
        {"A fatal error occurred: Failed to connect to ESP32-S3: Wrong boot mode detected (0x13)!",
         "flash.err_no_sync"},
        {"Writing at 0x00010000... (12 %)\nA fatal error occurred: Packet content transfer stopped (received "
         "8 bytes)",
         "flash.err_tool_link"},
        {"A fatal error occurred: Timed out waiting for packet header", "flash.err_tool_link"},
        {"A fatal error occurred: This chip is ESP32-S3 not ESP32. Wrong --chip argument?",
         "flash.err_wrong_chip"},
        {"Hard resetting via RTS pin...", ""},
    };
    // SCOPED_TRACE tags any failure with the tool output under test, because the table entries
    // have no names of their own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::optional<Message> message = explain_tool_failure(QString::fromUtf8(c.lines), PORT);
        // An empty key means the text, like the reset notice, is not a failure the reader
        // recognises, so no message may come back at all.
        if (QByteArray(c.key).isEmpty()) {
            EXPECT_FALSE(message.has_value());
            continue;
        }
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->key, QString::fromLatin1(c.key));
        // The wrong-chip message takes its arguments from the tool's own sentence. In "This chip
        // is ESP32-S3 not ESP32" the first name is the chip found and the second is the one
        // expected. Every other key instead reports the port the caller passed in.
        if (message->key == "flash.err_wrong_chip") {
            EXPECT_EQ(message->args.value("expected").toString(), "ESP32");
            EXPECT_EQ(message->args.value("chip").toString(), "ESP32-S3");
        } else {
            EXPECT_EQ(message->args.value("port").toString(), PORT);
        }
    }
}

// chip_family maps a reported name onto its family. Detail after the family, such as a package
// name or "(beta)", is dropped, and case and separators are normalised, so "esp32s3" and
// "ESP32_C6" both come out in the upper-case hyphenated form.
TEST(ToolFailureTest, ChipNamesOfOneFamilyCompareEqual)
{
    const struct
    {
        const char* reported;
        const char* family;
    } cases[] = {{"ESP32", "ESP32"},       {"ESP32-D0WD-V3", "ESP32"}, {"ESP32-PICO-D4", "ESP32"},
                 {"esp32s3", "ESP32-S3"},  {"ESP32-S3", "ESP32-S3"},   {"ESP32-C3(beta)", "ESP32-C3"},
                 {"ESP32_C6", "ESP32-C6"}, {"ESP32-H2", "ESP32-H2"},   {"ESP8266", "ESP8266"}};
    for (const auto& c : cases) {
        EXPECT_EQ(chip_family(QString::fromLatin1(c.reported)), QString::fromLatin1(c.family)) << c.reported;
    }
}

} // namespace
} // namespace tavelo
