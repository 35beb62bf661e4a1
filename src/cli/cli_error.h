#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// A failure of the console program's own: a local file that cannot be read or written, no board to
// choose, standard output gone. The message is one line, in the system's words where it has them.
class CliError : public std::runtime_error
{
public:
    explicit CliError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tavelo
