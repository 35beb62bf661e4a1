/*
 * Tests the serial-port classification and listing layer. classify maps an optional vendor/product
 * id pair to a likely-board flag and a translatable hint, PortInfo formats ids and labels, and
 * PortManager runs an enumeration provider, fills in classification and orders the result. Each
 * PortManager test passes a lambda as the provider, so the listing is fixed and the test can count
 * how often enumeration runs. Checks on translated text call set_language first, and the language
 * is process-wide state that later tests also see. Extra ports named in an environment variable
 * are read by a static call and appended by a provider like any other port.
 */
#include "base/i18n.h"
#include "core/board/port_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

using tavelo::classify;
using tavelo::PortInfo;
using tavelo::PortManager;

namespace {

// One row of the classify table: the ids fed in, the expected flag, and the expected hint as UTF-8
// text after translation.
struct ClassifyCase
{
    // Absent when enumeration reported no vendor id; every row in the table without a vendor id
    // expects no likely board.
    std::optional<quint16> vid;
    std::optional<quint16> pid;
    bool likely;
    const char* hint;
};

class ClassifyTest : public testing::TestWithParam<ClassifyCase>
{};

TEST_P(ClassifyTest, GivesFlagAndHint)
{
    const ClassifyCase& c = GetParam();
    // The hint is compared through tr rather than directly, so each row checks the text a user
    // would see.
    const auto [likely, hint] = classify(c.vid, c.pid);
    EXPECT_EQ(likely, c.likely);
    // Worded in Russian, the interface's first language.
    tavelo::set_language(QStringLiteral("ru"));
    EXPECT_EQ(tavelo::tr(hint), QString::fromUtf8(c.hint));
}

// Rows cover: no ids; a listed product with no vendor; vendor 0x303A with any product or none;
// exact vendor/product pairs with their own hint; a known bridge vendor with an unlisted or absent
// product, which still counts but gets the generic hint; and listed products under an unlisted
// vendor.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifyTest,
    testing::Values(ClassifyCase{std::nullopt, std::nullopt, false, ""},
                    ClassifyCase{std::nullopt, 0xEA60, false, ""},
                    ClassifyCase{0x303A, 0x1001, true, "ESP32-S2/S3/C3 (нативный USB)"},
                    ClassifyCase{0x303A, 0x0000, true, "ESP32-S2/S3/C3 (нативный USB)"},
                    ClassifyCase{0x303A, std::nullopt, true, "ESP32-S2/S3/C3 (нативный USB)"},
                    ClassifyCase{0x10C4, 0xEA60, true, "Silicon Labs CP2102 (мост UART)"},
                    ClassifyCase{0x10C4, 0xEA70, true, "Silicon Labs CP2102N (мост UART)"},
                    ClassifyCase{0x1A86, 0x7523, true, "WCH CH340 (мост UART)"},
                    ClassifyCase{0x1A86, 0x55D4, true, "WCH CH9102 (мост UART)"},
                    ClassifyCase{0x0403, 0x6001, true, "FTDI FT232 (мост UART)"},
                    ClassifyCase{0x0403, 0x6010, true, "FTDI FT2232 (мост UART)"},
                    ClassifyCase{0x10C4, 0x1234, true, "USB-UART мост"},
                    ClassifyCase{0x10C4, std::nullopt, true, "USB-UART мост"},
                    ClassifyCase{0x0403, 0x6015, true, "USB-UART мост"},
                    // A listed product id under another vendor is not a bridge.
                    ClassifyCase{0x2341, 0xEA60, false, ""}, ClassifyCase{0x2341, 0x0043, false, ""}));

TEST(KnownBridgeVids, AreTheVendorsOfTheBridgeTable)
{
    // The whole set is compared, so adding or dropping a vendor fails this test; 0x303A is not a
    // member even though classify marks it likely.
    EXPECT_EQ(tavelo::KNOWN_BRIDGE_VIDS, (std::set<quint16>{0x10C4, 0x1A86, 0x0403}));
}

// Builds a PortInfo with only the enumerated fields set; is_likely_board and board_hint keep their
// defaults for PortManager to fill.
PortInfo raw_port(const QString& device, std::optional<quint16> vid = std::nullopt,
                  std::optional<quint16> pid = std::nullopt, std::optional<QString> serial = std::nullopt,
                  const QString& description = {})
{
    PortInfo port;
    port.device = device;
    port.vid = vid;
    port.pid = pid;
    port.serial_number = serial;
    port.description = description;
    return port;
}

