#pragma once
// Recorded-media file names. The surveillance servers store a camera stream's
// recordings as a pair of files per half hour, an index file (".dix") and a
// data file (".dar"), and everything needed to place a file in time is in its
// name:
//
//   name  = stem "." rest        stem: everything before the first "."
//   ext   = from the last "." on, ".dix" or ".dar" ignoring case
//   stem  = fields split at "_", each trimmed
//     1: the date, YYYYMMDD, or YYMMDD for the year 2000 + YY
//     2: the half-hour slot, 1 (from 00:00) to 48 (from 23:30)
//     3: the stream number, 4: the rollback number (absent or not a number: 0)
//
// so 20230115_3_1_0.dix is the index file of stream 1, rollback 0, for 15
// January 2023 from 01:00. Folders before the name ("/" or "\") are ignored.
//
// The start-up routine installs ReadFileOrvantaInfo as the core file-system
// layer's reader of recorded-media file information. Everything here is a
// pure function of its arguments; any thread may call it.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DateTime.h"
#include "core/FileSystem.h"
#include "core/StringHelpers.h"

namespace sentrova::model {

// One byte; the ordinal is TOBXFileOrvantaInfo::FileType.
enum TOrvantaFileType : std::uint8_t { mftIndex, mftData };

// ".dix" for mftIndex, ".dar" for mftData.
std::string_view OrvantaFileTypeExtension(TOrvantaFileType FileType);

class TOrvantaFilenameUtils {
public:
  TOrvantaFilenameUtils() = delete;

  // The name's extension compared, ignoring case, with ".dix" then ".dar":
  // true and FileType set at the first match; false, FileType unchanged.
  static bool GetOrvantaFileType(std::string_view Filename, TOrvantaFileType& FileType);
  // The stem's fields: folders removed, the text before the first "." split
  // at "_" (trimmed fields; an empty stem gives none).
  static core::TStringArray BreakApartFilename(std::string_view Filename);
  // Field 1 as a date (whole day); -1.0 when there is no field, its length is
  // neither 8 nor 6, a part is not an integer or the date does not exist.
  static core::TDateTime ReadFilenameDate(const core::TStringArray& Parts);
  // Field 2 as the start of its half hour (a fraction of a day); -1.0 unless
  // it is an integer from 1 to 48.
  static core::TDateTime ReadFilenameTime(const core::TStringArray& Parts);
  // Field 3 (field 4) as an integer; 0 when absent or not a number.
  static std::int32_t ReadFilenameStreamID(const core::TStringArray& Parts);
  static std::int32_t ReadFilenameRollbackID(const core::TStringArray& Parts);
  // Wholly filled, or wholly cleared (FileType -1) when the extension, the
  // date or the slot is not good.
  static core::TOBXFileOrvantaInfo ReadFileOrvantaInfo(std::string_view Filename);
};

// The start time of slot k (1 to 48): (k - 1) half hours; 0 outside.
core::TDateTime OrvantaSlotTime(int Slot);

// Start-up: installs the reader in the file-system layer.
void InitializeOrvantaUtils();

}  // namespace sentrova::model
