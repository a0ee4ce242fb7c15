#include "database_service/AnswerBudget.h"

#include <algorithm>

#include "platform/Ansi.h"

namespace sentrova::dbsvc {

std::string AnswersPastBoundText(const TAnswerBudget& budget) {
  return "The answers being built and sent would hold more than " + std::to_string(budget.Limit()) +
         " bytes with this row, the most [Connection] MaxAnswersMB lets them hold together";
}

std::size_t JSONEscapedBytes(std::string_view text) {
  if (!platform::IsValidUtf8(text)) return text.size() * 6;
  std::size_t bytes = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0xF0) {
      bytes += 12;  // beyond U+FFFF: a pair of \u escapes
    } else if (byte >= 0xC0) {
      bytes += 6;  // the lead byte of U+0080 to U+FFFF
    } else if (byte >= 0x80) {
      // A continuation byte: counted with its lead byte.
    } else if (byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == '"' ||
               byte == '\\') {
      bytes += 2;
    } else if (byte <= 0x1F || byte == 0x7F) {
      bytes += 6;
    } else {
      bytes += 1;
    }
  }
  return bytes;
}

TAnswerBudget::TAnswerBudget(std::size_t maxBytes) : FLimit(maxBytes) {}

std::size_t TAnswerBudget::TakeUpTo(std::size_t bytes) {
  const std::size_t limit = Limit();
  std::size_t held = FHeld.load(std::memory_order_relaxed);
  std::size_t taken = 0;
  do {
    taken = std::min(bytes, limit - std::min(held, limit));
    if (taken == 0) return 0;
  } while (!FHeld.compare_exchange_weak(held, held + taken, std::memory_order_relaxed));
  return taken;
}

std::size_t TAnswerReservation::HoldUpTo(std::size_t bytes) {
  if (bytes <= FHeld) return FHeld;
  const std::size_t free = std::min(bytes, TAnswerBudget::kFreeAnswerBytes);
  if (free > FHeld) {
    FBudget->TakeAlways(free - FHeld);
    FHeld = free;
  }
  if (bytes > FHeld) FHeld += FBudget->TakeUpTo(bytes - FHeld);
  return FHeld;
}

void TAnswerReservation::Settle(std::size_t bytes) {
  if (bytes > FHeld) {
    FBudget->TakeAlways(bytes - FHeld);
  } else {
    FBudget->Give(FHeld - bytes);
  }
  FHeld = bytes;
}

}  // namespace sentrova::dbsvc
