#pragma once

#include "base/message.h"

#include <QString>
#include <gtest/gtest.h>

#include <exception>
#include <type_traits>

namespace tavelo::test {

// The message of the exception `fn` throws, recording a failure when it throws nothing or another type.
// An error that carries a catalogue message gives that message in the current language.
template <typename Error, typename Fn> QString message_of(Fn&& fn)
{
    try {
        fn();
    } catch (const Error& error) {
        if constexpr (std::is_base_of_v<MessageError, Error>) {
            return tr(error.message());
        }
        return QString::fromUtf8(error.what());
    } catch (const std::exception& other) {
        ADD_FAILURE() << "wrong exception type: " << other.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace tavelo::test
