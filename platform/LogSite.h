#pragma once
// The place in the code that logs a line (its file and line), which keys the
// throttle of lines that outside clients can repeat (platform/LogThrottle.h).
// A function takes it as a parameter defaulted to LogSite::Here(): the
// compiler then fills in the place of the call, through every caller that
// passes its own such default on. (std::source_location would do the same,
// but the clang of the thread checks has no support for it.)

#include <cstdint>

namespace sentrova::platform {

struct LogSite {
  const char* File = "";
  std::uint32_t Line = 0;

  static constexpr LogSite Here(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE()) {
    return {file, line};
  }
};

}  // namespace sentrova::platform
