#include "core/FormatSettings.h"

namespace sentrova::core {

// Fixed on purpose: the machine's locale must not change how dates and numbers
// are written, or files and messages would differ between installations.
// Built whole rather than assigned member by member: GCC 12 at -O3 takes the
// assignment of a one-letter literal to a string for an overlapping copy
// (-Wrestrict).
TFormatSettings TFormatSettings::SystemDefault() {
  return TFormatSettings{
      .DateSeparator = "/",
      .TimeSeparator = ":",
      .DecimalSeparator = ".",
      .ThousandSeparator = ",",
      .ShortDateFormat = "dd/mm/yyyy",
      .LongDateFormat = "dddd, d mmmm yyyy",
      .ShortTimeFormat = "hh:nn",
      .LongTimeFormat = "hh:nn:ss",
      .TimeAMString = "AM",
      .TimePMString = "PM",
  };
}

}  // namespace sentrova::core
