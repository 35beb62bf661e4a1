#pragma once

#include <QByteArray>

#include <optional>

namespace tavelo::loader {

// SLIP framing of the ROM loader: every packet travels between two END bytes, with END and ESC
// inside it replaced by ESC followed by ESC_END or ESC_ESC.
inline constexpr char SLIP_END = char(0xC0);
inline constexpr char SLIP_ESC = char(0xDB);
inline constexpr char SLIP_ESC_END = char(0xDC);
inline constexpr char SLIP_ESC_ESC = char(0xDD);

// The packet as it goes on the line, framed.
QByteArray slip_encode(const QByteArray& packet);

// Takes the received bytes in whatever pieces they come and hands out whole packets. Bytes outside
// a frame (the boot messages the chip prints before its loader answers) are dropped.
class SlipDecoder
{
public:
    void feed(const QByteArray& bytes);
    // The next whole packet received, in order, or no value when none is complete yet.
    std::optional<QByteArray> next_packet();
    // Forgets every partial and whole packet held.
    void clear();

private:
    QByteArray _pending; // received, not yet decoded
    bool _in_frame = false;
    bool _escaped = false;
    QByteArray _current;
};

} // namespace tavelo::loader
