/*
 * Decides whether the database workers' shares and the service's own process room fit under the
 * control group's memory limit, and words a start-up warning when they do not.
 * MainProcessRoomBytes adds a fixed base, the body and answer bounds, and an allowance per
 * connection; MemoryRoomWarning weighs Workers × WorkerMemoryBytes plus that room against the
 * limit.
 */
#include "database_service/MemoryRoom.h"

namespace sentrova::dbsvc {

namespace {
// What the service may hold is told rounded up and what its group allows
// rounded down, so that a sum past the limit never reads as equal to it.
std::string MemoryRoomMiB(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }
// A limit of 1.5 MiB (1,572,864 bytes) reads "1 MiB", while the same figure as room reads "2 MiB".
std::string MemoryLimitMiB(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }
}  // namespace

std::uint64_t MainProcessRoomBytes(const TMemoryRoomSettings& settings) {
  // MaxConnections is widened before multiplying, so the product is computed in 64 bits: 8,000
  // connections × 80 KiB comes to 625 MiB.
  return kMainProcessBaseBytes + settings.MaxBodiesBytes + settings.MaxAnswersBytes +
         static_cast<std::uint64_t>(settings.MaxConnections) * kConnectionRoomBytes;
}

std::optional<std::string> MemoryRoomWarning(const TMemoryRoomSettings& settings,
                                             std::optional<std::uint64_t> limit) {
  if (!limit) return std::nullopt;
  const std::string bound = MemoryLimitMiB(*limit) + " that its control group allows (memory.max, the unit's MemoryMax)";
  // Checked before the sum: with no share, the sum could fit while the workers' memory is still
  // unbounded.
  if (settings.WorkerMemoryBytes == 0) {
    return "[Connection] WorkerMemoryMB=0 gives the database workers no share of their own, so a driver that builds "
           "past the " + bound + " makes the kernel end a process of the service, its own among them; set a share";
  }
  const std::uint64_t shares = static_cast<std::uint64_t>(settings.Workers) * settings.WorkerMemoryBytes;
  const std::uint64_t room = MainProcessRoomBytes(settings);
  // A sum exactly at the limit still fits; only one above it warns.
  if (shares + room <= *limit) return std::nullopt;
  return "[Connection] Workers x WorkerMemoryMB (" + std::to_string(settings.Workers) + " x " +
         MemoryRoomMiB(settings.WorkerMemoryBytes) + ") and what the service's own process may hold (" +
         MemoryRoomMiB(room) + ": MaxBodiesMB " + MemoryRoomMiB(settings.MaxBodiesBytes) + ", MaxAnswersMB " +
         MemoryRoomMiB(settings.MaxAnswersBytes) + ", MaxConnections " + std::to_string(settings.MaxConnections) +
         " at about " + std::to_string(kConnectionRoomBytes >> 10) + " KiB each, " +
         MemoryRoomMiB(kMainProcessBaseBytes) + " for the program) come to " + MemoryRoomMiB(shares + room) +
         ", more than the " + bound + ": a driver that builds past its share may make the kernel end the service's "
         "own process instead of one worker; lower Workers, WorkerMemoryMB or MaxConnections, or raise MemoryMax";
}

}  // namespace sentrova::dbsvc
