#pragma once
// Counts that come from outside: the "CO" or "Count" a peer writes before the
// entries of an array, or the count item of a packed legacy list. Such a count
// only says how many entries the writer meant to follow; it never sizes an
// array by itself. Every reader that sizes an array to a count read from a
// block or a text passes it through here first:
//   - a negative count is taken as 0 (nothing follows);
//   - a count larger than the number of values the block (or the items the
//     text) holds is refused: no writer produces one, and honouring it would
//     let a few bytes ask for an allocation of any size.
// What passes is at most the number of values present, so the array a reader
// makes is never larger than the input that describes it.
//
// Plain functions, no state: any thread may call them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sentrova::core {

class TCommParams;

// The count to size an array with: 0 for a negative Announced, Announced when
// it is at most Available, nothing (a failure) when it is larger.
std::optional<std::int32_t> CheckUntrustedCount(std::int64_t Announced, std::int64_t Available);

// Reads Integer Name from Params (Default when it is missing or of another
// type, as an optional read) and checks it against the number of values the
// block holds. False, Count set to 0, when the count is refused. Throws only
// what the block's lookup throws (two values whose names differ only in case).
bool ReadUntrustedCount(TCommParams& Params, std::string_view Name, std::int32_t& Count, std::int32_t Default = 0);

}  // namespace sentrova::core
