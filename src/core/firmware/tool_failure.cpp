/*
 * Maps the last lines a flashing tool printed to a translatable Message by testing fixed phrases,
 * ignoring case, in a set order; the first match wins. Port-busy text is tested before
 * port-missing text, and the chip-mismatch pattern before the generic no-answer phrases. Causes
 * tied to the port carry it as the "port" placeholder. tool_exit_failure builds the message for a
 * tool name and an exit code.
 */
#include "core/firmware/tool_failure.h"

#include <QRegularExpression>

namespace tavelo {

namespace {

// A phrase anywhere in the text counts, whatever its case.
bool has(const QString& text, const char* words)
{
    return text.contains(QLatin1String(words), Qt::CaseInsensitive);
}

Message with_port(const char* key, const QString& port)
{
    return {QString::fromLatin1(key), {{QStringLiteral("port"), port}}};
}

} // namespace

std::optional<Message> explain_tool_failure(const QString& last_lines, const QString& port)
{
    // A busy port is also reported as "busy or doesn't exist": the errno decides, so it comes first.
    // Windows says "Access is denied" for a port another program holds.
    if (has(last_lines, "resource busy") || has(last_lines, "errno 16") ||
        has(last_lines, "access is denied")) {
        return with_port("flash.err_port_busy", port);
    }
    if (has(last_lines, "could not open") || has(last_lines, "filenotfounderror")) {
        return with_port("flash.err_port_missing", port);
    }
    // Lazy captures with an optional comma keep the comma out of the first capture: "This chip is
    // ESP32-S3, not ESP32." gives captured(1) "ESP32-S3" (the chip found) and captured(2) "ESP32"
    // (the one expected). The pattern is compiled once, on the first call.
    static const QRegularExpression other_chip(QStringLiteral("This chip is (\\S+?),? not (\\S+?)[.?,]"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch chip = other_chip.match(last_lines);
    if (chip.hasMatch()) {
        return Message{
            QStringLiteral("flash.err_wrong_chip"),
            {{QStringLiteral("expected"), chip.captured(2)}, {QStringLiteral("chip"), chip.captured(1)}}};
    }
    if (has(last_lines, "failed to connect") || has(last_lines, "no serial data received") ||
        has(last_lines, "wrong boot mode")) {
        return with_port("flash.err_no_sync", port);
    }
    if (has(last_lines, "timed out waiting for packet") ||
        has(last_lines, "packet content transfer stopped") || has(last_lines, "serial exception") ||
        has(last_lines, "returned no data") || has(last_lines, "invalid head of packet")) {
        return with_port("flash.err_tool_link", port);
    }
    return std::nullopt;
}

Message tool_exit_failure(const QString& tool, int code)
{
    return {QStringLiteral("flash.tool_exit"),
            {{QStringLiteral("tool"), tool}, {QStringLiteral("code"), code}}};
}

} // namespace tavelo
