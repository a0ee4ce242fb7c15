#pragma once
// The floating-point control state around calls into outside codec libraries:
// every floating-point exception masked while such a library loads or runs,
// so that its floating-point work cannot raise in the program, and the
// program's default state afterwards.
//
// On x86-64 both units are set: the x87 control word (0x133F: all six masks,
// 64-bit precision, round to nearest) and the SSE MXCSR exception masks. On
// other processors both calls do nothing. The state is per thread: call both
// on the thread that calls the library.

#include <cstdint>

namespace sentrova::core {

inline constexpr std::uint16_t kMaskedFPUControlWord = 0x133F;

// Loads the masked state.
void MaskFPUExceptions();
// Loads the program's default state, as it was when the process started.
void RestoreFPUControlWord();

// The current x87 control word and MXCSR; 0 where there are none.
std::uint16_t GetFPUControlWord();
std::uint32_t GetSSEControlStatus();

// Masks on construction, restores the default on destruction (also when the
// library call throws).
class TFPUExceptionsMasked {
public:
  TFPUExceptionsMasked() { MaskFPUExceptions(); }
  ~TFPUExceptionsMasked() { RestoreFPUControlWord(); }
  TFPUExceptionsMasked(const TFPUExceptionsMasked&) = delete;
  TFPUExceptionsMasked& operator=(const TFPUExceptionsMasked&) = delete;
};

}  // namespace sentrova::core
