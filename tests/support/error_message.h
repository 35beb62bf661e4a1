#pragma once

#include "base/message.h"

#include <QString>
#include <gtest/gtest.h>

#include <exception>
#include <type_traits>

namespace tavelo::test {

// The message of the exception `fn` throws, recording a failure when it throws nothing or another type.
// A failure that carries a kind is worded in the current language, as the interface would show it.
template <typename Error, typename Fn> QString message_of(Fn&& fn)
{
    try {
        fn();
    } catch (const Error& error) {
        if constexpr (std::is_base_of_v<MessageError, Error>) {
            return tavelo::tr(error.message());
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
