/*
 * Parses the names of recorded-media files (index ".dix", data ".dar") into a date, a half-hour
 * slot, a stream number and a rollback number, and installs that parser as the core's reader. A
 * name is first cut to the part after its last slash or backslash. The extension decides the type,
 * and the text before the first dot is split on underscores into date, slot, stream and rollback
 * parts. ReadFileOrvantaInfo runs these steps in order and returns a cleared record as soon as the
 * type, the date or the slot fails.
 */
#include "model/OrvantaUtils.h"

#include <array>

#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace sentrova::model {

namespace {

// 86,400,000: the divisor that turns a time of day in milliseconds into a fraction of a day.
constexpr std::int64_t kMillisecondsPerDay = 24LL * 60 * 60 * 1000;

// The 48 half-hour slots as fractions of a day, computed once from the slot
// number (the platform's time encoding: milliseconds over milliseconds per day).
// A constant, so a reader called before the start-up routines already gets
// the right times.
constexpr std::array<core::TDateTime, 48> MakeSlots() {
  std::array<core::TDateTime, 48> slots{};
  for (int k = 1; k <= 48; ++k) {
    // Slot k starts (k - 1) / 2 whole hours into the day, plus 30 minutes when k is even: slot 4
    // is 1 h 30 min, 5,400,000 ms, 0.0625 of a day; slot 1 is 0.
    const std::int64_t hours = (k - 1) / 2;
    const std::int64_t minutes = 30 * ((k - 1) % 2);
    slots[static_cast<std::size_t>(k - 1)] =
        static_cast<double>(hours * 3600000 + minutes * 60000) / static_cast<double>(kMillisecondsPerDay);
  }
  return slots;
}
constexpr std::array<core::TDateTime, 48> kSlots = MakeSlots();

std::string_view FileNamePart(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ReadNumber(std::string_view text, int& value) {
  std::int32_t number = 0;
  if (!platform::TryTextToInt(text, number)) return false;
  value = number;
  return true;
}

void ReadOrvantaInfo(const std::string& fileName, core::TOBXFileOrvantaInfo& info) {
  info = TOrvantaFilenameUtils::ReadFileOrvantaInfo(fileName);
}

}  // namespace

std::string_view OrvantaFileTypeExtension(TOrvantaFileType FileType) {
  switch (FileType) {
    case mftIndex: return ".dix";
    case mftData: return ".dar";
  }
  return {};
}

// Out of range gives 0, midnight, whereas ReadFilenameTime gives -1.0, which ReadFileOrvantaInfo
// treats as failure.
core::TDateTime OrvantaSlotTime(int Slot) { return Slot >= 1 && Slot <= 48 ? kSlots[static_cast<std::size_t>(Slot - 1)] : 0; }

bool TOrvantaFilenameUtils::GetOrvantaFileType(std::string_view Filename, TOrvantaFileType& FileType) {
  const std::string_view name = FileNamePart(Filename);
  // The last dot finds the extension, which is compared without regard to ASCII case; a name with
  // no dot has an empty extension and matches neither type.
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  for (const TOrvantaFileType type : {mftIndex, mftData}) {
    if (platform::SameTextAscii(extension, OrvantaFileTypeExtension(type))) {
      FileType = type;
      return true;
    }
  }
  return false;
}

core::TStringArray TOrvantaFilenameUtils::BreakApartFilename(std::string_view Filename) {
  const std::string_view name = FileNamePart(Filename);
  // Here the first dot ends the stem, so any further dotted text before the extension is dropped;
  // a name with no dot gives an empty stem to split.
  const std::size_t dot = name.find('.');
  return core::SplitText(dot == std::string_view::npos ? std::string_view() : name.substr(0, dot), '_');
}

core::TDateTime TOrvantaFilenameUtils::ReadFilenameDate(const core::TStringArray& Parts) {
  if (Parts.empty()) return -1.0;
  const std::string_view text = Parts[0];
  int year = 0;
  int month = 0;
  int day = 0;
  // Eight digits are read as four for the year, two for the month and two for the day; six digits
  // as two each, with the year taken as 2000 plus its two digits.
  if (text.size() == 8) {
    if (!ReadNumber(text.substr(0, 4), year) || !ReadNumber(text.substr(4, 2), month) ||
        !ReadNumber(text.substr(6, 2), day)) {
      return -1.0;
    }
  } else if (text.size() == 6) {
    if (!ReadNumber(text.substr(0, 2), year) || !ReadNumber(text.substr(2, 2), month) ||
        !ReadNumber(text.substr(4, 2), day)) {
      return -1.0;
    }
    year += 2000;
  } else {
    return -1.0;
  }
  core::TDateTime date = 0;
  // Impossible values such as month 13 or day 32 fail to encode and so read as -1.0, like every
  // other failure.
  if (!core::TryEncodeDateTime(year, month, day, 0, 0, 0, 0, date)) return -1.0;
  return date;
}

core::TDateTime TOrvantaFilenameUtils::ReadFilenameTime(const core::TStringArray& Parts) {
  if (Parts.size() < 2) return -1.0;
  // Text that is not a number gives -1, which lies outside 1 to 48 and so reads as -1.0.
  const std::int32_t slot = platform::TextToIntDef(Parts[1], -1);
  return slot >= 1 && slot <= 48 ? kSlots[static_cast<std::size_t>(slot - 1)] : -1.0;
}

std::int32_t TOrvantaFilenameUtils::ReadFilenameStreamID(const core::TStringArray& Parts) {
  // A missing or non-numeric stream part reads as 0, as does the rollback part below; neither of
  // them stops the parse.
  return Parts.size() >= 3 ? platform::TextToIntDef(Parts[2], 0) : 0;
}

std::int32_t TOrvantaFilenameUtils::ReadFilenameRollbackID(const core::TStringArray& Parts) {
  return Parts.size() >= 4 ? platform::TextToIntDef(Parts[3], 0) : 0;
}

core::TOBXFileOrvantaInfo TOrvantaFilenameUtils::ReadFileOrvantaInfo(std::string_view Filename) {
  core::TOBXFileOrvantaInfo info;
  // Cleared first, so each early return hands back an empty record.
  info.Clear();
  TOrvantaFileType type = mftIndex;
  if (!GetOrvantaFileType(Filename, type)) return info;
  const core::TStringArray parts = BreakApartFilename(Filename);
  const core::TDateTime date = ReadFilenameDate(parts);
  if (date < 0) return info;
  const core::TDateTime time = ReadFilenameTime(parts);
  if (time < 0) return info;
  info.FileType = static_cast<std::int32_t>(type);
  info.FileDate = date;
  info.FileTime = time;
  info.StreamID = ReadFilenameStreamID(parts);
  info.RollbackID = ReadFilenameRollbackID(parts);
  return info;
}

// Registered as a start-up routine; until it runs, the core has no reader from this library.
void InitializeOrvantaUtils() { core::SetOBXFileOrvantaInfoReader(&ReadOrvantaInfo); }

}  // namespace sentrova::model
