/*
 * Emulates a chip's ROM serial loader on the master side of a pseudo-terminal so a flasher can be
 * tested against it. A worker thread started by start() polls the master, decodes SLIP frames byte
 * by byte and hands each packet to _handle_packet, which applies any injected fault and then
 * routes to _handle_request or _handle_data; replies go back through _reply and _send, paced by
 * _pace when line-rate mode is on. Per-connection protocol state lives in Session, owned by that
 * thread and replaced whenever the host closes the port. The flash image, counters and chip
 * identity are shared with the test thread under _mutex.
 */
#include "support/rom_loader_peer.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

namespace tavelo::test {

namespace {

// SLIP framing bytes: END delimits a packet, and ESC followed by ESC_END or ESC_ESC stands for a
// literal END or ESC inside it.
constexpr quint8 END = 0xC0;
constexpr quint8 ESC = 0xDB;
constexpr quint8 ESC_END = 0xDC;
constexpr quint8 ESC_ESC = 0xDD;

// Commands and error codes as the loader's documentation numbers them.
constexpr quint8 FLASH_BEGIN = 0x02;
constexpr quint8 FLASH_END = 0x04;
constexpr quint8 SYNC = 0x08;
constexpr quint8 READ_REG = 0x0A;
constexpr quint8 SPI_SET_PARAMS = 0x0B;
constexpr quint8 SPI_ATTACH = 0x0D;
constexpr quint8 CHANGE_BAUDRATE = 0x0F;
constexpr quint8 FLASH_DEFL_BEGIN = 0x10;
constexpr quint8 FLASH_DEFL_DATA = 0x11;
constexpr quint8 FLASH_DEFL_END = 0x12;
constexpr quint8 SPI_FLASH_MD5 = 0x13;
constexpr quint8 ERR_INVALID = 0x05;
constexpr quint8 ERR_CHECKSUM = 0x07;
constexpr quint8 ERR_FLASH_WRITE = 0x08;
constexpr quint8 ERR_DEFLATE = 0x0B;

constexpr quint32 DETECT_REGISTER = 0x40001000;
constexpr int ROM_BAUD = 115200;
// After a SYNC the loader answers it once and then this many times more.
constexpr int EXTRA_SYNC_REPLIES = 7;
constexpr quint8 MAC[6] = {0x24, 0x0A, 0xC4, 0x5E, 0x11, 0x7D};
// What a chip prints when it comes out of reset into its loader: noise before the first packet.
constexpr char BOOT_TEXT[] =
    "rst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n"
    "waiting for download\r\n";

// Per-chip answers: the word the chip-detect register reads as, the eFuse address holding the low
// MAC word, and whether the begin commands carry a fifth word.
struct PeerChip
{
    const char* name;
    quint32 magic;
    quint32 mac_register;
    bool begin_has_encrypt;
};

constexpr PeerChip CHIPS[] = {
    {"ESP32", 0x00F01D83, 0x3FF5A004, false},
    {"ESP32-S2", 0x000007C6, 0x3F41A044, true},
    {"ESP32-S3", 0x00000009, 0x60007044, true},
    {"ESP32-C3", 0x1B31506F, 0x60008844, true},
};

// Reads the index-th little-endian 32-bit word of data; callers check the size first, since there
// is no bounds check here.
quint32 word(const QByteArray& data, int index)
{
    return qFromLittleEndian<quint32>(data.constData() + 4 * index);
}

// Monotonic seconds as a double, the time base of the line-rate clocks.
double now_s()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Everything one connection learns: sync state, baud rate, pacing clocks, the partial SLIP frame
// and an open inflate stream. A fresh Session is how the peer behaves like a chip just reset into
// its loader.
struct RomLoaderPeer::Session
{
    bool greeted = false;
    bool synced = false;
    int baud = ROM_BAUD;
    // Times, on the now_s() scale, at which the line will have finished carrying the bytes counted
    // so far in each direction.
    double rx_clock = 0;
    double tx_clock = 0;
    // SLIP receiving.
    bool in_frame = false;
    bool escaped = false;
    QByteArray frame;
    // The flash size SPI_SET_PARAMS gave; 0 before.
    quint32 flash_size = 0;
    // A compressed write under way.
    bool inflating = false;
    z_stream inflater{};
    quint32 write_at = 0;
    quint32 write_end = 0;
    quint32 next_sequence = 0;

