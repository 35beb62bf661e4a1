#include "flash/rom_loader.h"

#include "core/board/serial_port.h"
#include "flash/loader_error.h"

#include <QString>

#include <thread>

namespace tavelo::loader {

namespace {

using namespace std::chrono_literals;

// The classic reset circuit: RTS drives EN (reset), DTR drives GPIO0 (boot mode), both inverted.
constexpr auto RESET_HOLD = 100ms;
constexpr auto BOOT_HOLD = 50ms;
// What the loader needs to settle at a new rate before it listens again.
constexpr auto BAUD_SETTLE = 50ms;
constexpr qsizetype READ_CHUNK = 4096;
constexpr int MD5_HEX_SIZE = 32;
constexpr int MD5_SIZE = 16;

QString hex_text(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

const char* command_name(Command command)
{
    switch (command) {
    case Command::FLASH_BEGIN:
        return "FLASH_BEGIN";
    case Command::FLASH_DATA:
        return "FLASH_DATA";
    case Command::FLASH_END:
        return "FLASH_END";
    case Command::SYNC:
        return "SYNC";
    case Command::READ_REG:
        return "READ_REG";
    case Command::SPI_SET_PARAMS:
        return "SPI_SET_PARAMS";
    case Command::SPI_ATTACH:
        return "SPI_ATTACH";
    case Command::CHANGE_BAUDRATE:
        return "CHANGE_BAUDRATE";
    case Command::FLASH_DEFL_BEGIN:
        return "FLASH_DEFL_BEGIN";
    case Command::FLASH_DEFL_DATA:
        return "FLASH_DEFL_DATA";
    case Command::FLASH_DEFL_END:
        return "FLASH_DEFL_END";
    case Command::SPI_FLASH_MD5:
        return "SPI_FLASH_MD5";
    }
    return "?";
}

RomLoader::RomLoader(SerialPort& port) : _port(port) {}

void RomLoader::_reset_into_loader()
{
    // EN low with GPIO0 released, then EN high while GPIO0 is held low, then GPIO0 released: the
    // chip samples GPIO0 as it leaves reset and starts its serial loader. A port without modem lines
    // refuses the calls; the learner then holds BOOT and presses RESET by hand.
    _port.set_dtr(false);
    _port.set_rts(true);
    std::this_thread::sleep_for(RESET_HOLD);
    _port.set_dtr(true);
    _port.set_rts(false);
    std::this_thread::sleep_for(BOOT_HOLD);
    _port.set_dtr(false);
}

void RomLoader::_discard_input()
{
    _port.reset_input_buffer();
    _decoder.clear();
}

void RomLoader::connect(int attempts, bool reset, const std::function<void()>& on_attempt)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (on_attempt) {
            on_attempt();
        }
        if (reset) {
            _reset_into_loader();
        }
        _discard_input();
        for (int i = 0; i < SYNC_TRIES_PER_ATTEMPT; ++i) {
            if (_try_sync()) {
                return;
            }
        }
    }
    throw LoaderError("flash.err_no_sync", {{QStringLiteral("port"), _port.device()}});
}

bool RomLoader::_try_sync()
{
    try {
        _transact(Command::SYNC, sync_payload(), SYNC_TIMEOUT_MS);
        // The loader answers one SYNC with several responses; the rest are skipped by command as
        // they arrive, since the next request is another command.
        return true;
    } catch (const LoaderTimeout&) {
        return false;
    } catch (const LoaderRefusal&) {
        return false;
    }
}

const ChipFamily& RomLoader::detect_chip()
{
    const quint32 magic = _must(Command::READ_REG, words({CHIP_DETECT_MAGIC_REG}), DEFAULT_TIMEOUT_MS).value;
    _chip = chip_by_magic(magic);
    if (!_chip) {
        throw LoaderError("flash.err_unknown_chip", {{QStringLiteral("code"), hex_text(magic)}});
    }
    return *_chip;
}

QByteArray RomLoader::read_mac()
{
    const quint32 reg = _chip ? _chip->mac_register : 0;
    const quint32 low = _must(Command::READ_REG, words({reg}), DEFAULT_TIMEOUT_MS).value;
    const quint32 high = _must(Command::READ_REG, words({reg + 4}), DEFAULT_TIMEOUT_MS).value;
    QByteArray mac;
    mac.append(char(high >> 8)).append(char(high));
    for (int shift = 24; shift >= 0; shift -= 8) {
        mac.append(char(low >> shift));
    }
    return mac;
}

void RomLoader::attach_flash(quint32 flash_size)
{
    // Default SPI pins; the ROM loader wants a second, zero word.
    _must(Command::SPI_ATTACH, words({0, 0}), DEFAULT_TIMEOUT_MS);
    // id, total size, block size, sector size, page size, status mask.
    _must(Command::SPI_SET_PARAMS, words({0, flash_size, 64 * 1024, FLASH_SECTOR, 256, 0xFFFF}),
          DEFAULT_TIMEOUT_MS);
}

void RomLoader::change_baud(int baud)
{
    // The ROM loader takes the new rate and a zero where a software loader takes the old one.
    _must(Command::CHANGE_BAUDRATE, words({quint32(baud), 0}), DEFAULT_TIMEOUT_MS);
    _port.set_baud_rate(baud);
    std::this_thread::sleep_for(BAUD_SETTLE);
    _discard_input();
}

QByteArray RomLoader::_begin_words(quint32 size, quint32 blocks, quint32 block_size, quint32 offset) const
{
    QByteArray data = words({size, blocks, block_size, offset});
    if (_chip && _chip->begin_has_encrypt) {
        data += words({0}); // not encrypted
    }
    return data;
}

void RomLoader::erase_region(quint32 offset, quint32 size)
{
    const quint32 blocks = (size + ROM_WRITE_BLOCK - 1) / ROM_WRITE_BLOCK;
    _must(Command::FLASH_BEGIN, _begin_words(size, blocks, ROM_WRITE_BLOCK, offset),
          scaled_timeout_ms(ERASE_MS_PER_MB, size));
}

void RomLoader::begin_deflated(quint32 offset, quint32 uncompressed_size, quint32 block_count)
{
    // The ROM loader erases on begin, by whole write blocks of the uncompressed image: its size
    // field is that erase size (a software loader takes the plain image size instead).
    const quint32 erase_size = (uncompressed_size + ROM_WRITE_BLOCK - 1) / ROM_WRITE_BLOCK * ROM_WRITE_BLOCK;
    _must(Command::FLASH_DEFL_BEGIN, _begin_words(erase_size, block_count, ROM_WRITE_BLOCK, offset),
          scaled_timeout_ms(ERASE_MS_PER_MB, erase_size));
}

void RomLoader::write_deflated_block(const QByteArray& block, quint32 sequence, quint32 uncompressed_bytes)
{
    const QByteArray data = words({quint32(block.size()), sequence, 0, 0}) + block;
    const int timeout_ms = scaled_timeout_ms(WRITE_MS_PER_MB, uncompressed_bytes);
    for (int attempt = 1;; ++attempt) {
        try {
            _transact(Command::FLASH_DEFL_DATA, data, timeout_ms, checksum(block));
            return;
        } catch (const LoaderTimeout&) {
            if (attempt == WRITE_BLOCK_ATTEMPTS) {
                throw LoaderError("flash.err_no_answer", {{QStringLiteral("command"), "FLASH_DEFL_DATA"}});
            }
        } catch (const LoaderRefusal& refusal) {
            // A packet damaged on the way fails its checksum or its length; anything else (a flash
            // write error, a broken stream) does not get better by sending it again.
            const bool damaged =
                refusal.error() == ERROR_BAD_CHECKSUM || refusal.error() == ERROR_INVALID_MESSAGE;
            if (!damaged || attempt == WRITE_BLOCK_ATTEMPTS) {
                throw LoaderError("flash.err_refused", {{QStringLiteral("command"), "FLASH_DEFL_DATA"},
                                                        {QStringLiteral("code"), int(refusal.error())}});
            }
        }
        ++_resent_blocks;
        _discard_input();
    }
}

void RomLoader::end_deflated(bool stay)
{
    _must(Command::FLASH_DEFL_END, words({stay ? 1u : 0u}), DEFAULT_TIMEOUT_MS);
}

QByteArray RomLoader::flash_md5(quint32 offset, quint32 size)
{
    const Response response =
        _must(Command::SPI_FLASH_MD5, words({offset, size, 0, 0}), scaled_timeout_ms(MD5_MS_PER_MB, size));
    // The ROM loader sends the digest as 32 hexadecimal characters; a software loader as 16 bytes.
    if (response.data.size() == MD5_HEX_SIZE) {
        return QByteArray::fromHex(response.data);
    }
    if (response.data.size() == MD5_SIZE) {
        return response.data;
    }
    throw LoaderError("flash.err_refused",
                      {{QStringLiteral("command"), "SPI_FLASH_MD5"}, {QStringLiteral("code"), 0}});
}

void RomLoader::hard_reset()
{
    _port.set_rts(true);
    std::this_thread::sleep_for(RESET_HOLD);
    _port.set_rts(false);
}

Response RomLoader::_must(Command command, const QByteArray& data, int timeout_ms, quint32 checksum_value)
{
    try {
        return _transact(command, data, timeout_ms, checksum_value);
    } catch (const LoaderTimeout&) {
        throw LoaderError("flash.err_no_answer", {{QStringLiteral("command"), command_name(command)}});
    } catch (const LoaderRefusal& refusal) {
        throw LoaderError("flash.err_refused", {{QStringLiteral("command"), command_name(command)},
                                                {QStringLiteral("code"), int(refusal.error())}});
    }
}

Response RomLoader::_transact(Command command, const QByteArray& data, int timeout_ms, quint32 checksum_value)
{
    _port.write(slip_encode(request(command, data, checksum_value)));
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (const std::optional<QByteArray> packet = _read_packet(deadline)) {
        const std::optional<Response> response = parse_response(*packet);
        // Late answers to an earlier request (the extra SYNC replies) and noise are skipped.
        if (!response || response->command != quint8(command)) {
            continue;
        }
        if (!response->ok()) {
            throw LoaderRefusal(command_name(command), response->error);
        }
        return *response;
    }
    throw LoaderTimeout(command_name(command));
}

std::optional<QByteArray> RomLoader::_read_packet(Clock::time_point deadline)
{
    for (;;) {
        if (std::optional<QByteArray> packet = _decoder.next_packet()) {
            return packet;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        if (_port.wait_readable(int(left.count()))) {
            _decoder.feed(_port.read(READ_CHUNK));
        }
    }
}

} // namespace tavelo::loader
