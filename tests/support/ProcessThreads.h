#pragma once
// The threads of the test process now, as the kernel counts them; -1 when
// /proc cannot tell.

#include <fstream>
#include <string>

namespace sentrova::testing {

inline int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace sentrova::testing