// Reduces ports to their device names in order, so ordering checks compare plain string lists.
QStringList devices(const QList<PortInfo>& ports)
{
    QStringList names;
    for (const PortInfo& port : ports) {
        names << port.device;
    }
    return names;
}

// Each id prints as four upper-case hex digits, zero padded (0x0403 and 0x0001 give 0403:0001); if
// either id is absent the whole value is a dash.
TEST(PortInfo, VidPidIsUpperCaseHexOrDash)
{
    EXPECT_EQ(raw_port("COM3", 0x10C4, 0xEA60).vid_pid(), "10C4:EA60");
    EXPECT_EQ(raw_port("COM3", 0x0403, 0x0001).vid_pid(), "0403:0001");
    EXPECT_EQ(raw_port("COM3", 0x10C4).vid_pid(), QString::fromUtf8("—"));
    EXPECT_EQ(raw_port("COM3", std::nullopt, 0xEA60).vid_pid(), QString::fromUtf8("—"));
}

TEST(PortInfo, LabelPrefersHintThenDescription)
{
    PortInfo hinted = raw_port("COM3", 0x10C4, 0xEA60, std::nullopt, "CP2102 USB to UART");
    // A hint is a translation key plus named arguments; port.bridge inserts the name before the
    // translated bridge phrase.
    hinted.board_hint = {QStringLiteral("port.bridge"),
                         {{QStringLiteral("name"), QStringLiteral("Silicon Labs CP2102")}}};
    EXPECT_EQ(hinted.label(), QString::fromUtf8("COM3 — Silicon Labs CP2102 (мост UART)"));
    // The hint follows the interface's language.
    tavelo::set_language(QStringLiteral("en"));
    EXPECT_EQ(hinted.label(), QString::fromUtf8("COM3 — Silicon Labs CP2102 (UART bridge)"));
    // Switches back to Russian so the remaining checks and later tests see the same language.
    tavelo::set_language(QStringLiteral("ru"));
    // Without a hint the description follows the dash.
    EXPECT_EQ(raw_port("/dev/ttyS0", std::nullopt, std::nullopt, std::nullopt, "ttyS0").label(),
              QString::fromUtf8("/dev/ttyS0 — ttyS0"));
    // A description of n/a is treated like no description, leaving the device alone.
    EXPECT_EQ(raw_port("/dev/ttyS0", std::nullopt, std::nullopt, std::nullopt, "n/a").label(), "/dev/ttyS0");
    EXPECT_EQ(raw_port("/dev/ttyS0").label(), "/dev/ttyS0");
}

TEST(PortManager, ListsLikelyBoardsFirstThenByPlainTextName)
{
    PortManager manager([] {
        return QList<PortInfo>{raw_port("COM1"), raw_port("COM7", 0x1A86, 0x7523),
                               raw_port("COM4", 0x303A, 0x1001), raw_port("COM10"), raw_port("COM3")};
    });
    // Likely boards first (COM4, COM7), then the rest by plain text, where COM10 sorts before COM3
    // because the character 1 precedes 3; a numeric-aware sort would put COM3 first.
    EXPECT_EQ(devices(manager.list_ports()), (QStringList{"COM4", "COM7", "COM1", "COM10", "COM3"}));
    // Same order as list_ports, with the unlikely ports dropped.
    EXPECT_EQ(devices(manager.likely_boards()), (QStringList{"COM4", "COM7"}));
}

TEST(PortManager, FillsClassificationAndKeepsEnumeratedFields)
{
    PortInfo enumerated = raw_port("/dev/ttyUSB0", 0x10C4, 0xEA60, QString("0001"), "CP2102");
    enumerated.manufacturer = QString("Silicon Labs");
    PortManager manager([&] { return QList<PortInfo>{enumerated}; });

    // The expected value is the enumerated port plus only the two classification fields, so
    // comparing whole PortInfo values proves device, ids, serial, description and manufacturer
    // pass through unchanged.
    PortInfo expected = enumerated;
    expected.is_likely_board = true;
    expected.board_hint = {QStringLiteral("port.bridge"),
                           {{QStringLiteral("name"), QStringLiteral("Silicon Labs CP2102")}}};
    EXPECT_EQ(manager.list_ports(), QList<PortInfo>{expected});
}

