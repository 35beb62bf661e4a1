#pragma once

#include "base/message.h"

#include <QString>
#include <gtest/gtest.h>

#include <exception>
#include <type_traits>

namespace tavelo::test {

// The message of the exception `fn` throws, recording a failure when it throws nothing or another type:
// for an error that carries a message, its wording in the current language, as a person sees it.
template <typename Error, typename Fn> QString message_of(Fn&& fn)
{
    try {
        fn();
    } catch (const Error& error) {
        if constexpr (std::is_base_of_v<MessageError, Error>) {
            return tavelo::tr(error.message());
        } else if (const auto* carried = dynamic_cast<const MessageError*>(&error)) {
            return tavelo::tr(carried->message());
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

// The same for a failure that carries a message for a person: the message as the current language words it.
template <typename Error, typename Fn> QString text_of(Fn&& fn)
{
    try {
        fn();
    } catch (const Error& error) {
        return error_text(error);
    } catch (const std::exception& other) {
        ADD_FAILURE() << "wrong exception type: " << other.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace tavelo::test
