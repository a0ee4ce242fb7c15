/*
 * Turns counts read from peers into array sizes. CheckUntrustedCount compares a count with the
 * values present. TAnnouncedCeiling turns the number of values into budgets of entries and bytes,
 * and each count taken is subtracted from them. The Read functions fetch the integer and apply one
 * rule, reporting a refusal as false with Count 0.
 */
#include "core/UntrustedCount.h"

#include <algorithm>

#include "core/CommParams.h"

namespace sentrova::core {

std::optional<std::int32_t> CheckUntrustedCount(std::int64_t Announced, std::int64_t Available) {
  if (Announced <= 0) return 0;
  // For example, 5 announced with 3 available is refused, and a negative Available refuses every
  // positive count.
  if (Available < 0 || Announced > Available) return std::nullopt;
  return static_cast<std::int32_t>(Announced);
}

bool ReadUntrustedCount(TCommParams& Params, std::string_view Name, std::int32_t& Count, std::int32_t Default) {
  const std::optional<std::int32_t> checked =
      CheckUntrustedCount(Params.ReadIntegerParam(Name, true, Default), Params.Count());
  Count = checked.value_or(0);
  return checked.has_value();
}

namespace {

// The values an input counts for: at least one (a count with nothing after
// it still came in a value), and never more than any ceiling needs.
std::int64_t AnnouncedCountValues(std::int64_t available) {
  return std::clamp<std::int64_t>(available, 1, kMaxAnnouncedEntries);
}

}  // namespace

// For example, Available 10 gives 40 entries and 20,480 bytes, and Available 0 counts as one value
// (4 entries, 2,048 bytes). Both limits are reached together at 16,384 values: 65,536 entries and
// 33,554,432 bytes.
TAnnouncedCeiling::TAnnouncedCeiling(std::int64_t Available)
    : EntriesLeft(std::min(kMaxAnnouncedEntries, AnnouncedCountValues(Available) * kAnnouncedEntriesPerValue)),
      BytesLeft(std::min(kMaxAnnouncedBytes, AnnouncedCountValues(Available) * kAnnouncedBytesPerValue)) {}

std::optional<std::int32_t> TAnnouncedCeiling::Take(std::int64_t Announced, std::int64_t EntryBytes) {
  if (Announced <= 0) return 0;
  const std::int64_t entryBytes = std::max<std::int64_t>(EntryBytes, 1);
  // Announced is at most EntriesLeft (65,536) before it is multiplied.
  if (Announced > EntriesLeft || Announced > BytesLeft / entryBytes) return std::nullopt;
  EntriesLeft -= Announced;
  BytesLeft -= Announced * entryBytes;
  return static_cast<std::int32_t>(Announced);
}

std::optional<std::int32_t> CheckAnnouncedCount(std::int64_t Announced, std::int64_t Available,
                                                std::int64_t EntryBytes) {
  // A fresh ceiling is made per call, so arrays of one block that must share a budget use a
  // TAnnouncedCeiling instead.
  TAnnouncedCeiling ceiling(Available);
  return ceiling.Take(Announced, EntryBytes);
}

bool ReadAnnouncedCount(TCommParams& Params, std::string_view Name, std::int64_t EntryBytes, std::int32_t& Count,
                        std::int32_t Default) {
  const std::optional<std::int32_t> checked =
      CheckAnnouncedCount(Params.ReadIntegerParam(Name, true, Default), Params.Count(), EntryBytes);
  Count = checked.value_or(0);
  return checked.has_value();
}

}  // namespace sentrova::core
