#pragma once
// The peak resident memory of a process, as the kernel counts it (VmHWM of
// /proc/<pid>/status), for tests that bound what an attack may make a program
// hold. 0 when /proc cannot tell.

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace sentrova::testing {

inline std::size_t PeakResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

}  // namespace sentrova::testing
