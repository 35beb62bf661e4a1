#pragma once

#include "base/message.h"

namespace tavelo::loader {

// A flashing step that failed for a reason the learner can act on: the board did not enter its
// loader, it is another chip than the image's, the port vanished, the loader refused or went
// silent, the written data did not verify. Carries the catalogue key and values the driver shows.
class LoaderError : public MessageError
{
public:
    explicit LoaderError(Message message) : MessageError(std::move(message)) {}
    LoaderError(const char* key, QVariantMap args) : MessageError({QString::fromLatin1(key), std::move(args)})
    {}
};

// The loader did not answer a command in time. Kept apart from LoaderError so that the steps that
// retry (SYNC, data blocks) can tell silence from a refusal.
class LoaderTimeout : public std::runtime_error
{
public:
    explicit LoaderTimeout(const char* command) : std::runtime_error(command), _command(command) {}
    const char* command() const { return _command; }

private:
    const char* _command;
};

// The loader answered with a failed status.
class LoaderRefusal : public std::runtime_error
{
public:
    LoaderRefusal(const char* command, quint8 error)
        : std::runtime_error(command), _command(command), _error(error)
    {}
    const char* command() const { return _command; }
    quint8 error() const { return _error; }

private:
    const char* _command;
    quint8 _error;
};

} // namespace tavelo::loader
