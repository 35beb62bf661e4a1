#include "flash/slip.h"

namespace tavelo::loader {

QByteArray slip_encode(const QByteArray& packet)
{
    QByteArray framed;
    framed.reserve(packet.size() + packet.size() / 64 + 2);
    framed.append(SLIP_END);
    for (const char byte : packet) {
        if (byte == SLIP_END) {
            framed.append(SLIP_ESC).append(SLIP_ESC_END);
        } else if (byte == SLIP_ESC) {
            framed.append(SLIP_ESC).append(SLIP_ESC_ESC);
        } else {
            framed.append(byte);
        }
    }
    framed.append(SLIP_END);
    return framed;
}

void SlipDecoder::feed(const QByteArray& bytes)
{
    _pending.append(bytes);
}

std::optional<QByteArray> SlipDecoder::next_packet()
{
    qsizetype used = 0;
    std::optional<QByteArray> packet;
    for (; used < _pending.size() && !packet; ++used) {
        const char byte = _pending[used];
        if (!_in_frame) {
            // Everything up to the opening END is noise.
            _in_frame = byte == SLIP_END;
            continue;
        }
        if (byte == SLIP_END) {
            if (_current.isEmpty()) {
                continue; // back-to-back ENDs: the closing one of noise, or an empty frame
            }
            packet = std::exchange(_current, QByteArray());
            _in_frame = false;
            _escaped = false;
        } else if (_escaped) {
            // An escape followed by anything but the two codes is kept as sent, as the loader does.
            _current.append(byte == SLIP_ESC_END ? SLIP_END : byte == SLIP_ESC_ESC ? SLIP_ESC : byte);
            _escaped = false;
        } else if (byte == SLIP_ESC) {
            _escaped = true;
        } else {
            _current.append(byte);
        }
    }
    _pending.remove(0, used);
    return packet;
}

void SlipDecoder::clear()
{
    _pending.clear();
    _current.clear();
    _in_frame = false;
    _escaped = false;
}

} // namespace tavelo::loader
