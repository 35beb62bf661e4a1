#pragma once

#include "flash/chip_family.h"
#include "flash/loader_protocol.h"
#include "flash/slip.h"

#include <QByteArray>

#include <chrono>
#include <functional>

namespace tavelo {
class SerialPort;
}

namespace tavelo::loader {

// The chip's ROM loader over an open serial port, one request and its response at a time: entering
// the loader, identifying the chip, preparing its flash, erasing, writing compressed blocks,
// hashing what was written and leaving by a hard reset.
//
// Failures the learner can act on throw LoaderError (no sync, unknown chip, a refusal or silence
// that survived the retries); a port that fails throws SerialPortError, which the caller words
// with what it was doing. Modem lines are optional: a port without them (a pseudo-terminal, a
// board wired without the reset circuit) is used as it is.
class RomLoader
{
public:
    // How often a data block is sent before its failure is final.
    static constexpr int WRITE_BLOCK_ATTEMPTS = 3;
    static constexpr int SYNC_TRIES_PER_ATTEMPT = 5;
    static constexpr int DEFAULT_CONNECT_ATTEMPTS = 7;

    explicit RomLoader(SerialPort& port);

    // Resets the chip into its loader (DTR/RTS) and sends SYNC until it answers, `attempts` times;
    // before each attempt calls on_attempt (the tool prints a dot). With reset false the chip is
    // expected to be in its loader already. Throws LoaderError(flash.err_no_sync).
    void connect(int attempts, bool reset, const std::function<void()>& on_attempt);
    // READ_REG of the chip-detect register. Throws LoaderError(flash.err_unknown_chip).
    const ChipFamily& detect_chip();
    const ChipFamily* chip() const { return _chip; }
    // The factory MAC address from the chip's eFuse words, six bytes.
    QByteArray read_mac();
    // SPI_ATTACH to the default flash pins, then SPI_SET_PARAMS for a flash of that size.
    void attach_flash(quint32 flash_size);
    // CHANGE_BAUDRATE, then the host side follows.
    void change_baud(int baud);
    // FLASH_BEGIN over the region with no data to follow: the ROM erases it.
    void erase_region(quint32 offset, quint32 size);
    // FLASH_DEFL_BEGIN: the ROM erases the region the uncompressed image will cover.
    void begin_deflated(quint32 offset, quint32 uncompressed_size, quint32 block_count);
    // One FLASH_DEFL_DATA block (a piece of one zlib stream), resent on silence or a damaged
    // packet; uncompressed_bytes scales its time-out.
    void write_deflated_block(const QByteArray& block, quint32 sequence, quint32 uncompressed_bytes);
    // FLASH_DEFL_END; with stay true the loader keeps running (the hard reset follows).
    void end_deflated(bool stay);
    // SPI_FLASH_MD5 of a flash region: 16 bytes.
    QByteArray flash_md5(quint32 offset, quint32 size);
    // Resets the chip into its application by RTS.
    void hard_reset();

    // Blocks sent again after silence or a damaged packet, so far.
    int resent_blocks() const { return _resent_blocks; }

private:
    using Clock = std::chrono::steady_clock;

    // One request and its response; throws LoaderTimeout or LoaderRefusal.
    Response _transact(Command command, const QByteArray& data, int timeout_ms, quint32 checksum_value = 0);
    // The same, with silence and refusal turned into LoaderError for the learner.
    Response _must(Command command, const QByteArray& data, int timeout_ms, quint32 checksum_value = 0);
    std::optional<QByteArray> _read_packet(Clock::time_point deadline);
    bool _try_sync();
    void _reset_into_loader();
    void _discard_input();
    QByteArray _begin_words(quint32 size, quint32 blocks, quint32 block_size, quint32 offset) const;

    SerialPort& _port;
    SlipDecoder _decoder;
    const ChipFamily* _chip = nullptr;
    int _resent_blocks = 0;
};

// The name of a command, for messages.
const char* command_name(Command command);

} // namespace tavelo::loader
