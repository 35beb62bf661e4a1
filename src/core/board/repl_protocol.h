#pragma once

#include <QByteArray>

#include <limits>
#include <string_view>

// Bytes and time-outs of MicroPython's friendly REPL, raw REPL and raw-paste mode, in one place.
namespace tavelo {

// Control bytes.
inline constexpr char CTRL_A = '\x01'; // enter the raw REPL; in raw-paste, the board grants one more window
inline constexpr char CTRL_B = '\x02'; // leave the raw REPL
inline constexpr char CTRL_C = '\x03'; // interrupt the running program
inline constexpr char CTRL_D = '\x04'; // raw: execute / end of data / end of output; friendly: soft reset
inline constexpr char CTRL_E = '\x05'; // raw: first byte of the raw-paste request; friendly: paste mode

// Texts the board sends.
inline constexpr std::string_view RAW_REPL_BANNER{"raw REPL; CTRL-B to exit\r\n"};
inline constexpr std::string_view SOFT_REBOOT_BANNER{"soft reboot\r\n"};
inline constexpr char RAW_PROMPT = '>';
inline constexpr std::string_view CLASSIC_ACK{"OK"};
inline constexpr std::string_view RAW_PASTE_ACCEPTED{"R\x01", 2};
inline constexpr std::string_view RAW_PASTE_REFUSED{"R\x00", 2};

// Sequences the host sends.
inline constexpr std::string_view INTERRUPT_SEQUENCE{"\r\x03\x03"};  // CR, Ctrl-C, Ctrl-C
inline constexpr std::string_view ENTER_RAW_SEQUENCE{"\r\x01"};      // CR, Ctrl-A
inline constexpr std::string_view EXIT_RAW_SEQUENCE{"\r\x02"};       // CR, Ctrl-B
inline constexpr std::string_view RAW_PASTE_REQUEST{"\x05\x41\x01"}; // Ctrl-E, 'A', Ctrl-A

// Time-outs. Every wait of the transport is an inactivity time-out: it restarts on each byte.
inline constexpr double DEFAULT_READ_TIMEOUT_S = 10.0;
inline constexpr double NO_TIMEOUT_S = std::numeric_limits<double>::infinity(); // wait without limit
inline constexpr int INTERRUPT_SETTLE_MS = 100; // after Ctrl-C, before the board's output is discarded
// Tries of interrupt and Ctrl-A that share the read time-out when entering the raw REPL.
inline constexpr int ENTER_RAW_ATTEMPTS = 3;
// A board whose last byte came this recently when entering gave up is one that keeps printing.
inline constexpr int STILL_PRINTING_MS = 1000;
// The longest stretch a read waits without asking the abort predicate; bytes end a wait at once.
inline constexpr int ABORT_CHECK_INTERVAL_MS = 10;
// How much of the received data a marker time-out message shows.
inline constexpr int TIMEOUT_TAIL_BYTES = 120;

inline QByteArray protocol_bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace tavelo
