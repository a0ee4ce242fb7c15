#include "core/CPUInfo.h"

namespace sentrova::core {

#if defined(__x86_64__)

namespace {

constexpr std::uint32_t kSSEExceptionMasks = 0x1F80;  // IM DM ZM OM UM PM

std::uint16_t ReadX87() {
  std::uint16_t word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}
void WriteX87(std::uint16_t word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }
std::uint32_t ReadMXCSR() {
  std::uint32_t value = 0;
  __asm__ __volatile__("stmxcsr %0" : "=m"(value));
  return value;
}
void WriteMXCSR(std::uint32_t value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }

// The state a new thread starts with on this platform, which is what the
// program's start-up code leaves in place.
constexpr std::uint16_t kDefaultX87 = 0x037F;
constexpr std::uint32_t kDefaultMXCSR = 0x1F80;

}  // namespace

void MaskFPUExceptions() {
  WriteX87(kMaskedFPUControlWord);
  // Only the mask bits change; the rounding mode and the flags stay.
  WriteMXCSR(ReadMXCSR() | kSSEExceptionMasks);
}

void RestoreFPUControlWord() {
  WriteX87(kDefaultX87);
  WriteMXCSR(kDefaultMXCSR);
}

std::uint16_t GetFPUControlWord() { return ReadX87(); }
std::uint32_t GetSSEControlStatus() { return ReadMXCSR(); }

#else

void MaskFPUExceptions() {}
void RestoreFPUControlWord() {}
std::uint16_t GetFPUControlWord() { return 0; }
std::uint32_t GetSSEControlStatus() { return 0; }

#endif

}  // namespace sentrova::core
