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
//     answers false). Refused only above a ceiling that counts what the array
//     takes, the entries' bytes as well as their number: for each value the
//     input holds, kAnnouncedEntriesPerValue entries but no more than
//     kAnnouncedBytesPerValue bytes of them; in all, never more than
//     kMaxAnnouncedEntries entries nor kMaxAnnouncedBytes bytes. The reader
//     says what one entry takes (AnnouncedEntryBytes of its element type, with
//     what a loaded entry always owns besides: the timeline's items are
//     pointers to an object each). A value takes six bytes of a block at
//     least (a name's length, a type, a data length), two of a packed text,
//     so an array made from a count costs at most a fixed multiple of the
//     bytes that announced it (2 KiB for every six), whatever the size of its
//     entries.
//
// The budget of a value, 2 KiB. An honest writer writes each entry it counts
// in a value of its own at least (an item, a nested block), so its n entries
// come with n values or more. The budget of a value must hold one entry of the
// largest type a reader sizes, or such a block would be refused: the largest,
// a VCA zone, takes 1,344 bytes, and AnnouncedEntryBytes does not compile for
// a type beyond the budget, so that a larger one raises it knowingly rather
// than turning honest blocks away. Entries of up to 512 bytes (every type but
// the VCA zone) keep four a value and 65,536 in all, as when the ceiling
// counted entries only; a VCA zone gets a value's 2 KiB (one and a half
// zones) and 24,966 zones at most (32 MiB), against 5,376 bytes a value and
// 88 MB an array when it could take four a value and 65,536.
//
// Nesting. An array in an entry read from the entry's own block (a zone's
// points in the zone's block) is bounded by that block's values, which no
// other block's ceiling counts: arrays nested so take at most 2 KiB for each
// value of all the blocks together, however deep, for each of the few arrays
// a block's reader sizes itself (a configured service: its fields, and its
// configurations with theirs). Arrays that lie flat in one block, one for
// each entry of another (those configurations and their field arrays), take
// their counts from one TAnnouncedCeiling of the block, so that together they
// stay within what one array could take.
//
// Plain functions and values, no shared state: any thread may call them; a
// TAnnouncedCeiling belongs to the one reader that made it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sentrova::core {

class TCommParams;

// Entries, and bytes of them, an array may be given for each value of the
// input that announces them, and the most it may be given at all. Entries of
// up to kAnnouncedBytesPerValue / kAnnouncedEntriesPerValue bytes reach
// kMaxAnnouncedEntries exactly where they reach kMaxAnnouncedBytes.
inline constexpr std::int64_t kAnnouncedEntriesPerValue = 4;
inline constexpr std::int64_t kAnnouncedBytesPerValue = 2048;
inline constexpr std::int64_t kMaxAnnouncedEntries = 65536;
inline constexpr std::int64_t kMaxAnnouncedBytes =
    kMaxAnnouncedEntries * (kAnnouncedBytesPerValue / kAnnouncedEntriesPerValue);

// The bytes one entry takes: the size of its element type, plus the sizes of
// the objects a loaded entry always owns (AnnouncedEntryBytes<std::unique_ptr<T>,
// T>() for an array of pointers to objects made for each entry read). What
// an entry owns from its own input (texts, bytes, nested arrays) is bounded by
// that input and not counted here. At most kAnnouncedBytesPerValue: a value
// must be able to bring one entry (above).
template <class... Parts>
constexpr std::int64_t AnnouncedEntryBytes() {
  constexpr std::int64_t bytes = (std::int64_t{0} + ... + static_cast<std::int64_t>(sizeof(Parts)));
  static_assert(bytes <= kAnnouncedBytesPerValue,
                "an entry larger than the announced-count budget of a value: an honest block of such entries "
                "would be refused (core/UntrustedCount.h)");
  return bytes;
}

// The count to size an array with: 0 for a negative Announced, Announced when
// it is at most Available, nothing (a failure) when it is larger.
std::optional<std::int32_t> CheckUntrustedCount(std::int64_t Announced, std::int64_t Available);

// Reads Integer Name from Params (Default when it is missing or of another
// type, as an optional read) and checks it against the number of values the
// block holds. False, Count set to 0, when the count is refused. Throws only
// what the block's lookup throws (two values whose names differ only in case).
bool ReadUntrustedCount(TCommParams& Params, std::string_view Name, std::int32_t& Count, std::int32_t Default = 0);

// The announced-count ceiling of an input of Available values (fewer than one
// count as one), which several arrays of one block may share: each count
// taken from it leaves the rest for the next.
class TAnnouncedCeiling {
public:
  explicit TAnnouncedCeiling(std::int64_t Available);

  // 0 for a negative Announced, nothing taken. Announced, taken from the
  // ceiling, when Announced entries of EntryBytes bytes each (at least 1) are
  // within what is left of it; nothing (a failure), the ceiling unchanged,
  // beyond it.
  std::optional<std::int32_t> Take(std::int64_t Announced, std::int64_t EntryBytes);

private:
  std::int64_t EntriesLeft;
  std::int64_t BytesLeft;
};

// The count to size an array of entries of EntryBytes bytes that keeps the
// count's size with, the array alone in its input: 0 for a negative
// Announced, Announced when it is within the ceiling for an input of
// Available values (above), nothing (a failure) beyond it.
std::optional<std::int32_t> CheckAnnouncedCount(std::int64_t Announced, std::int64_t Available,
                                                std::int64_t EntryBytes);

// ReadUntrustedCount with the ceiling of CheckAnnouncedCount.
bool ReadAnnouncedCount(TCommParams& Params, std::string_view Name, std::int64_t EntryBytes, std::int32_t& Count,
                        std::int32_t Default = 0);

}  // namespace sentrova::core
