#pragma once
// The processes below a process: for tests of a program that runs part of its
// work in processes of its own (the companion's database workers), whose
// memory and CPU time count as the program's.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace sentrova::testing {

// The processes that pid started and that still run, and theirs, in no order
// (/proc's children lists of each of its threads).
inline std::vector<pid_t> DescendantsOf(pid_t pid) {
  std::vector<pid_t> found;
  std::vector<pid_t> next{pid};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
      std::ifstream children(task.path() / "children");
      pid_t child = 0;
      while (children >> child) {
        found.push_back(child);
        next.push_back(child);
      }
    }
  }
  return found;
}

}  // namespace sentrova::testing
