#pragma once

#include <QByteArray>

#include <initializer_list>
#include <optional>

// The ROM loader's packets, as the chip maker documents its serial protocol: a request is direction
// 0x00, the command, the data length (16 bits), a checksum (32 bits, only meaningful for the data
// commands) and the data; a response is direction 0x01, the command, the data length, a 32-bit
// value (READ_REG's result) and the data, whose last bytes are the status. Little-endian throughout.
namespace tavelo::loader {

enum class Command : quint8 {
    FLASH_BEGIN = 0x02,
    FLASH_DATA = 0x03,
    FLASH_END = 0x04,
    SYNC = 0x08,
    READ_REG = 0x0A,
    SPI_SET_PARAMS = 0x0B,
    SPI_ATTACH = 0x0D,
    CHANGE_BAUDRATE = 0x0F,
    FLASH_DEFL_BEGIN = 0x10,
    FLASH_DEFL_DATA = 0x11,
    FLASH_DEFL_END = 0x12,
    SPI_FLASH_MD5 = 0x13,
};

inline constexpr quint8 DIRECTION_REQUEST = 0x00;
inline constexpr quint8 DIRECTION_RESPONSE = 0x01;
inline constexpr int REQUEST_HEADER_SIZE = 8;
inline constexpr int RESPONSE_HEADER_SIZE = 8;
// The ROM loaders of the ESP32 family end every response with four status bytes (status, error,
// two reserved); the software loaders that replace them use two.
inline constexpr int ROM_STATUS_BYTES = 4;
inline constexpr quint8 CHECKSUM_SEED = 0xEF;

// The rate the ROM loader starts at, whatever the host asks for later.
inline constexpr int ROM_BAUD = 115200;
// Bytes of image data per FLASH_DATA / FLASH_DEFL_DATA packet the ROM loader accepts.
inline constexpr quint32 ROM_WRITE_BLOCK = 0x400;
inline constexpr quint32 FLASH_SECTOR = 0x1000;
// The register whose value tells the chips of the family apart.
inline constexpr quint32 CHIP_DETECT_MAGIC_REG = 0x40001000;

// SYNC's data: 0x07 0x07 0x12 0x20, then 32 bytes of 0x55.
QByteArray sync_payload();

// Error codes of a failed status, as the ROM reports them.
inline constexpr quint8 ERROR_INVALID_MESSAGE = 0x05;
inline constexpr quint8 ERROR_FAILED_TO_ACT = 0x06;
inline constexpr quint8 ERROR_BAD_CHECKSUM = 0x07;
inline constexpr quint8 ERROR_FLASH_WRITE = 0x08;
inline constexpr quint8 ERROR_FLASH_READ = 0x09;
inline constexpr quint8 ERROR_DEFLATE = 0x0B;

// Time-outs, in milliseconds, and how they grow with the amount of flash a command touches.
inline constexpr int DEFAULT_TIMEOUT_MS = 3000;
inline constexpr int SYNC_TIMEOUT_MS = 100;
inline constexpr int ERASE_MS_PER_MB = 30000;        // erasing a region (FLASH_BEGIN, DEFL_BEGIN)
inline constexpr int WRITE_MS_PER_MB = 40000;        // inflating and writing a block
inline constexpr int MD5_MS_PER_MB = 8000;           // hashing a region
int scaled_timeout_ms(int ms_per_mb, quint32 bytes); // never below DEFAULT_TIMEOUT_MS

// XOR of the bytes, starting from CHECKSUM_SEED: the checksum field of the data commands.
quint32 checksum(const QByteArray& data);

// Little-endian 32-bit words one after the other: the data of most commands.
QByteArray words(std::initializer_list<quint32> values);
quint32 word_at(const QByteArray& bytes, qsizetype offset);

// A request packet (not yet SLIP-framed).
QByteArray request(Command command, const QByteArray& data, quint32 checksum_value = 0);

struct Response
{
    quint8 command = 0;
    quint32 value = 0;
    QByteArray data; // without the status bytes
    quint8 status = 0;
    quint8 error = 0;

    bool ok() const { return status == 0; }
};

// The response in a packet, or no value when the packet is not one (too short, wrong direction,
// a length field that disagrees with what came).
std::optional<Response> parse_response(const QByteArray& packet, int status_bytes = ROM_STATUS_BYTES);

} // namespace tavelo::loader
