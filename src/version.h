#pragma once
// The program's version text, from the project version the build defines.

#include <QLatin1StringView>

namespace nv {

inline constexpr QLatin1StringView program_version{NORVANE_VERSION};

}  // namespace nv
