#pragma once
// What the companion's processes may hold together, beside the memory the
// kernel holds the whole service to (a unit's MemoryMax=, read as the control
// group's limit: platform/CgroupMemory.h). The database workers' shares are
// held by the kernel one by one (RLIMIT_DATA); the service's own process is
// bounded by its settings (bodies, answers, connections). Only while the
// shares and that room fit below the group's limit does a driver that builds
// past its share end its worker and never the service: at the group's limit
// the kernel ends a process of the group, the service's own among them. Made
// at start, on the main thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sentrova::dbsvc {

// What the service's own process may hold besides its bounds on bodies and
// answers: the program at rest with its threads (about 25 MiB), and each
// open client connection (an idle TLS connection took the process up 73 KiB:
// 8,000 of them, from 23 to 591 MiB).
inline constexpr std::uint64_t kMainProcessBaseBytes = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kConnectionRoomBytes = 80ull * 1024;

struct TMemoryRoomSettings {
  std::size_t Workers = 0;
  std::uint64_t WorkerMemoryBytes = 0;  // each worker's share; 0: none
  std::uint64_t MaxBodiesBytes = 0;     // [Connection] MaxBodiesMB
  std::uint64_t MaxAnswersBytes = 0;    // [Connection] MaxAnswersMB
  std::size_t MaxConnections = 0;       // [Connection] MaxConnections
};

// The room of the service's own process with those settings.
std::uint64_t MainProcessRoomBytes(const TMemoryRoomSettings& settings);

// The warning to give at start when the workers' shares and the service's
// own room pass limit (the control group's, nullopt: none), naming the
// figures and what to change; nullopt when they fit or nothing limits them.
std::optional<std::string> MemoryRoomWarning(const TMemoryRoomSettings& settings,
                                             std::optional<std::uint64_t> limit);

}  // namespace sentrova::dbsvc
