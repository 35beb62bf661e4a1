#pragma once

#include "base/message.h"
#include "core/files/traceback_frames.h"

#include <QMetaType>
#include <QString>

namespace tavelo {

// Why a board operation failed, as one value: the kind with its arguments for the interface to word,
// and, when the board itself raised, its whole error output, whose frames lead back into the program.
struct BoardFailure
{
    Message message;
    QString traceback;

    QList<TracebackFrame> frames() const { return parse_traceback(traceback); }
};

// The exception a failed operation's future holds, for callers that chain onFailed.
class BoardOperationError : public MessageError
{
public:
    explicit BoardOperationError(BoardFailure failure)
        : MessageError(failure.message), _failure(std::move(failure))
    {}

    const BoardFailure& failure() const { return _failure; }

private:
    BoardFailure _failure;
};

} // namespace tavelo

Q_DECLARE_METATYPE(tavelo::BoardFailure)
