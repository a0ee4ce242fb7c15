#pragma once
// The memory the kernel holds a process to through its control groups: a
// systemd unit's MemoryMax=, a container's limit. Beyond it the kernel ends
// a process of the group (the one its out-of-memory killer picks), so a
// program that shares its memory out among processes of its own compares
// their shares with it at start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sentrova::platform {

// The smallest memory limit set on the groups that procCgroup (the text of
// /proc/<pid>/cgroup) names and on every group above them, read below root
// (where the cgroup file systems are mounted): memory.max of the unified
// hierarchy (cgroup v2, mounted at root or, beside v1, at root/unified) and
// memory.limit_in_bytes of v1's memory controller (root/memory). nullopt when
// none is set ("max", or v1's figure for none) or none can be read. Any
// thread.
std::optional<std::uint64_t> CgroupMemoryLimit(std::string_view procCgroup, const std::string& root);

// The same for the calling process: /proc/self/cgroup below /sys/fs/cgroup.
std::optional<std::uint64_t> ProcessMemoryLimit();

}  // namespace sentrova::platform
