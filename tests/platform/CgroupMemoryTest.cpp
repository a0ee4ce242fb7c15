/*
 * Checks that CgroupMemoryLimit, given the text of a process's cgroup file and a folder used as
 * the mount root, yields the smallest memory limit found on the process's own group and every
 * group above it, or none. Each case lays out its own files in a folder of its own, so no case
 * sees another's files. The cases cover v2 memory.max, v1 memory.limit_in_bytes under a controller
 * line that may list several controllers, and hybrid layouts with v2 under unified/. They also
 * cover inputs that give no limit: max everywhere, nothing readable, text that is not a figure,
 * and a path that climbs out of the mount.
 */
#include "platform/CgroupMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace sentrova::platform {
namespace {

using sentrova::testing::TempFolder;
using sentrova::testing::WriteWholeFile;

// A cgroup mount laid out in a folder: each file's path below it and its text.
void WriteCgroupFiles(const TempFolder& root, const std::vector<std::pair<std::string, std::string>>& files) {
  // A path may sit several levels down, such as a/b/c/memory.max, so its parent folders are made
  // before the file is written.
  for (const auto& [path, text] : files) {
    std::filesystem::create_directories((root.Path / path).parent_path());
    WriteWholeFile(root.Path / path, text);
  }
}

TEST(CgroupMemory, TheSmallestLimitOfTheProcessGroupAndThoseAboveIsRead) {
  struct Case {
    const char* what;
    const char* procCgroup;
    std::vector<std::pair<std::string, std::string>> files;
    // nullopt where no figure on the way up limits memory; otherwise the smallest figure found.
    // With a/b/c, a/b and a at 805306368, 268435456 and 536870912, the group between wins with
    // 268435456.
    std::optional<std::uint64_t> limit;
  };
  // In the hybrid cases both the v2 file under unified/ and the v1 file under memory/ are read,
  // and the smaller wins: 536870912 against 268435456 gives 268435456.
  const std::vector<Case> cases = {
      {"a unit's MemoryMax, v2", "0::/system.slice/platewise-database.service\n",
       {{"system.slice/platewise-database.service/memory.max", "2147483648\n"}, {"system.slice/memory.max", "max\n"}},
       2147483648},
      {"a slice above holds less", "0::/system.slice/platewise-database.service\n",
       {{"system.slice/platewise-database.service/memory.max", "2147483648\n"},
        {"system.slice/memory.max", "1073741824\n"}},
       1073741824},
      {"its own group holds less than the slice above", "0::/system.slice/platewise-database.service\n",
       {{"system.slice/platewise-database.service/memory.max", "536870912\n"},
        {"system.slice/memory.max", "1073741824\n"}},
       536870912},
      {"a group between holds the least", "0::/a/b/c\n",
       {{"a/b/c/memory.max", "805306368\n"}, {"a/b/memory.max", "268435456\n"}, {"a/memory.max", "536870912\n"}},
       268435456},
      {"no limit on the way", "0::/system.slice/x.service\n",
       {{"system.slice/x.service/memory.max", "max\n"}, {"system.slice/memory.max", "max\n"}},
       std::nullopt},
      {"v2 beside v1 (hybrid)", "4:memory:/a\n0::/user.slice/u.scope\n",
       {{"unified/user.slice/u.scope/memory.max", "536870912\n"},
        {"memory/a/memory.limit_in_bytes", "9223372036854771712\n"}},
       536870912},
      {"v1's limit below v2's (hybrid)", "4:memory:/a\n0::/user.slice/u.scope\n",
       {{"unified/user.slice/u.scope/memory.max", "536870912\n"}, {"memory/a/memory.limit_in_bytes", "268435456\n"}},
       268435456},
      {"v1's memory controller among others", "9:name=systemd:/\n4:cpu,memory:/docker/abc\n",
       {{"memory/docker/abc/memory.limit_in_bytes", "805306368\n"},
        {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       805306368},
      {"a container's own group at the root", "0::/\n", {{"memory.max", "4294967296\n"}}, 4294967296},
      {"nothing readable", "0::/gone\n", {}, std::nullopt},
      {"not a figure", "0::/x\n", {{"x/memory.max", "lots\n"}}, std::nullopt},
      {"a path that would leave the mount", "0::/../../etc\n", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A folder of its own per case keeps one case's files out of the next.
    const TempFolder root;
    WriteCgroupFiles(root, c.files);
    // The folder's path is passed as the mount root, and c.what names the case in a failure
    // message.
    EXPECT_EQ(CgroupMemoryLimit(c.procCgroup, root.Path.string()), c.limit) << c.what;
  }
}

}  // namespace
}  // namespace sentrova::platform
