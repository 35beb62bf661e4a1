#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace tavelo::test {

// A chip's ROM loader on a pseudo-terminal, written from the loader's public protocol description
// and independent of the flasher's own code: SLIP packets, SYNC with its extra replies, READ_REG of
// the chip-detect word and the MAC eFuses, SPI_ATTACH, SPI_SET_PARAMS, CHANGE_BAUDRATE, FLASH_BEGIN
// (erase), FLASH_DEFL_BEGIN/DATA/END inflating into an in-memory NOR flash (a write can only clear
// bits, so a missing erase shows), and SPI_FLASH_MD5 answered as 32 hexadecimal characters. Every
// response ends with the ROM's four status bytes.
//
// It can be told to be another chip, to never sync (a board not in its loader), to lose or damage
// the n-th data packet or lose its reply, to pull the cable after n data packets, to answer every
// SPI_FLASH_MD5 with a digest that is not the flash's (a write that went wrong without a word), and
// to pass bytes at the line rate (10 bits a byte at the current baud rate, following CHANGE_BAUDRATE).
//
// The pseudo-terminal has no modem lines, so the flasher's reset sequence does nothing here: the
// peer is in its loader from the start, and each time the program on the other side closes the port
// the peer starts over at 115200 baud, as a chip reset into its loader would.
class RomLoaderPeer
{
public:
    static constexpr quint32 DEFAULT_FLASH_SIZE = 4 * 1024 * 1024;

    struct Counters
    {
        int syncs = 0;           // SYNC requests answered
        int data_packets = 0;    // FLASH_DEFL_DATA requests seen, damaged and repeated ones included
        int bad_checksums = 0;   // data packets refused for their checksum
        int repeated_blocks = 0; // data packets whose block was already written
        int baud_changes = 0;
        int baud = 115200; // the rate the last CHANGE_BAUDRATE switched to, kept across restarts
        int erases = 0;    // FLASH_BEGIN and FLASH_DEFL_BEGIN requests
        int md5_requests = 0;
        int ends = 0; // FLASH_DEFL_END requests
    };

    // chip: "ESP32", "ESP32-S2", "ESP32-S3" or "ESP32-C3".
    explicit RomLoaderPeer(const QString& chip = QStringLiteral("ESP32"),
                           quint32 flash_size = DEFAULT_FLASH_SIZE);
    ~RomLoaderPeer();
    RomLoaderPeer(const RomLoaderPeer&) = delete;
    RomLoaderPeer& operator=(const RomLoaderPeer&) = delete;

    // Opens the pseudo-terminal and starts answering; false when that failed.
    bool start();
    void stop();
    // The device path the flasher opens.
    QString port() const { return _port; }

    void set_chip(const QString& chip);
    void set_refuse_sync(bool refuse) { _refuse_sync = refuse; }
    void set_line_rate(bool throttle) { _line_rate = throttle; }
    void set_wrong_digest(bool wrong) { _wrong_digest = wrong; }
    // Counted from 1 over the peer's life, over every FLASH_DEFL_DATA request that arrives.
    void corrupt_data_packet(int n) { _corrupt_at = n; }
    void drop_data_packet(int n) { _drop_at = n; }
    void drop_data_reply(int n) { _drop_reply_at = n; }
    // The cable is pulled as the data packet after the n-th arrives: n blocks are written and answered.
    void vanish_after_data_packets(int n) { _vanish_after = n; }

    QByteArray flash() const;
    void fill_flash(char byte);
    Counters counters() const;
    // The MAC address the peer's eFuses hold, as "aa:bb:cc:dd:ee:ff".
    static QString mac_text();

private:
    struct Session;
    void _run();
    void _handle_packet(const QByteArray& packet);
    void _handle_request(quint8 command, const QByteArray& data, quint32 checksum_field);
    // The error code of a FLASH_DEFL_DATA request, 0 when its block was written.
    quint8 _handle_data(const QByteArray& data, quint32 checksum_field);
    quint8 _begin(quint8 command, const QByteArray& data);
    QByteArray _md5(const QByteArray& data);
    quint32 _register(quint32 address) const;
    void _reply(quint8 command, quint32 value, const QByteArray& data = {}, quint8 error = 0);
    void _send(const QByteArray& bytes);
    void _pace(qsizetype bytes, double& line_clock);
    void _restart_session();
    void _pull_cable();

    QString _port;
    int _master = -1;
    int _stop_pipe[2] = {-1, -1};
    std::thread _thread;
    std::atomic<bool> _stopping{false};

    mutable std::mutex _mutex; // the flash, the counters and the chip
    QByteArray _flash;
    quint32 _chip_magic = 0;
    quint32 _mac_register = 0;
    bool _begin_has_encrypt = false;
    Counters _counters;

    std::atomic<bool> _refuse_sync{false};
    std::atomic<bool> _line_rate{false};
    std::atomic<bool> _wrong_digest{false};
    std::atomic<int> _corrupt_at{0};
    std::atomic<int> _drop_at{0};
    std::atomic<int> _drop_reply_at{0};
    std::atomic<int> _vanish_after{0};

    // Per connection, on the peer's thread only.
    std::unique_ptr<Session> _session;
};

} // namespace tavelo::test
