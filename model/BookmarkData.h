#pragma once
// Bookmarks: a marked span of recording on some cameras, with the records that
// describe it and the commands that set and delete it.
//
// TBookmarkDBData and TBookmarkData write their own blocks (a bookmark's dates
// travel as DateTime parameters and its flags as Boolean ones, unlike the
// record serialiser's forms). Plain values: one thread at a time per object.

#include <cstdint>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DateTime.h"
#include "core/SerializableStringArray.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::model {

using TColor = std::int32_t;

struct TBookmarkDBData {
  std::string HashCode;
  std::string Title;
  TColor Color = 0;
  core::TDateTime StartDate = 0;
  core::TDateTime EndDate = 0;
  std::string Remarks;
  std::string User;

  // String HashCode, String Title, Integer Color, DateTime StartDate, DateTime
  // EndDate, String Remarks, String User.
  core::TBytes Serialize() const;
  // False when the bytes are not a block. Texts read with empty defaults;
  // Color, StartDate and EndDate must be there with their types, else the read
  // stops there and answers false (the fields read before keep their values).
  bool Deserialize(const core::TBytes& Data);
};

struct TBookmarkData {
  TBookmarkDBData Bookmark;
  core::TSerializableStringArray Cameras;
  bool LockRecording = false;
  bool LockRecordingExpirationEnabled = false;
  core::TDateTime LockRecordingExpiration = 0;
  core::TSerializableStringArray LockRecordings;

  // Bytes Bookmark, Bytes Cameras, Boolean LockRecording, Boolean
  // LockRecordingExpirationEnabled, DateTime LockRecordingExpiration, Bytes
  // LockRecordings.
  core::TBytes Serialize() const;
  // False when the bytes are not a block or LockRecordingExpiration is missing
  // (or not a DateTime); the nested blobs load as they can, the flags default
  // to false.
  bool Deserialize(const core::TBytes& Data);
};

// Bytes "Data" = Data.Serialize().
class TCommCommandSetBookmark : public core::TCommCommand {
public:
  TBookmarkData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetBookmark, (core::TCommCommand), ())
};

// Class serialisation: String "ErrorMsg", then String "OK".
class TCommCommandSetBookmarkOK : public core::TCommCommandOK {
public:
  std::string ErrorMsg;
  SENTROVA_COMM_COMMAND(TCommCommandSetBookmarkOK, (core::TCommCommandOK), (ErrorMsg))
};

// String "HashCode", Boolean "RemoveRecordingLocks", String "BookmarkTitle",
// Bytes "Cameras" (the array's blob).
class TCommCommandDelBookmark : public core::TCommCommand {
public:
  std::string HashCode;
  bool RemoveRecordingLocks = false;
  std::string BookmarkTitle;
  core::TSerializableStringArray Cameras;

  bool SaveParams(core::TCommParams& Params) override;
  // Reads all four with defaults; the answer is the Cameras blob's.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandDelBookmark, (core::TCommCommand), ())
};

// As its base: "RegistrationError" by member name.
class TCommCommandDelBookmarkOK : public TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandDelBookmarkOK, (TCommCommandRegistrationResult), ())
};

// The bookmark unit's registration procedure: the four commands, in this order.
void RegisterBookmarkCommands();

}  // namespace sentrova::model
