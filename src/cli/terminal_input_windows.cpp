// The Windows half of TerminalInput (see terminal_input_posix.cpp for the POSIX half).
#ifdef _WIN32

#include "cli/terminal_input.h"

#include "cli/cli_error.h"
#include "core/platform/windows_error_text.h"

#include <QLatin1StringView>
#include <QString>

#include <windows.h>

namespace tavelo {

namespace {

constexpr DWORD INPUT_BLOCK_BYTES = 4096;
constexpr DWORD INPUT_RECORDS = 128;
// An anonymous pipe cannot be waited on: this often one on standard input is looked at.
constexpr DWORD PIPE_POLL_MS = 20;

// What a VT terminal sends for the keys without a character, for a console that does not send them
// itself (VT input arrived with Windows 10): the board's line editor knows these.
const char* key_sequence(WORD virtual_key)
{
    switch (virtual_key) {
    case VK_UP:
        return "\x1b[A";
    case VK_DOWN:
        return "\x1b[B";
    case VK_RIGHT:
        return "\x1b[C";
    case VK_LEFT:
        return "\x1b[D";
    case VK_HOME:
        return "\x1b[H";
    case VK_END:
        return "\x1b[F";
    case VK_DELETE:
        return "\x1b[3~";
    default:
        return nullptr;
    }
}

[[noreturn]] void fail(const char* what, DWORD error)
{
    throw CliError(QStringLiteral("%1: %2").arg(QLatin1StringView(what), windows_error_text(error)));
}

} // namespace

struct TerminalInput::State
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // Manual-reset: once set by wake(), every later wait sees it.
    HANDLE woken = nullptr;
    // Standard input is a console, put into raw mode for the session.
    bool console_input = false;
    DWORD saved_input_mode = 0;
    UINT saved_input_code_page = 0;
    // Standard output is a console, switched to UTF-8 and VT sequences for the session.
    bool console_output = false;
    DWORD saved_output_mode = 0;
    UINT saved_output_code_page = 0;
    // A high surrogate read at the end of one batch of keys waits for its other half.
    QString pending;

    void enter_raw_input();
    void enter_vt_output();
    bool is_woken() const { return WaitForSingleObject(woken, 0) == WAIT_OBJECT_0; }
    Status read_console(QByteArray& bytes);
    Status read_pipe(QByteArray& bytes);
    Status read_file(QByteArray& bytes);
};

void TerminalInput::State::enter_raw_input()
{
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved_input_mode)) {
        return;
    }
    // No line editing, no echo, and Ctrl-C a key like any other (for the board) instead of an event;
    // with VT input the console itself sends the arrows' escape sequences.
    const DWORD raw = saved_input_mode & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                           ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT);
    console_input = SetConsoleMode(input, raw | ENABLE_VIRTUAL_TERMINAL_INPUT) || SetConsoleMode(input, raw);
    if (console_input) {
        saved_input_code_page = GetConsoleCP();
        SetConsoleCP(CP_UTF8);
    }
}

void TerminalInput::State::enter_vt_output()
{
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &saved_output_mode)) {
        return;
    }
    console_output = true;
    saved_output_code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    // The board's line editor moves the cursor with VT sequences and ends its lines with CR LF itself,
    // like a raw POSIX terminal. Consoles before Windows 10 know neither flag; they show plain text.
    const DWORD vt = saved_output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    if (!SetConsoleMode(output, vt | DISABLE_NEWLINE_AUTO_RETURN)) {
        SetConsoleMode(output, vt);
    }
}

TerminalInput::Status TerminalInput::State::read_console(QByteArray& bytes)
{
    // Focus and menu records come even in raw mode; a batch of only those is read past.
    for (;;) {
        const HANDLE waits[2] = {woken, input};
        const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) {
            return Status::WOKEN;
        }
        if (which != WAIT_OBJECT_0 + 1) {
            fail("cannot wait for input", GetLastError());
        }
        INPUT_RECORD records[INPUT_RECORDS];
        DWORD count = 0;
        if (!ReadConsoleInputW(input, records, INPUT_RECORDS, &count)) {
            fail("cannot read the console", GetLastError());
        }
        QString text = pending;
        for (DWORD i = 0; i < count; ++i) {
            if (records[i].EventType != KEY_EVENT) {
                continue;
            }
            const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
            const QChar character(char16_t(key.uChar.UnicodeChar));
            if (!key.bKeyDown) {
                // A character typed as Alt + digits arrives with the release of Alt.
                if (key.wVirtualKeyCode == VK_MENU && !character.isNull()) {
                    text += character;
                }
                continue;
            }
            const char* sequence = character.isNull() ? key_sequence(key.wVirtualKeyCode) : nullptr;
            for (WORD repeat = 0; repeat < qMax<WORD>(key.wRepeatCount, 1); ++repeat) {
                if (!character.isNull()) {
                    text += character;
                } else if (sequence) {
                    text += QLatin1StringView(sequence);
                }
            }
        }
        pending.clear();
        if (!text.isEmpty() && text.back().isHighSurrogate()) {
            pending = text.back();
            text.chop(1);
        }
        if (!text.isEmpty()) {
            bytes = text.toUtf8();
            return Status::DATA;
        }
    }
}

TerminalInput::Status TerminalInput::State::read_pipe(QByteArray& bytes)
{
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                return Status::END; // the writer has gone and everything it wrote was read
            }
            fail("cannot read standard input", error);
        }
        if (available > 0) {
            return read_file(bytes);
        }
        if (WaitForSingleObject(woken, PIPE_POLL_MS) == WAIT_OBJECT_0) {
            return Status::WOKEN;
        }
    }
}

TerminalInput::Status TerminalInput::State::read_file(QByteArray& bytes)
{
    bytes.resize(INPUT_BLOCK_BYTES);
    DWORD got = 0;
    if (!ReadFile(input, bytes.data(), DWORD(bytes.size()), &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            got = 0;
        } else {
            fail("cannot read standard input", error);
        }
    }
    bytes.resize(got);
    return got == 0 ? Status::END : Status::DATA;
}

TerminalInput::TerminalInput() : _state(std::make_unique<State>())
{
    _state->woken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!_state->woken) {
        fail("cannot create an event", GetLastError());
    }
    _state->enter_raw_input();
    _state->enter_vt_output();
}

TerminalInput::~TerminalInput()
{
    State& state = *_state;
    if (state.console_output) {
        SetConsoleMode(state.output, state.saved_output_mode);
        SetConsoleOutputCP(state.saved_output_code_page);
    }
    if (state.console_input) {
        // Like TCSAFLUSH on POSIX: keys typed but not sent do not fall into the shell.
        FlushConsoleInputBuffer(state.input);
        SetConsoleMode(state.input, state.saved_input_mode);
        SetConsoleCP(state.saved_input_code_page);
    }
    CloseHandle(state.woken);
}

bool TerminalInput::is_raw() const
{
    return _state->console_input;
}

void TerminalInput::wake()
{
    SetEvent(_state->woken);
}

TerminalInput::Status TerminalInput::read(QByteArray& bytes)
{
    State& state = *_state;
    if (state.is_woken()) {
        return Status::WOKEN;
    }
    if (state.console_input) {
        return state.read_console(bytes);
    }
    if (GetFileType(state.input) == FILE_TYPE_PIPE) {
        return state.read_pipe(bytes);
    }
    // A file, or a device such as NUL: a read never waits long.
    return state.read_file(bytes);
}

} // namespace tavelo

#endif // _WIN32
