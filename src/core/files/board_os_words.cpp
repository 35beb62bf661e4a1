/*
 * Turns the board's error lines into words. os_error_number pulls the number out of an OSError
 * line. os_error_words wraps that number in a board.fs_error message with the path, whose reason
 * is the table's key for a known number or board.os_other carrying the raw number.
 */
#include "core/files/board_os_words.h"

#include <QRegularExpression>

namespace tavelo {

namespace {

struct Reason
{
    int number;
    const char* key;
};

// The numbers MicroPython's own error table uses (the same on every port); EPERM and EACCES read
// the same to a learner.
constexpr Reason REASONS[] = {
    {1, "board.os_denied"},     {2, "board.os_not_found"},  {5, "board.os_io"},
    {12, "board.os_no_memory"}, {13, "board.os_denied"},    {17, "board.os_exists"},
    {20, "board.os_not_dir"},   {21, "board.os_is_dir"},    {22, "board.os_invalid"},
    {28, "board.os_no_space"},  {30, "board.os_read_only"}, {36, "board.os_long_name"},
    {39, "board.os_not_empty"},
};

} // namespace

std::optional<int> os_error_number(const QString& error_line)
{
    // Accepts both "OSError: 39" and "OSError: [Errno 2] ENOENT"; a minus sign is kept, and any
    // text after the number is ignored.
    static const QRegularExpression OS_ERROR(QStringLiteral(R"(^OSError: (?:\[Errno )?(-?\d+))"));
    const QRegularExpressionMatch match = OS_ERROR.match(error_line.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toInt();
}

std::optional<Message> os_error_words(const QString& error_line, const QString& path)
{
    const std::optional<int> number = os_error_number(error_line);
    if (!number) {
        return std::nullopt;
    }
    Message reason{QStringLiteral("board.os_other"), {{QStringLiteral("code"), *number}}};
    // Each table number appears once, so the result is the same as stopping at the first match: 13
    // gives board.os_denied with no arguments, and 19 keeps board.os_other with code 19.
    for (const Reason& known : REASONS) {
        if (known.number == *number) {
            reason = {QString::fromLatin1(known.key), {}};
        }
    }
    return Message{QStringLiteral("board.fs_error"),
                   {{QStringLiteral("path"), path}, {QStringLiteral("reason"), QVariant::fromValue(reason)}}};
}

bool is_keyboard_interrupt(const QString& error_line)
{
    return error_line.trimmed().startsWith(QLatin1String("KeyboardInterrupt"));
}

} // namespace tavelo
