#pragma once

#include "base/message.h"

#include <QString>
#include <gtest/gtest.h>

#include <exception>
#include <type_traits>

namespace tavelo::test {

// The message of the exception `fn` throws, as the user reads it in the current language, recording a
// failure when it throws nothing or another type.
template <typename Error, typename Fn> QString message_of(Fn&& fn)
{
    try {
        fn();
    } catch (const Error& error) {
        if constexpr (std::is_base_of_v<MessageError, Error>) {
            return tr(error.message());
        } else {
            return QString::fromUtf8(error.what());
        }
    } catch (const std::exception& other) {
        ADD_FAILURE() << "wrong exception type: " << other.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace tavelo::test
