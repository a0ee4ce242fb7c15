/*
 * Turns bookmark records into named-parameter blocks and back, and does the same for the set and
 * delete commands that carry them. The outer bookmark record nests the inner record, the cameras
 * and the recording locks, each as its own bytes parameter, so every nested type parses its own
 * block. Loading catches every exception and answers false. The four commands are registered
 * together.
 */
#include "model/BookmarkData.h"

#include <exception>

namespace sentrova::model {

core::TBytes TBookmarkDBData::Serialize() const {
  core::TCommParams params;
  params.CreateStringParam("HashCode", HashCode);
  params.CreateStringParam("Title", Title);
  params.CreateIntegerParam("Color", Color);
  params.CreateDateTimeParam("StartDate", StartDate);
  params.CreateDateTimeParam("EndDate", EndDate);
  params.CreateStringParam("Remarks", Remarks);
  params.CreateStringParam("User", User);
  return params.Serialize();
}

bool TBookmarkDBData::Deserialize(const core::TBytes& Data) {
  try {
    core::TCommParams params;
    // A block that does not parse fails before any field is touched, so the record keeps its
    // earlier values.
    if (!params.Deserialize(Data)) return false;
    // Strings fall back to empty when absent; Color and the two dates are read with the other flag
    // value and have 0 as their fallback.
    HashCode = params.ReadStringParam("HashCode", true, "");
    Title = params.ReadStringParam("Title", true, "");
    Color = params.ReadIntegerParam("Color", false, 0);
    StartDate = params.ReadDateTimeParam("StartDate", false, 0);
    EndDate = params.ReadDateTimeParam("EndDate", false, 0);
    Remarks = params.ReadStringParam("Remarks", true, "");
    User = params.ReadStringParam("User", true, "");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

core::TBytes TBookmarkData::Serialize() const {
  core::TCommParams params;
  params.CreateBytesParam("Bookmark", Bookmark.Serialize());
  params.CreateBytesParam("Cameras", Cameras.Serialize());
  params.CreateBooleanParam("LockRecording", LockRecording);
  params.CreateBooleanParam("LockRecordingExpirationEnabled", LockRecordingExpirationEnabled);
  params.CreateDateTimeParam("LockRecordingExpiration", LockRecordingExpiration);
  params.CreateBytesParam("LockRecordings", LockRecordings.Serialize());
  return params.Serialize();
}

bool TBookmarkData::Deserialize(const core::TBytes& Data) {
  try {
    core::TCommParams params;
    if (!params.Deserialize(Data)) return false;
    // The nested Deserialize answers are not checked: a nested block that does not parse leaves
    // that member however the call leaves it, and the outer answer is still true.
    Bookmark.Deserialize(params.ReadBytesParam("Bookmark", true, {}));
    Cameras.Deserialize(params.ReadBytesParam("Cameras", true, {}));
    LockRecording = params.ReadBooleanParam("LockRecording", true, false);
    LockRecordingExpirationEnabled = params.ReadBooleanParam("LockRecordingExpirationEnabled", true, false);
    // Read and written whatever the value of LockRecordingExpirationEnabled.
    LockRecordingExpiration = params.ReadDateTimeParam("LockRecordingExpiration", false, 0);
    LockRecordings.Deserialize(params.ReadBytesParam("LockRecordings", true, {}));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetBookmark::SaveParams(core::TCommParams& Params) {
  try {
    // The whole record goes into the one bytes parameter "Data", so this command's wire form
    // changes only when TBookmarkData's block does.
    Params.CreateBytesParam("Data", Data.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetBookmark::LoadParams(core::TCommParams& Params) {
  try {
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandDelBookmark::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateStringParam("HashCode", HashCode);
    Params.CreateBooleanParam("RemoveRecordingLocks", RemoveRecordingLocks);
    Params.CreateStringParam("BookmarkTitle", BookmarkTitle);
    Params.CreateBytesParam("Cameras", Cameras.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandDelBookmark::LoadParams(core::TCommParams& Params) {
  try {
    // The three plain fields are assigned before the cameras parse, so a command whose Cameras
    // block fails answers false but keeps them; unlike the bookmark record, here the camera answer
    // decides the result.
    HashCode = Params.ReadStringParam("HashCode", true, "");
    RemoveRecordingLocks = Params.ReadBooleanParam("RemoveRecordingLocks", true, false);
    BookmarkTitle = Params.ReadStringParam("BookmarkTitle", true, "");
    return Cameras.Deserialize(Params.ReadBytesParam("Cameras", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

void RegisterBookmarkCommands() {
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandSetBookmark>());
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandSetBookmarkOK>());
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandDelBookmark>());
  core::RegisterCommCommand(core::CommandClassOf<TCommCommandDelBookmarkOK>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetBookmark)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetBookmarkOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelBookmark)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelBookmarkOK)
}  // namespace sentrova::model
