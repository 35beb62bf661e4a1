#pragma once

#include "ui/demo_code.h"

// The program the editor starts with: the tests colour it, lex it and run it unchanged on the test
// board, so all of them share the application's one copy (UTF-8).
namespace tavelo::test {

inline constexpr const char* STARTUP_EXAMPLE_PROGRAM = DEMO_CODE_UTF8;

} // namespace tavelo::test
