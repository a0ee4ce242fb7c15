#include "core/UntrustedCount.h"

#include <algorithm>

#include "core/CommParams.h"

namespace sentrova::core {

std::optional<std::int32_t> CheckUntrustedCount(std::int64_t Announced, std::int64_t Available) {
  if (Announced <= 0) return 0;
  if (Available < 0 || Announced > Available) return std::nullopt;
  return static_cast<std::int32_t>(Announced);
}

bool ReadUntrustedCount(TCommParams& Params, std::string_view Name, std::int32_t& Count, std::int32_t Default) {
  const std::optional<std::int32_t> checked =
      CheckUntrustedCount(Params.ReadIntegerParam(Name, true, Default), Params.Count());
  Count = checked.value_or(0);
  return checked.has_value();
}

std::optional<std::int32_t> CheckAnnouncedCount(std::int64_t Announced, std::int64_t Available) {
  if (Announced <= 0) return 0;
  const std::int64_t values = std::clamp<std::int64_t>(Available, 1, kMaxAnnouncedEntries);
  const std::int64_t ceiling = std::min(kMaxAnnouncedEntries, values * kAnnouncedEntriesPerValue);
  if (Announced > ceiling) return std::nullopt;
  return static_cast<std::int32_t>(Announced);
}

bool ReadAnnouncedCount(TCommParams& Params, std::string_view Name, std::int32_t& Count, std::int32_t Default) {
  const std::optional<std::int32_t> checked =
      CheckAnnouncedCount(Params.ReadIntegerParam(Name, true, Default), Params.Count());
  Count = checked.value_or(0);
  return checked.has_value();
}

}  // namespace sentrova::core