TEST(PortManager, EnumeratesAfreshOnEveryCall)
{
    int calls = 0;
    PortManager manager([&] {
        ++calls;
        // The provider answers differently on its first call, so a cached result would show up as
        // a second list of size one.
        return calls == 1 ? QList<PortInfo>{raw_port("COM1")} : QList<PortInfo>{};
    });
    EXPECT_EQ(manager.list_ports().size(), 1);
    EXPECT_TRUE(manager.list_ports().isEmpty());
    EXPECT_EQ(calls, 2);
}

TEST(PortManager, FindsBySerialNumberButNeverAnAbsentOrEmptyOne)
{
    PortManager manager([] {
        // COM9 has an empty serial and COM2 none; COM5 and COM6 share A1.
        return QList<PortInfo>{raw_port("COM9", 0x10C4, 0xEA60, QString()), raw_port("COM2"),
                               raw_port("COM5", 0x303A, 0x1001, QString("A1")),
                               raw_port("COM6", 0x1A86, 0x7523, QString("A1"))};
    });
    const std::optional<PortInfo> found = manager.find_by_serial_number("A1");
    ASSERT_TRUE(found.has_value());
    // COM5 comes first both in the provider's order and in sorted order, so this does not tell
    // which order is searched.
    EXPECT_EQ(found->device, "COM5");
    EXPECT_FALSE(manager.find_by_serial_number("B2").has_value());
    // An empty query finds nothing even though COM9's serial is empty.
    EXPECT_FALSE(manager.find_by_serial_number("").has_value());
}

TEST(PortManager, WithoutEnumerationEveryQueryFails)
{
    // An empty std::function as provider: every query is expected to throw std::runtime_error
    // instead of returning an empty list.
    PortManager manager{PortManager::EnumerationProvider{}};
    EXPECT_THROW(manager.list_ports(), std::runtime_error);
    EXPECT_THROW(manager.likely_boards(), std::runtime_error);
    EXPECT_THROW(manager.find_by_serial_number("A1"), std::runtime_error);
}

TEST(PortManager, DefaultsToThePlatformEnumeration)
{
    // Whatever ports the machine has, the default manager can enumerate them; every entry is
    // named by its device path, the name SerialPort opens.
    QList<PortInfo> ports;
    // The default constructor uses the platform enumeration; the loop then requires absolute
    // paths, so this test assumes devices named like /dev/ttyS0 rather than COM-style names.
    ASSERT_NO_THROW(ports = PortManager().list_ports());
    for (const PortInfo& port : ports) {
        EXPECT_TRUE(port.device.startsWith('/')) << port.device.toStdString();
    }
}

} // namespace

TEST(PortManager, ExtraPortsFromTheEnvironmentAreBoardsAfterTheEnumeratedOnes)
{
    // The variable named by EXTRA_PORTS_ENV holds paths joined by the platform list separator;
    // extra_ports keeps only paths that exist, so the missing one is dropped.
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("pty-board"));
    // Creating the file makes the path exist; the temporary QFile closes it at once.
    QFile(present).open(QIODevice::WriteOnly);
    const QString missing = dir.filePath(QStringLiteral("gone"));
    qputenv(PortManager::EXTRA_PORTS_ENV, (missing + QDir::listSeparator() + present).toLocal8Bit());
    const QList<PortInfo> extra = PortManager::extra_ports();
    // Unset right after reading so the variable does not reach other tests.
    qunsetenv(PortManager::EXTRA_PORTS_ENV);
    ASSERT_EQ(extra.size(), 1);
    EXPECT_EQ(extra.front().device, present);

    // Through a provider, as the window and the console program see them.
    const PortManager manager([&] {
        QList<PortInfo> ports = {raw_port("/dev/ttyS0"), raw_port("/dev/ttyUSB1", 0x1A86, 0x7523)};
        ports.append(extra);
        return ports;
    });
    const QList<PortInfo> listed = manager.list_ports();
    ASSERT_EQ(listed.size(), 3);
    // Extra ports count as likely boards: here the bridge comes first, then the extra port, then
    // the unlikely serial port.
    EXPECT_EQ(listed.at(0).device, QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(listed.at(1).device, present);
    EXPECT_TRUE(listed.at(1).is_likely_board);
    // An extra port has no ids or description; its label uses a fixed Russian phrase instead.
    EXPECT_EQ(listed.at(1).label(), present + QStringLiteral(" — дополнительный порт"));
    EXPECT_EQ(listed.at(2).device, QStringLiteral("/dev/ttyS0"));
    // Two likely boards: the bridge and the extra port.
    EXPECT_EQ(manager.likely_boards().size(), 2);
}