    // A begin command may leave a zlib stream open; releasing it here keeps a restart or teardown
    // mid-write from leaking it.
    ~Session()
    {
        if (inflating) {
            inflateEnd(&inflater);
        }
    }
};

RomLoaderPeer::RomLoaderPeer(const QString& chip, quint32 flash_size)
    : _flash(qsizetype(flash_size), char(0xFF)), _session(std::make_unique<Session>())
{
    set_chip(chip);
}

RomLoaderPeer::~RomLoaderPeer()
{
    stop();
}

void RomLoaderPeer::set_chip(const QString& chip)
{
    std::lock_guard lock(_mutex);
    for (const PeerChip& known : CHIPS) {
        if (chip == QLatin1String(known.name)) {
            _chip_magic = known.magic;
            _mac_register = known.mac_register;
            _begin_has_encrypt = known.begin_has_encrypt;
            return;
        }
    }
    // The MAC register and begin length remain those of the chip set before, since only the magic
    // is replaced.
    _chip_magic = 0xDEADBEEF; // a chip nobody knows
}

QByteArray RomLoaderPeer::flash() const
{
    std::lock_guard lock(_mutex);
    return _flash;
}

void RomLoaderPeer::fill_flash(char byte)
{
    std::lock_guard lock(_mutex);
    _flash.fill(byte);
}

RomLoaderPeer::Counters RomLoaderPeer::counters() const
{
    std::lock_guard lock(_mutex);
    return _counters;
}

QString RomLoaderPeer::mac_text()
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(MAC), 6).toHex(':'));
}

bool RomLoaderPeer::start()
{
    // posix_openpt, grantpt and unlockpt together make the slave side openable; the slave path
    // becomes the port the flasher opens.
    _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0) {
        return false;
    }
    char name[128];
    if (::ptsname_r(_master, name, sizeof name) != 0) {
        return false;
    }
    _port = QString::fromLocal8Bit(name);
    // The chip's side is raw from the start: no echo, no line discipline.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
    // The stop pipe's read end sits in the thread's poll set so that stop() can wake it without
    // waiting for the poll timeout.
    if (::pipe2(_stop_pipe, O_CLOEXEC) != 0) {
        return false;
    }
    _thread = std::thread([this] { _run(); });
    return true;
}

void RomLoaderPeer::stop()
{
    if (_thread.joinable()) {
        // The flag is set before the wake byte is written, so the loop cannot go back into poll
        // after missing both.
        _stopping = true;
        const char wake = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(_stop_pipe[1], &wake, 1);
        _thread.join();
    }
    // Each descriptor is set to -1 once closed, so a second stop(), as the destructor makes after
    // an explicit one, closes nothing twice.
    for (int& fd : {std::ref(_master), std::ref(_stop_pipe[0]), std::ref(_stop_pipe[1])}) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void RomLoaderPeer::_restart_session()
{
    // The counters keep the rate the finished session ran at: the program closing the port races the
    // test reading them.
    _session = std::make_unique<Session>();
}

// Closing the master hangs up the flasher's side mid-write; _master at -1 also ends the byte loop
// in _run and the thread's main loop.
void RomLoaderPeer::_pull_cable()
{
    ::close(_master);
    _master = -1;
}

void RomLoaderPeer::_run()
{
    char buffer[4096];
    while (!_stopping && _master >= 0) {
        pollfd fds[2] = {{_master, POLLIN, 0}, {_stop_pipe[0], POLLIN, 0}};
        // The 50 ms timeout bounds how long the loop goes without rechecking _stopping and
        // _master.
        if (::poll(fds, 2, 50) <= 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            break;
        }
        const ssize_t got = ::read(_master, buffer, sizeof buffer);
        // Reading the master fails once the slave side has no opener; EAGAIN and EINTR are only
        // retried. The short sleep keeps this loop from spinning while the port stays closed.
        if (got <= 0) {
            // The program on the other side closed the port: the next one finds a fresh loader.
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                _restart_session();
                ::usleep(20000);
            }
            continue;
        }
        _pace(got, _session->rx_clock);
        // The boot text goes out once per session, on the first bytes from the host, ahead of any
        // reply.
        if (!_session->greeted) {
            _session->greeted = true;
            _send(QByteArray(BOOT_TEXT));
        }
        // _master is rechecked per byte because a handled packet may have pulled the cable.
        for (ssize_t i = 0; i < got && _master >= 0; ++i) {
            const quint8 byte = quint8(buffer[i]);
            Session& s = *_session;
            // Bytes before the first END are dropped, so line noise never starts a packet.
            if (!s.in_frame) {
                s.in_frame = byte == END;
            } else if (byte == END) {
                // An END with nothing collected keeps the frame open, so back-to-back END bytes,
                // one closing and one opening, act as one delimiter.
                if (!s.frame.isEmpty()) {
                    _handle_packet(std::exchange(s.frame, QByteArray()));
                    s.in_frame = false;
                }
            } else if (s.escaped) {
                s.frame.append(char(byte == ESC_END ? END : byte == ESC_ESC ? ESC : byte));
                s.escaped = false;
            } else if (byte == ESC) {
                s.escaped = true;
            } else {
                s.frame.append(char(byte));
            }
        }
    }
}

