#pragma once
// Counts that come from outside: the "CO" or "Count" a peer writes before the
// entries of an array, or the count item of a packed legacy list. Such a count
// only says how many entries the writer meant to follow, and a few bytes can
// announce any number: every reader that sizes an array to a count read from
// a block or a text passes it through here first. A negative count is taken
// as 0 (nothing follows). Two rules for larger ones:
//   - CheckUntrustedCount: refused when larger than the number of values the
//     block (or the items the text) holds, for readers whose arrays hold only
//     what was read.
//   - CheckAnnouncedCount: for readers whose array keeps the count's size and
//     loads the entries that are present (the rest stay empty, the read
//     answers false). Refused only above a ceiling: kAnnouncedEntriesPerValue
//     entries for each value the input holds, and never more than
//     kMaxAnnouncedEntries. The ceiling grows with the input, so an array made
//     from a count costs at most a fixed multiple of the bytes that announced
//     it, also when such arrays nest inside each other's entries.
//
// Plain functions, no state: any thread may call them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sentrova::core {

class TCommParams;

// Entries an array may be given for each value of the input that announces
// them, and the most it may be given at all.
inline constexpr std::int64_t kAnnouncedEntriesPerValue = 4;
inline constexpr std::int64_t kMaxAnnouncedEntries = 65536;

// The count to size an array with: 0 for a negative Announced, Announced when
// it is at most Available, nothing (a failure) when it is larger.
std::optional<std::int32_t> CheckUntrustedCount(std::int64_t Announced, std::int64_t Available);

// Reads Integer Name from Params (Default when it is missing or of another
// type, as an optional read) and checks it against the number of values the
// block holds. False, Count set to 0, when the count is refused. Throws only
// what the block's lookup throws (two values whose names differ only in case).
bool ReadUntrustedCount(TCommParams& Params, std::string_view Name, std::int32_t& Count, std::int32_t Default = 0);

// The count to size an array that keeps the count's size with: 0 for a
// negative Announced, Announced when it is within the ceiling for an input of
// Available values (above), nothing (a failure) beyond it.
std::optional<std::int32_t> CheckAnnouncedCount(std::int64_t Announced, std::int64_t Available);

// ReadUntrustedCount with the ceiling of CheckAnnouncedCount.
bool ReadAnnouncedCount(TCommParams& Params, std::string_view Name, std::int32_t& Count, std::int32_t Default = 0);

}  // namespace sentrova::core
