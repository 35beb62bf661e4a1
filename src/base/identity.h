#pragma once

// The application's identity, fixed at build time. The settings store uses the same organisation and
// application names, so the Qt application object and the per-user store always agree.
// The version comes from the CMake project version (or a -DTAVELO_VERSION override for test builds)
// through a generated header, so it is written in one place only.
#include "base/version.h"

namespace tavelo {

inline constexpr const char* APP_VERSION = TAVELO_BUILD_VERSION;
inline constexpr const char* APP_NAME = "Tavelo Studio";
inline constexpr const char* ORG_NAME = "tavelo";
inline constexpr int WINDOW_ICON_SIZE_PX = 64;

} // namespace tavelo
