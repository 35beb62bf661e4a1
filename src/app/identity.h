#pragma once

// The application's identity, fixed at build time. The settings store uses the same organisation and
// application names, so the Qt application object and the per-user store always agree.
namespace tavelo {

inline constexpr const char* APP_VERSION = "0.2.7";
inline constexpr const char* APP_NAME = "Tavelo Studio";
inline constexpr const char* ORG_NAME = "tavelo";
inline constexpr int WINDOW_ICON_SIZE_PX = 64;

} // namespace tavelo
