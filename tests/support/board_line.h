#pragma once

// The host end of the test board's line, spoken to with plain POSIX I/O and no project code in
// between: for the board's own tests and benchmarks, which check the framing byte by byte.
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tavelo::test {

// Only a failing test waits this long; a passing one never comes near it.
constexpr int ANSWER_TIMEOUT_MS = 20000;
inline const std::string RAW_PROMPT = "raw REPL; CTRL-B to exit\r\n>";

inline std::string printable(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The host end of the line, as the code under test would open it.
class Line
{
public:
    explicit Line(const QString& device)
        : _fd(::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (_fd < 0) {
            throw std::runtime_error("cannot open " + device.toStdString() + ": " + std::strerror(errno));
        }
    }
    ~Line() { ::close(_fd); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    int fd() const { return _fd; }

    void write(std::string_view data)
    {
        while (!data.empty()) {
            const ssize_t n = ::write(_fd, data.data(), data.size());
            if (n < 0 && errno == EAGAIN) {
                pollfd pfd{_fd, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
                continue;
            }
            if (n < 0) {
                throw std::runtime_error(std::string("write: ") + std::strerror(errno));
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
    }

    // Everything up to and including `marker`; what follows it stays for the next read.
    std::string read_until(std::string_view marker, int timeout_ms = ANSWER_TIMEOUT_MS)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const size_t at = _pending.find(marker);
            if (at != std::string::npos) {
                std::string head = _pending.substr(0, at + marker.size());
                _pending.erase(0, at + marker.size());
                return head;
            }
            if (!_fill(deadline)) {
                throw std::runtime_error("no \"" + printable(marker) + "\" in time; got \"" +
                                         printable(_pending) + "\"");
            }
        }
    }

    std::string read_exact(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ANSWER_TIMEOUT_MS);
        while (_pending.size() < count) {
            if (!_fill(deadline)) {
                throw std::runtime_error("expected " + std::to_string(count) + " bytes; got \"" +
                                         printable(_pending) + "\"");
            }
        }
        std::string head = _pending.substr(0, count);
        _pending.erase(0, count);
        return head;
    }

    // Stops whatever runs and enters the raw REPL, as the transport does.
    void enter_raw()
    {
        write("\r\x03\x03");
        ::usleep(100 * 1000);
        _drain();
        write("\r\x01");
        read_until(RAW_PROMPT);
    }

    struct Answer
    {
        std::string out;
        std::string err;
    };

    // The classic raw exchange: code, Ctrl-D, "OK", output, 0x04, error, 0x04, ">".
    Answer exec(std::string_view code)
    {
        write(code);
        write("\x04");
        const std::string ok = read_exact(2);
        if (ok != "OK") {
            throw std::runtime_error("expected OK, got \"" + printable(ok) + "\"");
        }
        return follow();
    }

    Answer follow()
    {
        Answer answer;
        answer.out = read_until("\x04");
        answer.out.pop_back();
        answer.err = read_until("\x04");
        answer.err.pop_back();
        read_until(">");
        return answer;
    }

    // Sends code by raw-paste within the board's window and takes the end confirmation; the answer
    // (output, 0x04, error, 0x04, ">") follows. Returns the window increments the board granted.
    int paste(std::string_view code)
    {
        write("\x05"
              "A\x01");
        const std::string header = read_exact(4);
        if (header.substr(0, 2) != "R\x01") {
            throw std::runtime_error("raw-paste refused: " + printable(header));
        }
        const int window = static_cast<unsigned char>(header[2]) | static_cast<unsigned char>(header[3]) << 8;
        int remaining = window;
        int grants = 0;
        while (!code.empty()) {
            if (remaining == 0) {
                if (read_exact(1) != "\x01") {
                    throw std::runtime_error("expected a window increment");
                }
                ++grants;
                remaining = window;
            }
            const size_t n = std::min(code.size(), static_cast<size_t>(remaining));
            write(code.substr(0, n));
            code.remove_prefix(n);
            remaining -= static_cast<int>(n);
        }
        write("\x04");
        for (;;) {
            const std::string byte = read_exact(1);
            if (byte == "\x04") {
                return grants;
            }
            if (byte != "\x01") {
                throw std::runtime_error("expected the end confirmation, got " + printable(byte));
            }
            ++grants;
        }
    }

    // Runs code that must succeed and returns what it printed.
    std::string run(std::string_view code)
    {
        const Answer answer = exec(code);
        if (!answer.err.empty()) {
            throw std::runtime_error("board raised: " + answer.err);
        }
        return answer.out;
    }

private:
    bool _fill(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd pfd{_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(_fd, buf, sizeof buf);
            if (n > 0) {
                _pending.append(buf, static_cast<size_t>(n));
                return true;
            }
            if (n == 0) {
                throw std::runtime_error("the line was hung up");
            }
            if (errno != EAGAIN && errno != EINTR) {
                throw std::runtime_error(std::string("read: ") + std::strerror(errno));
            }
        }
    }

    void _drain()
    {
        char buf[4096];
        while (::read(_fd, buf, sizeof buf) > 0) {
        }
        _pending.clear();
    }

    int _fd;
    std::string _pending;
};

} // namespace tavelo::test
