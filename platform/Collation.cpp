#include "platform/Collation.h"

#include <unicode/ucol.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

namespace sentrova::platform {

namespace {

struct TCollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

// Null when ICU cannot open the root collation (its data library missing).
TCollatorPtr OpenCollator(TCollationCase caseRule) {
  UErrorCode status = U_ZERO_ERROR;
  TCollatorPtr collator(ucol_open("", &status));
  if (U_FAILURE(status) || !collator) return nullptr;
  if (caseRule == TCollationCase::IgnoreCase) {
    // Secondary strength: base letters, then accents; case is the third level.
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
  } else {
    ucol_setStrength(collator.get(), UCOL_TERTIARY);
    ucol_setAttribute(collator.get(), UCOL_CASE_FIRST, UCOL_LOWER_FIRST, &status);
  }
  return U_FAILURE(status) ? nullptr : std::move(collator);
}

// This thread's collator for caseRule, opened on first use. Tried once per
// thread: a failed open leaves every comparison unordered (zero).
UCollator* ThreadCollator(TCollationCase caseRule) {
  struct TSlot {
    bool Tried = false;
    TCollatorPtr Collator;
  };
  thread_local TSlot slots[2];
  TSlot& slot = slots[caseRule == TCollationCase::IgnoreCase ? 0 : 1];
  if (!slot.Tried) {
    slot.Tried = true;
    slot.Collator = OpenCollator(caseRule);
  }
  return slot.Collator.get();
}

}  // namespace

int CollateUtf8(std::string_view a, std::string_view b, TCollationCase caseRule) {
  UCollator* collator = ThreadCollator(caseRule);
  if (!collator || a.size() > INT32_MAX || b.size() > INT32_MAX) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                   static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return 0;
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace sentrova::platform