void RomLoaderPeer::_pace(qsizetype bytes, double& line_clock)
{
    if (!_line_rate) {
        return;
    }
    // Each transfer ends 10 bits per byte after the later of now and the previous transfer's end,
    // so idle time is not banked; 100 bytes at 115200 baud add about 8.7 ms.
    line_clock = std::max(line_clock, now_s()) + double(bytes) * 10.0 / _session->baud;
    const double wait = line_clock - now_s();
    if (wait > 0) {
        ::usleep(useconds_t(wait * 1e6));
    }
}

void RomLoaderPeer::_send(const QByteArray& bytes)
{
    _pace(bytes.size(), _session->tx_clock);
    qsizetype done = 0;
    while (done < bytes.size() && _master >= 0) {
        const ssize_t put = ::write(_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (put > 0) {
            done += put;
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
            // A hard write error means the host side is closed; the rest of the reply is dropped.
            return; // nobody on the other side
        }
    }
}

void RomLoaderPeer::_reply(quint8 command, quint32 value, const QByteArray& data, quint8 error)
{
    QByteArray packet(8, Qt::Uninitialized);
    packet[0] = 0x01;
    packet[1] = char(command);
    // The length field covers the data plus the four status bytes: an empty reply gives 4, for 12
    // bytes before framing.
    qToLittleEndian(quint16(data.size() + 4), packet.data() + 2);
    qToLittleEndian(value, packet.data() + 4);
    packet += data;
    // Status bytes: 1 on failure and 0 on success, then the error code and two zero bytes.
    packet.append(char(error == 0 ? 0 : 1)).append(char(error)).append(2, '\0');
    QByteArray framed(1, char(END));
    for (const char byte : packet) {
        if (quint8(byte) == END) {
            framed.append(char(ESC)).append(char(ESC_END));
        } else if (quint8(byte) == ESC) {
            framed.append(char(ESC)).append(char(ESC_ESC));
        } else {
            framed.append(byte);
        }
    }
    framed.append(char(END));
    _send(framed);
}

void RomLoaderPeer::_handle_packet(const QByteArray& packet)
{
    // Requests start with direction byte 0x00; shorter or other packets are ignored without a
    // reply.
    if (packet.size() < 8 || packet[0] != 0x00) {
        return;
    }
    const quint8 command = quint8(packet[1]);
    const quint16 size = qFromLittleEndian<quint16>(packet.constData() + 2);
    const quint32 checksum_field = qFromLittleEndian<quint32>(packet.constData() + 4);
    QByteArray data = packet.mid(8);
    // Every data packet is counted first, so the fault thresholds number all arrivals from 1 over
    // the peer's life, repeats and damaged ones included.
    if (command == FLASH_DEFL_DATA) {
        int seen = 0;
        {
            std::lock_guard lock(_mutex);
            seen = ++_counters.data_packets;
        }
        // Vanishing is checked before dropping or damaging, so with n set, packets 1 to n are
        // handled normally and packet n+1 closes the port.
        if (_vanish_after > 0 && seen > _vanish_after) {
            _pull_cable(); // the next packet after the last one answered never arrives
            return;
        }
        if (seen == _drop_at) {
            return; // lost on the way: the loader never saw it
        }
        if (seen == _corrupt_at && data.size() > 20) {
            // Byte 20 is the fifth byte of the block after the 16-byte header, so the XOR breaks
            // the checksum and the block is refused with ERR_CHECKSUM.
            data[20] = char(data[20] ^ 0x5A); // a damaged byte inside the block
        }
        if (data.size() != size) {
            _reply(command, 0, {}, ERR_INVALID);
            return;
        }
        const quint8 error = _handle_data(data, checksum_field);
        // The block is already written, so when the host resends it, _handle_data takes the repeat
        // path.
        if (seen != _drop_reply_at) { // else handled, but the reply is lost
            _reply(command, 0, {}, error);
        }
        return;
    }
    if (data.size() != size) {
        _reply(command, 0, {}, ERR_INVALID);
        return;
    }
    _handle_request(command, data, checksum_field);
}

void RomLoaderPeer::_handle_request(quint8 command, const QByteArray& data, quint32 checksum_field)
{
    (void)checksum_field; // only the data commands carry one
    Session& s = *_session;
    if (command == SYNC) {
        // SYNC carries four fixed bytes and 32 bytes of 0x55; any other payload or a refusing peer
        // gets no answer, as a board outside its loader would give.
        static const QByteArray expected = QByteArray("\x07\x07\x12\x20", 4) + QByteArray(32, 0x55);
        if (_refuse_sync || data != expected) {
            return; // not in the loader, or not a SYNC it understands: silence
        }
        s.synced = true;
        {
            std::lock_guard lock(_mutex);
            ++_counters.syncs;
        }
        // One reply plus EXTRA_SYNC_REPLIES more, eight in all.
        for (int i = 0; i <= EXTRA_SYNC_REPLIES; ++i) {
            _reply(SYNC, 0);
        }
        return;
    }
    // Until a SYNC succeeds in this session every other command gets silence, not an error.
    if (!s.synced) {
        return; // the loader listens only once the rate is known
    }
    switch (command) {
    case READ_REG:
        _reply(command, data.size() == 4 ? _register(word(data, 0)) : 0, {},
               data.size() == 4 ? 0 : ERR_INVALID);
        return;
    case SPI_ATTACH:
        // The ROM loader takes the pin word and a second word.
        _reply(command, 0, {}, data.size() == 8 ? 0 : ERR_INVALID);
        return;
    case SPI_SET_PARAMS:
        if (data.size() != 24) {
            _reply(command, 0, {}, ERR_INVALID);
            return;
        }
        // The second word is the flash size the host claims; _begin uses it as its bound instead
        // of the emulated size.
        s.flash_size = word(data, 1);
        _reply(command, 0);
        return;
    case CHANGE_BAUDRATE:
        if (data.size() != 8 || word(data, 0) == 0) {
            _reply(command, 0, {}, ERR_INVALID);
            return;
        }
        // The reply is sent and paced before s.baud changes, so it travels at the old rate and
        // later traffic at the new one.
        _reply(command, 0); // still at the old rate
        s.baud = int(word(data, 0));
        {
            std::lock_guard lock(_mutex);
            ++_counters.baud_changes;
            // Counters.baud sits outside Session, so it keeps the last rate after the port closes
            // and the session restarts.
            _counters.baud = s.baud;
        }
        return;
    case FLASH_BEGIN:
    case FLASH_DEFL_BEGIN:
        _reply(command, 0, {}, _begin(command, data));
        return;
    case FLASH_END:
    case FLASH_DEFL_END: {
        std::lock_guard lock(_mutex);
        ++_counters.ends;
    }
        _reply(command, 0, {}, data.size() == 4 ? 0 : ERR_INVALID);
        return;
    case SPI_FLASH_MD5:
        if (data.size() != 16) {
            _reply(command, 0, {}, ERR_INVALID);
            return;
        }
        // An out-of-range request makes _md5 return empty, which is sent as a success reply with
        // no digest.
        _reply(command, 0, _md5(data));
        return;
    default:
        _reply(command, 0, {}, ERR_INVALID);
        return;
    }
}

quint32 RomLoaderPeer::_register(quint32 address) const
{
    std::lock_guard lock(_mutex);
    if (address == DETECT_REGISTER) {
        return _chip_magic;
    }
    // The eFuse words: the low four bytes of the MAC, then the high two (over a CRC byte).
    if (address == _mac_register) {
        // The MAC's bytes 2 to 5, byte 2 in the top eight bits.
        return quint32(MAC[2]) << 24 | quint32(MAC[3]) << 16 | quint32(MAC[4]) << 8 | MAC[5];
    }
    if (address == _mac_register + 4) {
        // Bytes 0 and 1 in the low 16 bits; the upper bits read as 0.
        return quint32(MAC[0]) << 8 | MAC[1];
    }
    return 0;
}

quint8 RomLoaderPeer::_begin(quint8 command, const QByteArray& data)
{
    Session& s = *_session;
    bool encrypt_word = false;
    {
        std::lock_guard lock(_mutex);
        encrypt_word = _begin_has_encrypt;
        // The erase counter rises for every begin, also for ones then refused for their length or
        // range.
        ++_counters.erases;
    }
    // The chips after the ESP32 take a fifth word (encrypted or not); each ROM wants its own length.
    if (data.size() != (encrypt_word ? 20 : 16)) {
        return ERR_INVALID;
    }
    const quint32 size = word(data, 0);
    const quint32 offset = word(data, 3);
    // The write must fit both the size SPI_SET_PARAMS claimed, when given, and the emulated flash,
    // so a claim larger than the flash cannot lead past its end.
    const quint32 limit = s.flash_size != 0 ? s.flash_size : quint32(_flash.size());
    if (quint64(offset) + size > limit || quint64(offset) + size > quint64(_flash.size())) {
        return ERR_FLASH_WRITE;
    }
    {
        std::lock_guard lock(_mutex);
        // Both begin commands erase the range, which for the deflate form is the uncompressed size
        // in word 0.
        _flash.replace(offset, size, QByteArray(size, char(0xFF))); // the ROM erases on begin
    }
    // A new begin abandons any write under way, freeing its inflate stream before a new one is
    // made.
    if (s.inflating) {
        inflateEnd(&s.inflater);
        s.inflating = false;
    }
    if (command == FLASH_DEFL_BEGIN) {
        s.inflater = z_stream{};
        if (inflateInit(&s.inflater) != Z_OK) {
            return ERR_DEFLATE;
        }
        s.inflating = true;
        s.write_at = offset;
        s.write_end = offset + size;
        s.next_sequence = 0;
    }
    return 0;
}

quint8 RomLoaderPeer::_handle_data(const QByteArray& data, quint32 checksum_field)
{
    Session& s = *_session;
    // Header layout: word 0 is the block length and must equal what follows the 16 header bytes,
    // word 1 the sequence number.
    if (!s.synced || !s.inflating || data.size() < 16 || word(data, 0) != quint32(data.size() - 16)) {
        return ERR_INVALID;
    }
    const QByteArray block = data.mid(16);
    // The checksum seeds with 0xEF and XORs each block byte; it is compared with the whole 32-bit
    // field, so its upper bytes must be zero.
    quint8 sum = 0xEF;
    for (const char byte : block) {
        sum ^= quint8(byte);
    }
    if (sum != checksum_field) {
        std::lock_guard lock(_mutex);
        ++_counters.bad_checksums;
        return ERR_CHECKSUM;
    }
    const quint32 sequence = word(data, 1);
    // A block one behind the expected sequence is taken as a resend of the last written one:
    // success without writing it again.
    if (sequence + 1 == s.next_sequence) {
        // The host did not hear the answer and sent the block again: it is written already.
        std::lock_guard lock(_mutex);
        ++_counters.repeated_blocks;
        return 0;
    }
    if (sequence != s.next_sequence) {
        return ERR_INVALID;
    }
    // Output is drained 64 KiB at a time; a full buffer means inflate may hold more, so the loop
    // repeats until a pass leaves room or the stream ends.
    QByteArray out(64 * 1024, Qt::Uninitialized);
    s.inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.constData()));
    s.inflater.avail_in = uInt(block.size());
    int status = Z_OK;
    do {
        s.inflater.next_out = reinterpret_cast<Bytef*>(out.data());
        s.inflater.avail_out = uInt(out.size());
        status = inflate(&s.inflater, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress was possible with this input, which happens when the
        // block ends mid-stream.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            return ERR_DEFLATE;
        }
        const quint32 produced = quint32(out.size()) - s.inflater.avail_out;
        // Output past the begin's size fails the write; passes before the failing one are already
        // in flash.
        if (s.write_at + produced > s.write_end) {
            return ERR_FLASH_WRITE;
        }
        std::lock_guard lock(_mutex);
        // NOR flash: programming only clears bits.
        for (quint32 i = 0; i < produced; ++i) {
            // ANDing with the old byte makes unerased bits stay cleared, so a write over unerased
            // flash leaves a different image and a different digest.
            _flash[s.write_at + i] = char(_flash[s.write_at + i] & out[i]);
        }
        s.write_at += produced;
    } while (status == Z_OK && s.inflater.avail_out == 0);
    // The sequence advances only when the whole block is written, so a failed block may be sent
    // again with the same number.
    ++s.next_sequence;
    return 0;
}

QByteArray RomLoaderPeer::_md5(const QByteArray& data)
{
    const quint32 offset = word(data, 0);
    const quint32 size = word(data, 1);
    std::lock_guard lock(_mutex);
    ++_counters.md5_requests;
    // Computed in 64 bits so offset plus size cannot wrap past the range check.
    if (quint64(offset) + size > quint64(_flash.size())) {
        return {};
    }
    QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(_flash).sliced(offset, size), QCryptographicHash::Md5);
    if (_wrong_digest) {
        digest[0] = char(digest[0] ^ 0x01); // not the digest of what the flash holds
    }
    // The ROM loader answers with the digest in hexadecimal characters.
    return digest.toHex();
}

} // namespace tavelo::test
