#include "platform/CgroupMemory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace sentrova::platform {

namespace {

// v1 writes its "no limit" as the largest page-aligned signed 64-bit figure;
// anything near it is no limit either.
constexpr std::uint64_t kCgroupNoLimitAbove = std::uint64_t{1} << 60;

// The first line of a small file, nullopt when it cannot be read.
std::optional<std::string> CgroupFileLine(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  return line;
}

// A limit file's figure: nullopt for "max", v1's no limit, or anything that
// is not a figure.
std::optional<std::uint64_t> CgroupLimitOf(const std::string& path) {
  const auto line = CgroupFileLine(path);
  if (!line) return std::nullopt;
  std::uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), bytes);
  if (error != std::errc() || end != line->data() + line->size() || bytes >= kCgroupNoLimitAbove) {
    return std::nullopt;
  }
  return bytes;
}

// The smallest limit of the group at path below folder and of the groups
// above it, up to folder itself.
void CgroupSmallestUpwards(const std::string& folder, std::string path, const char* file,
                           std::optional<std::uint64_t>& smallest) {
  // A group's path never holds "..": one that does is not followed out of the mount.
  if (path.find("/..") != std::string::npos) return;
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (;;) {
    if (const auto limit = CgroupLimitOf(folder + path + "/" + file)) {
      smallest = smallest ? std::min(*smallest, *limit) : *limit;
    }
    if (path.empty()) return;
    path.erase(path.rfind('/'));
  }
}

}  // namespace

std::optional<std::uint64_t> CgroupMemoryLimit(std::string_view procCgroup, const std::string& root) {
  std::optional<std::uint64_t> smallest;
  std::istringstream lines{std::string(procCgroup)};
  std::string line;
  while (std::getline(lines, line)) {
    // "<hierarchy>:<controllers>:<path>"; the path may hold ':' itself.
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path.front() != '/') continue;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      CgroupSmallestUpwards(root, path, "memory.max", smallest);
      CgroupSmallestUpwards(root + "/unified", path, "memory.max", smallest);
      continue;
    }
    std::istringstream names{std::string(controllers)};
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name == "memory") CgroupSmallestUpwards(root + "/memory", path, "memory.limit_in_bytes", smallest);
    }
  }
  return smallest;
}

std::optional<std::uint64_t> ProcessMemoryLimit() {
  std::ifstream file("/proc/self/cgroup");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return CgroupMemoryLimit(text.str(), "/sys/fs/cgroup");
}

}  // namespace sentrova::platform
