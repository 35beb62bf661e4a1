// The flashing tool's lines read for a person: the steps of tavelo-flash and of the chip maker's tool
// worded by catalogue keys, progress as a percentage, everything else left as the tool printed it.
#include "base/i18n.h"
#include "base/message.h"
#include "core/firmware/tool_line.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

// Each case fixes the key and the exact arguments its line yields. Numbers stay as the text the
// tool printed, so the baud rate is the string "921600" and the erase time is the string "2.1".
TEST(ToolLineTest, StepsAreWordedWithWhatTheLineSays)
{
    const struct
    {
        const char* line;
        const char* key;
        // The expected placeholders by name. An empty map means the step has nothing to fill in.
        QVariantMap args;
    } cases[] = {
        {"tavelo-flash v0.2.7", "flash.line_tool", {{"tool", "tavelo-flash"}, {"version", "0.2.7"}}},
        {"esptool.py v4.7.0", "flash.line_tool", {{"tool", "esptool.py"}, {"version", "4.7.0"}}},
        {"Serial port /dev/ttyUSB0", "flash.line_port", {{"port", "/dev/ttyUSB0"}}},
        {"Connecting.......", "flash.line_connecting", {}},
        {"Detecting chip type... ESP32-S3", "flash.line_detecting", {{"chip", "ESP32-S3"}}},
        {"Chip is ESP32-S3 (QFN56) (revision v0.2)",
         "flash.line_chip",
         {{"chip", "ESP32-S3 (QFN56) (revision v0.2)"}}},
        {"MAC: 24:0a:c4:5e:11:7d", "flash.line_mac", {{"value", "24:0a:c4:5e:11:7d"}}},
        {"Changing baud rate to 921600", "flash.line_baud", {{"rate", "921600"}}},
        {"Chip erase completed successfully in 2.1s", "flash.line_erased", {{"seconds", "2.1"}}},
        {"Compressed 150000 bytes to 98765...",
         "flash.line_compressed",
         {{"size", "150000"}, {"compressed", "98765"}}},
        {"Wrote 150000 bytes (98765 compressed) at 0x00001000 in 3.4 seconds (effective 352.9 kbit/s)...",
         "flash.line_wrote",
         {{"size", "150000"}, {"compressed", "98765"}, {"address", "0x00001000"}, {"seconds", "3.4"}}},
        {"Hash of data verified.", "flash.line_verified", {}},
        {"Hard resetting via RTS pin...", "flash.line_reset", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolLine read = read_tool_line(QString::fromLatin1(c.line));
        EXPECT_EQ(read.kind, ToolLine::Kind::STEP);
        EXPECT_EQ(read.message, (Message{QString::fromLatin1(c.key), c.args}));
        // Every worded line fills all its placeholders in both languages.
        for (const char* language : {"ru", "en"}) {
            // set_language switches the process-wide catalogue, so tr below words the message in
            // that language.
            set_language(QString::fromLatin1(language));
            const QString worded = tr(read.message);
            // A leftover '{' means a placeholder the arguments did not fill. Getting the key
            // itself back means the catalogue has no entry for it in this language.
            EXPECT_FALSE(worded.contains(u'{') || worded == read.message.key) << worded.toStdString();
        }
    }
    // The loop leaves the language at "en". It is reset and then set to Russian so that one
    // wording can be checked word for word.
    set_language(DEFAULT_LANGUAGE);
    set_language("ru");
    EXPECT_EQ(tr(read_tool_line("Hash of data verified.").message),
              QStringLiteral("Проверено: записанное совпадает с прошивкой."));
    // The language is global state, so it is put back for the tests that run after this one.
    set_language(DEFAULT_LANGUAGE);
}

// Both progress formats are read: the "(57 %)" form, and the bar form whose "33.7%" comes out as
// 33, with the fraction dropped rather than rounded.
TEST(ToolLineTest, ProgressIsAPercentageOfItsKind)
{
    const struct
    {
        const char* line;
        ToolLine::Kind kind;
        int percent;
    } cases[] = {
        {"Writing at 0x00001000... (0 %)", ToolLine::Kind::WRITE_PROGRESS, 0},
        {"Writing at 0x0002a000... (57 %)", ToolLine::Kind::WRITE_PROGRESS, 57},
        {"Writing at 0x00010000 [=====>           ]  33.7% 81920/243712 bytes...",
         ToolLine::Kind::WRITE_PROGRESS, 33},
        {"Erasing... (75 %)", ToolLine::Kind::ERASE_PROGRESS, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolLine read = read_tool_line(QString::fromLatin1(c.line));
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.percent, c.percent);
        EXPECT_TRUE(read.is_progress());
    }
    // A write-progress line also carries its address as a message argument, kept as written with
    // its leading zeros.
    EXPECT_EQ(read_tool_line("Writing at 0x0002a000... (57 %)").message.args.value("address"), "0x0002a000");
}

// Each line resembles a step or a failure but is not an exact match. Examples are extra text after
// "verified.", a "Warning:" prefix, a failed connect, or a tagged machine line. All of them, like
// the empty line, come back as OTHER with an empty message.
TEST(ToolLineTest, LinesThatOnlyLookLikeAStepStayTheTools)
{
    for (const char* line :
         {"", "A fatal error occurred: Failed to connect to ESP32: No serial data received.",
          "Warning: Chip is ESP32 but the image says otherwise", "Hash of data verified. Twice",
          "Connecting...fail", "#tavelo-flash:error\tflash.err_no_sync\tport=/dev/x"}) {
        SCOPED_TRACE(line);
        const ToolLine read = read_tool_line(QString::fromLatin1(line));
        EXPECT_EQ(read.kind, ToolLine::Kind::OTHER);
        EXPECT_TRUE(read.message.is_empty());
    }
}

} // namespace
} // namespace tavelo
