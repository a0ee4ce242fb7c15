#pragma once
// The threads of the test process now, as the kernel counts them; -1 when
// /proc cannot tell. ProcessThreadsNamed counts those whose kernel name (the
// first 15 bytes of the name a thread gave itself) is name.

#include <filesystem>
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

inline int ProcessThreadsNamed(const std::string& name) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace sentrova::testing
