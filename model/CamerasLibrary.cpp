/*
 * Turns camera configuration, camera status and the camera commands into parameter blocks and
 * back. Each camera record has a static record form that lists its keys in tree order, with each
 * key's kind, default and write modes. The records' SaveParams, ReadParams and SetDefaults hand
 * their form a key prefix and a context that carries the mode and the relay flag, and the form
 * walks nested Record lines down the tree. TCameraData::Serialize and Deserialize wrap that walk
 * in a config-key scope and a fresh block. Two localised bookmark descriptions sit under a mutex;
 * a language callback refreshes them, and the forms read them as defaults. The command classes
 * pack these blocks, and RegisterCamerasCommands registers them.
 */
#include "model/CamerasLibrary.h"

#include <exception>

#include "core/FuncoesCrypt.h"
#include "core/GeneralHelpers.h"
#include "core/Localization.h"
#include "core/LocaleText.h"
#include "core/ProfileNames.h"
#include "core/SafeString.h"
#include "core/Traducao.h"
#include "model/EventsLibrary.h"
#include "model/MediaProfilesLibrary.h"
#include "model/ParamsHelpers.h"
#include "model/RecordForm.h"
#include "platform/ThreadSafety.h"

namespace sentrova::model {

namespace {

// ---------------------------------------------------------------------------
// Localised defaults

platform::TMutex textsLock;
// Default Description of the self-healing bookmark, read through SelfHealingBookmarkDefaultText.
// It stays empty until UpdateCameraTexts first runs, and UnsubscribeCameraTexts empties it again.
std::string selfHealingBookmarkText GUARDED_BY(textsLock);
// Default Description of the profile-change bookmark, read through
// ProfileChangeBookmarkDefaultText; it follows the same life cycle as the self-healing text.
std::string profileChangeBookmarkText GUARDED_BY(textsLock);

// Language callback that SubscribeCameraTexts registers. It rebuilds both default descriptions for
// the current language and swaps them in together.
void UpdateCameraTexts() {
  // Translated outside the lock: TranslateText may make the translation module.
  std::string selfHealing = core::TranslateText("IDS_201000");
  std::string profileChange = core::TranslateText("IDS_201001");
  // The lock covers only the two moves, so readers of the defaults wait only for the swap and not
  // for the translation.
  platform::TMutexLock guard(textsLock);
  selfHealingBookmarkText = std::move(selfHealing);
  profileChangeBookmarkText = std::move(profileChange);
}

// ---------------------------------------------------------------------------
// The key table
//
// One record form per record of the tree, in the tree's order; each line is
// one key of the camera block: member, key segment, kind, default, and the
// modes that write it (no Modes: every mode that reaches the line). A key's
// path is the segments of the Record lines above it followed by its own.

constexpr TFormModes kF = FormMode(cdsFull);
// Bit of the view mode. A line marked with it is written when the block is saved with cdsView.
constexpr TFormModes kV = FormMode(cdsView);
// Both mode bits. A kFV line is written in full and view blocks alike, while a kF line is skipped
// when saving for viewing.
constexpr TFormModes kFV = kF | kV;

// The relay switch of the camera, handed down with the mode.
constexpr std::uint32_t kRelayFlag = 1;

// Written in cdsFull, and in cdsView when live video is not relayed (a viewing
// client then connects to the camera itself and needs its credentials).
bool FullOrNotRelayed(const TFormContext& context) {
  // Example: cdsView with Relay true gives Flags 1, so this answers false and UseSSL, Username and
  // Password are left out. cdsView with Relay false, or any cdsFull save, writes them.
  return context.Mode == cdsFull || (context.Flags & kRelayFlag) == 0;
}

// Packs the mode as the context's integer and the relay switch as bit 0 of Flags. Relay defaults
// to false, so a context built without it makes FullOrNotRelayed answer true in every mode.
TFormContext Context(TCameraDataSerializationMode mode, bool relay = false) {
  return TFormContext{static_cast<std::int32_t>(mode), relay ? kRelayFlag : 0u};
}

// Builds the live-view text of the stored manual events: a count entry, then one packed
// name/description pair per event, all packed into one string. Example: two events A/x and B/y
// give the items "CO:2", "EV1:" plus packed "NO:A","DE:x", and "EV2:" plus packed "NO:B","DE:y".
std::string LiveViewManualEvents(const std::string& manualEvents) {
  TManualEventArray events;
  // A failed parse may leave some events in the array; clearing it makes the result a plain "CO:0"
  // instead of a partial list.
  if (!ReadLegacyEventList(manualEvents, events, true)) events.clear();
  core::TStringArray items;
  // One slot more than the events, for the count entry.
  items.reserve(events.size() + 1);
  // The count comes first. Events are numbered from 1, so the last EV index always equals the
  // count.
  items.push_back("CO:" + std::to_string(events.size()));
  for (std::size_t i = 0; i < events.size(); ++i) {
    items.push_back("EV" + std::to_string(i + 1) + ":" +
                    core::JoinPackedStrings({"NO:" + events[i].Name, "DE:" + events[i].Description}));
  }
  return core::JoinPackedStrings(items);
}

// The manual events of a cdsView block: the live-view form under the key of
// the stored text. Write-only: a reader takes "ManualEvents" as it is.
void SaveLiveViewManualEvents(const std::string& value, core::TCommParams& params, const std::string& key) {
  // Writes under the same key as the full-mode line, so a view block carries "ManualEvents"
  // exactly as a full block does, only in the other form.
  params.CreateStringParam(key, LiveViewManualEvents(value));
}
// Loader that does nothing. Custom needs one; on reading, the plain string line fills
// ManualEvents.
void SkipRead(std::string&, core::TCommParams&, const std::string&) {}

// Keys of the camera's connection, reached through General. Only Transport travels in every mode.
// UseSSL and the credentials follow the relay test; the address, the ports and Timeout (default
// 30000) are full-mode only.
const TRecordForm<TCameraDataGeneralConnection>& ConnectionForm() {
  using R = TCameraDataGeneralConnection;
  // A function-local static: the form is built once on first use, and C++ makes that first
  // initialisation happen only once across threads. Every form below relies on this.
  static const TRecordForm<R> form{
      Field<&R::Address>("Address", fkString).Modes(kF),
      Field<&R::Port>("Port", fkInteger, 80).Modes(kF),
      Custom<&R::ExtraPorts, &SaveExtraConnectionPorts, &LoadExtraConnectionPorts>("ExtraPorts").Modes(kF),
      Field<&R::UseSSL>("UseSSL", fkBoolean, false).Modes(kFV).When(FullOrNotRelayed),
      Field<&R::Username>("Username", fkEnciphered).Modes(kFV).When(FullOrNotRelayed),
      Field<&R::Password>("Password", fkEnciphered).Modes(kFV).When(FullOrNotRelayed),
      Field<&R::Timeout>("Timeout", fkInteger, 30000).Modes(kF),
      Field<&R::Transport>("Transport", fkInteger, ttAuto).Modes(kFV),
  };
  return form;
}

// General is written in every mode, since CameraForm gives it no Modes. Only Directory is held
// back from view blocks. The Connection line also has no Modes, so its own lines decide what
// reaches each mode.
const TRecordForm<TCameraDataGeneral>& GeneralForm() {
  using R = TCameraDataGeneral;
  static const TRecordForm<R> form{
      Field<&R::DUID>("DUID", fkDUIDBytes).Modes(kFV),
      Field<&R::Name>("Name", fkString).Modes(kFV),
      Field<&R::Description>("Description", fkString).Modes(kFV),
      Field<&R::Model>("Model", fkString, "3S Vision N1071").Modes(kFV),
      Field<&R::Firmware>("Firmware", fkString, "1.01").Modes(kFV),
      Field<&R::Channel>("Channel", fkInteger, 1).Modes(kFV),
      Field<&R::Shortcut>("Shortcut", fkString).Modes(kFV),
      Field<&R::Latitude>("Latitude", fkSingle).Modes(kFV),
      Field<&R::Longitude>("Longitude", fkSingle).Modes(kFV),
      Field<&R::Memo>("Memo", fkString).Modes(kFV),
      Field<&R::Activate>("Activate", fkBoolean, true).Modes(kFV),
      Field<&R::Group>("Group", fkDUIDBytes).Modes(kFV),
      Field<&R::Directory>("Directory", fkString).Modes(kF),
      Record<&R::Connection, &ConnectionForm>("Connection"),
  };
  return form;
}

// The Profile default is handed over as a function, not as a fixed text.
const TRecordForm<TCameraDataMotionDetectionProfileData>& MotionProfileForm() {
  using R = TCameraDataMotionDetectionProfileData;
  static const TRecordForm<R> form{
      Field<&R::UseProfile>("UseProfile", fkBoolean, false),
      Field<&R::Profile>("Profile", fkString, &core::DefaultRecordingProfileName),
  };
  return form;
}

// Reached only through MotionDetection, which CameraForm marks kF, so these keys appear only in
// full blocks. Sensitivity defaults to 80.
const TRecordForm<TCameraDataMotionDetectionSensorData>& MotionSensorForm() {
  using R = TCameraDataMotionDetectionSensorData;
  static const TRecordForm<R> form{
      Field<&R::Area>("Area", fkString),
      Field<&R::DetectionType>("DetectionType", fkInteger, tdmIncluir),
      Field<&R::Sensitivity>("Sensitivity", fkInteger, 80),
  };
  return form;
}

// Its keys sit under the MotionDetection, AutoDisable and PTZ segments. HoldoffTime defaults to 3.
const TRecordForm<TCameraDataMotionDetectionAutoDisablePTZData>& MotionAutoDisablePTZForm() {
  using R = TCameraDataMotionDetectionAutoDisablePTZData;
  static const TRecordForm<R> form{
      Field<&R::DisableOnPTZOperation>("DisableOnPTZOperation", fkBoolean, false),
      Field<&R::DisableOnPTZPreset>("DisableOnPTZPreset", fkBoolean, false),
      Field<&R::HoldoffTime>("HoldoffTime", fkInteger, 3),
  };
  return form;
}

// Holds no keys of its own, only the PTZ sub-record's segment.
const TRecordForm<TCameraDataMotionDetectionAutoDisableData>& MotionAutoDisableForm() {
  using R = TCameraDataMotionDetectionAutoDisableData;
  static const TRecordForm<R> form{
      Record<&R::PTZ, &MotionAutoDisablePTZForm>("PTZ"),
  };
  return form;
}

// The member MinDuration travels under the key "MinimumDuration". The key string fixes the block's
// name, so renaming the member leaves stored blocks readable.
const TRecordForm<TCameraDataMotionDetection>& MotionDetectionForm() {
  using R = TCameraDataMotionDetection;
  static const TRecordForm<R> form{
      Field<&R::DetectionType>("DetectionType", fkInteger, mdSoftware),
      Field<&R::UseIFrameOnly>("UseIFrameOnly", fkBoolean, false),
      Field<&R::EndInterval>("EndInterval", fkInteger, 1500),
      Field<&R::MinDuration>("MinimumDuration", fkInteger, 0),
      Record<&R::Profile, &MotionProfileForm>("Profile"),
      Record<&R::Sensor, &MotionSensorForm>("Sensor"),
      Record<&R::AutoDisable, &MotionAutoDisableForm>("AutoDisable"),
  };
  return form;
}

// Input is active by default.
const TRecordForm<TCameraDataAudioInput>& AudioInputForm() {
  static const TRecordForm<TCameraDataAudioInput> form{
      Field<&TCameraDataAudioInput::Activate>("Activate", fkBoolean, true),
  };
  return form;
}

// Output is active by default, like Input.
const TRecordForm<TCameraDataAudioOutput>& AudioOutputForm() {
  static const TRecordForm<TCameraDataAudioOutput> form{
      Field<&TCameraDataAudioOutput::Activate>("Activate", fkBoolean, true),
  };
  return form;
}

// Both sub-records are written whenever Audio is, which CameraForm allows in full and view blocks.
const TRecordForm<TCameraDataAudio>& AudioForm() {
  using R = TCameraDataAudio;
  static const TRecordForm<R> form{
      Record<&R::Input, &AudioInputForm>("Input"),
      Record<&R::Output, &AudioOutputForm>("Output"),
  };
  return form;
}

// The colour and tone values default to 0, but Saturation defaults to 255.
const TRecordForm<TCameraDataImageAttributes>& ImageAttributesForm() {
  using R = TCameraDataImageAttributes;
  static const TRecordForm<R> form{
      Field<&R::Red>("Red", fkInteger, 0),
      Field<&R::Green>("Green", fkInteger, 0),
      Field<&R::Blue>("Blue", fkInteger, 0),
      Field<&R::Contrast>("Contrast", fkInteger, 0),
      Field<&R::Brightness>("Brightness", fkInteger, 0),
      Field<&R::Saturation>("Saturation", fkInteger, 255),
  };
  return form;
}

// Crop is off by default. Its Data travels as raw bytes.
const TRecordForm<TCameraDataImageFiltersCrop>& ImageCropForm() {
  using R = TCameraDataImageFiltersCrop;
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, false),
      Field<&R::BilinearStretch>("BilinearStretch", fkBoolean, false),
      Field<&R::Data>("Data", fkBytes),
  };
  return form;
}

// SharpenFactor defaults to 2 even while Sharpen is off.
const TRecordForm<TCameraDataImageFilters>& ImageFiltersForm() {
  using R = TCameraDataImageFilters;
  static const TRecordForm<R> form{
      Field<&R::Flip>("Flip", fkBoolean, false),
      Field<&R::Flop>("Flop", fkBoolean, false),
      Field<&R::Grayscale>("Grayscale", fkBoolean, false),
      Field<&R::Invert>("Invert", fkBoolean, false),
      Field<&R::Sharpen>("Sharpen", fkBoolean, false),
      Field<&R::SharpenFactor>("SharpenFactor", fkInteger, 2),
      Field<&R::Deinterlacing>("Deinterlacing", fkBoolean, false),
      Record<&R::Crop, &ImageCropForm>("Crop"),
  };
  return form;
}

// No mode test: the image settings travel in every mode.
const TRecordForm<TCameraDataImage>& ImageForm() {
  using R = TCameraDataImage;
  static const TRecordForm<R> form{
      Record<&R::Attributes, &ImageAttributesForm>("Attributes"),
      Record<&R::Filters, &ImageFiltersForm>("Filters"),
  };
  return form;
}

// The member LensData is written under the key "Data", not under its own name.
const TRecordForm<TCameraDataLens>& LensForm() {
  using R = TCameraDataLens;
  static const TRecordForm<R> form{
      Field<&R::LensType>("LensType", fkInteger, ltNormal),
      Field<&R::LensData>("Data", fkBytes),
  };
  return form;
}

// The start and end events travel as plain strings.
const TRecordForm<TCameraDataStreamingRecordingProfileChangeOnEvent>& ProfileChangeOnEventForm() {
  using R = TCameraDataStreamingRecordingProfileChangeOnEvent;
  static const TRecordForm<R> form{
      Field<&R::Active>("Active", fkBoolean, false),
      Field<&R::StartEvents>("StartEvents", fkString),
      Field<&R::EndEvents>("EndEvents", fkString),
  };
  return form;
}

// Description defaults to the localised profile-change text read under textsLock. It is empty if
// the texts were never subscribed. Color defaults to 255.
const TRecordForm<TCameraDataStreamingRecordingProfileChangeBookmark>& ProfileChangeBookmarkForm() {
  using R = TCameraDataStreamingRecordingProfileChangeBookmark;
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, false),
      Field<&R::Color>("Color", fkInteger, 255),
      Field<&R::Description>("Description", fkString, &ProfileChangeBookmarkDefaultText),
  };
  return form;
}

// Reached only in full blocks, because StreamingRecordingForm marks its ProfileChange line kF.
const TRecordForm<TCameraDataStreamingRecordingProfileChange>& ProfileChangeForm() {
  using R = TCameraDataStreamingRecordingProfileChange;
  static const TRecordForm<R> form{
      Field<&R::ChangeOnMotion>("ChangeOnMotion", fkBoolean, false),
      Field<&R::MediaProfile>("MediaProfile", fkString),
      Record<&R::ChangeOnEvent, &ProfileChangeOnEventForm>("ChangeOnEvent"),
      Record<&R::Bookmark, &ProfileChangeBookmarkForm>("Bookmark"),
  };
  return form;
}

// The pre-event snapshot buffer, off by default with Size 5. Like ProfileChange, it is full-mode
// only.
const TRecordForm<TCameraDataStreamingRecordingSnapshotBuffer>& SnapshotBufferForm() {
  using R = TCameraDataStreamingRecordingSnapshotBuffer;
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, false),
      Field<&R::Size>("Size", fkInteger, 5),
  };
  return form;
}

// MediaProfile is written wherever Streaming goes, that is in full and view blocks. The two
// sub-records below are held back from viewing.
const TRecordForm<TCameraDataStreamingRecording>& StreamingRecordingForm() {
  using R = TCameraDataStreamingRecording;
  static const TRecordForm<R> form{
      Field<&R::MediaProfile>("MediaProfile", fkString, &core::DefaultRecordingProfileName),
      Record<&R::ProfileChange, &ProfileChangeForm>("ProfileChange").Modes(kF),
      Record<&R::SnapshotBuffer, &SnapshotBufferForm>("SnapshotBuffer").Modes(kF),
  };
  return form;
}

// Off by default. ChangeMediaProfile defaults to an empty string.
const TRecordForm<TCameraDataStreamingVisualizationSelection>& CameraSelectionForm() {
  using R = TCameraDataStreamingVisualizationSelection;
  static const TRecordForm<R> form{
      Field<&R::Active>("Active", fkBoolean, false),
      Field<&R::ChangeMediaProfile>("ChangeMediaProfile", fkString),
  };
  return form;
}

// Relay defaults to true. TCameraData::SaveParams takes the relay flag from this member, so with
// defaults a view block leaves out the camera's credentials.
const TRecordForm<TCameraDataStreamingVisualization>& VisualizationForm() {
  using R = TCameraDataStreamingVisualization;
  static const TRecordForm<R> form{
      Field<&R::InternalAddress>("InternalAddress", fkString),
      Field<&R::InternalPort>("InternalPort", fkInteger, 80),
      Field<&R::ExternalAddress>("ExternalAddress", fkString),
      Field<&R::ExternalPort>("ExternalPort", fkInteger, 80),
      Field<&R::Timeout>("Timeout", fkInteger, 4000),
      Field<&R::MediaProfile>("MediaProfile", fkString, &core::DefaultViewingProfileName),
      Field<&R::MobileMediaProfile>("MobileMediaProfile", fkString, &core::DefaultViewingProfileName),
      Field<&R::Relay>("Relay", fkBoolean, true),
      Record<&R::CameraSelection, &CameraSelectionForm>("CameraSelection"),
  };
  return form;
}

// MediaProfiles takes its default from GetDefaultMediaProfiles rather than from a fixed text.
const TRecordForm<TCameraDataStreaming>& StreamingForm() {
  using R = TCameraDataStreaming;
  static const TRecordForm<R> form{
      Field<&R::MediaProfiles>("MediaProfiles", fkString, &GetDefaultMediaProfiles),
      Record<&R::Recording, &StreamingRecordingForm>("Recording"),
      Record<&R::Visualization, &VisualizationForm>("Visualization"),
  };
  return form;
}

// The schedule travels as bytes, and the start and end events as strings.
const TRecordForm<TCameraDataRecordingConfigurationScheduling>& RecordingSchedulingForm() {
  using R = TCameraDataRecordingConfigurationScheduling;
  static const TRecordForm<R> form{
      Field<&R::Schedule>("Schedule", fkBytes),
      Field<&R::InitialEvents>("InitialEvents", fkString),
      Field<&R::FinalEvents>("FinalEvents", fkString),
  };
  return form;
}

// Defaults: continuous recording, 30 days, and 3 units of buffer before and after.
const TRecordForm<TCameraDataRecordingConfiguration>& RecordingConfigForm() {
  using R = TCameraDataRecordingConfiguration;
  static const TRecordForm<R> form{
      Field<&R::RecordingType>("RecordingType", fkInteger, rtContinuous),
      Field<&R::RecordingDays>("RecordingDays", fkInteger, 30),
      Field<&R::KeepConnectionOpen>("KeepConnectionOpen", fkBoolean, false),
      Field<&R::BufferPre>("BufferPre", fkInteger, 3),
      Field<&R::BufferPos>("BufferPos", fkInteger, 3),
      Record<&R::Scheduling, &RecordingSchedulingForm>("Scheduling"),
  };
  return form;
}

// The bookmark defaults to Activate true, while the SelfHealing record around it defaults to off.
// Its Description falls back to the localised self-healing text.
const TRecordForm<TCameraDataRecordingSelfHealingBookmark>& SelfHealingBookmarkForm() {
  using R = TCameraDataRecordingSelfHealingBookmark;
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, true),
      Field<&R::Color>("Color", fkInteger, 255),
      Field<&R::Description>("Description", fkString, &SelfHealingBookmarkDefaultText),
      Field<&R::AutoDownload>("AutoDownload", fkBoolean, false),
  };
  return form;
}

// Off by default, with shsCameraEdge as the source.
const TRecordForm<TCameraDataRecordingSelfHealing>& SelfHealingForm() {
  using R = TCameraDataRecordingSelfHealing;
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, false),
      Field<&R::Source>("Source", fkInteger, shsCameraEdge),
      Record<&R::Bookmark, &SelfHealingBookmarkForm>("Bookmark"),
  };
  return form;
}

// WipeRecordings is on by default with 2 days; SyncDays defaults to 1. The error alert is on and
// the completion alert off.
const TRecordForm<TCameraDataRecordingArchiving>& ArchivingForm() {
  using R = TCameraDataRecordingArchiving;
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, false),
      Field<&R::Directory>("Directory", fkString),
      Field<&R::WipeRecordings>("WipeRecordings", fkBoolean, true),
      Field<&R::WipeRecordingsDays>("WipeRecordingsDays", fkInteger, 2),
      Field<&R::SyncDays>("SyncDays", fkInteger, 1),
      Field<&R::OperationSchedule>("OperationSchedule", fkBytes),
      Field<&R::ArchivingErrorAlert>("ArchivingErrorAlert", fkBoolean, true),
      Field<&R::ArchivingCompleteAlert>("ArchivingCompleteAlert", fkBoolean, false),
      Field<&R::AlertGroup>("AlertGroup", fkString),
  };
  return form;
}

// Off by default, with metadata type cmNone.
const TRecordForm<TCameraDataRecordingMetadata>& MetadataForm() {
  using R = TCameraDataRecordingMetadata;
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, false),
      Field<&R::MetadataType>("MetadataType", fkInteger, cmNone),
      Field<&R::SourceObject>("SourceObject", fkString),
  };
  return form;
}

// The whole recording subtree is full-mode only, because CameraForm marks Recording kF.
const TRecordForm<TCameraDataRecording>& RecordingForm() {
  using R = TCameraDataRecording;
  static const TRecordForm<R> form{
      Record<&R::Config, &RecordingConfigForm>("Config"),
      Record<&R::SelfHealing, &SelfHealingForm>("SelfHealing"),
      Record<&R::Archiving, &ArchivingForm>("Archiving"),
      Record<&R::Metadata, &MetadataForm>("Metadata"),
  };
  return form;
}

// Shared by five records: Playback, LiveView and PTZ under Rights, and Listen and Speak under
// Audio. Each sits under its own segment, so their Users and UserGroups keys stay apart.
const TRecordForm<TCameraDataRightsData>& RightsDataForm() {
  using R = TCameraDataRightsData;
  static const TRecordForm<R> form{
      Field<&R::Users>("Users", fkString),
      Field<&R::UserGroups>("UserGroups", fkString),
  };
  return form;
}

// Two RightsData records under the Listen and Speak segments.
const TRecordForm<TCameraDataRightsAudio>& RightsAudioForm() {
  using R = TCameraDataRightsAudio;
  static const TRecordForm<R> form{
      Record<&R::Listen, &RightsDataForm>("Listen"),
      Record<&R::Speak, &RightsDataForm>("Speak"),
  };
  return form;
}

// Reached only in full blocks.
const TRecordForm<TCameraDataRights>& RightsForm() {
  using R = TCameraDataRights;
  static const TRecordForm<R> form{
      Record<&R::Playback, &RightsDataForm>("Playback"),
      Record<&R::LiveView, &RightsDataForm>("LiveView"),
      Record<&R::PTZ, &RightsDataForm>("PTZ"),
      Record<&R::Audio, &RightsAudioForm>("Audio"),
  };
  return form;
}

// The schedule travels as bytes; the excluded users and groups as strings.
const TRecordForm<TCameraDataPTZOperationSchedule>& PTZOperationScheduleForm() {
  using R = TCameraDataPTZOperationSchedule;
  static const TRecordForm<R> form{
      Field<&R::Schedule>("Schedule", fkBytes),
      Field<&R::ExcludedUserGroups>("ExcludedUserGroups", fkString),
      Field<&R::ExcludedUsers>("ExcludedUsers", fkString),
  };
  return form;
}

// The whole record is held back from view blocks by PTZForm's kF mark. UsageTime defaults to 60.
const TRecordForm<TCameraDataPTZUsageData>& PTZUsageForm() {
  using R = TCameraDataPTZUsageData;
  static const TRecordForm<R> form{
      Field<&R::UsageTime>("UsageTime", fkInteger, 60),
      Field<&R::KeepLastUser>("KeepLastUser", fkBoolean, false),
  };
  return form;
}

// Viewers get only UnlockOnDeselect (default true). The timer settings are full-mode only.
const TRecordForm<TCameraDataPTZLockData>& PTZLockForm() {
  using R = TCameraDataPTZLockData;
  static const TRecordForm<R> form{
      Field<&R::UnlockTimer>("UnlockTimer", fkBoolean, false).Modes(kF),
      Field<&R::UnlockTime>("UnlockTime", fkInteger, 120).Modes(kF),
      Field<&R::UnlockOnDeselect>("UnlockOnDeselect", fkBoolean, true).Modes(kFV),
  };
  return form;
}

// View blocks carry the patrol state and its Schemes. Resume timing and the patrol Schedule are
// full-mode only.
const TRecordForm<TCameraDataPTZPatrolData>& PTZPatrolForm() {
  using R = TCameraDataPTZPatrolData;
  static const TRecordForm<R> form{
      Field<&R::Active>("Active", fkBoolean, true).Modes(kFV),
      Field<&R::ResumeOnExit>("ResumeOnExit", fkBoolean, true).Modes(kFV),
      Field<&R::AllowStop>("AllowStop", fkBoolean, false).Modes(kFV),
      Field<&R::Schemes>("Schemes", fkBytes).Modes(kFV),
      Field<&R::ResumeAfterTime>("ResumeAfterTime", fkBoolean, true).Modes(kF),
      Field<&R::ResumeAfterTimeInt>("ResumeAfterTimeInt", fkInteger, 60).Modes(kF),
      Field<&R::Schedule>("Schedule", fkBytes).Modes(kF),
  };
  return form;
}

// The auxiliary list travels as raw bytes.
const TRecordForm<TCameraDataPTZAuxiliaryData>& PTZAuxiliaryForm() {
  static const TRecordForm<TCameraDataPTZAuxiliaryData> form{
      Field<&TCameraDataPTZAuxiliaryData::List>("List", fkBytes),
  };
  return form;
}

// The scales read back as they were when their keys are missing (TScale).
const TRecordForm<TCameraDataPTZJoystickAdjust>& PTZJoystickForm() {
  using R = TCameraDataPTZJoystickAdjust;
  // The fkPrefixed lines hand the scale objects the line's key to write their own keys beneath it.
  // Delay defaults to 200.
  static const TRecordForm<R> form{
      Field<&R::Delay>("Delay", fkInteger, 200),
      Field<&R::PanScale>("PanScale", fkPrefixed),
      Field<&R::TiltScale>("TiltScale", fkPrefixed),
      Field<&R::ZoomScale>("ZoomScale", fkPrefixed),
      Field<&R::FocusScale>("FocusScale", fkPrefixed),
      Field<&R::IrisScale>("IrisScale", fkPrefixed),
  };
  return form;
}

// Home defaults to -1 and COMPort to 1. Usage is the only sub-record held back from view blocks;
// the others follow their own lines.
const TRecordForm<TCameraDataPTZ>& PTZForm() {
  using R = TCameraDataPTZ;
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, true),
      Field<&R::PTZType>("PTZType", fkInteger, ptzInternal),
      Field<&R::Driver>("Driver", fkString),
      Field<&R::ID485>("ID485", fkInteger, 0),
      Field<&R::COMPort>("COMPort", fkInteger, 1),
      Field<&R::Presets>("Presets", fkString),
      Field<&R::Home>("Home", fkInteger, -1),
      Record<&R::OperationSchedule, &PTZOperationScheduleForm>("OperationSchedule"),
      Record<&R::Usage, &PTZUsageForm>("Usage").Modes(kF),
      Record<&R::Lock, &PTZLockForm>("Lock"),
      Record<&R::Patrol, &PTZPatrolForm>("Patrol"),
      Record<&R::Auxiliary, &PTZAuxiliaryForm>("Auxiliary"),
      Record<&R::Joystick, &PTZJoystickForm>("Joystick"),
  };
  return form;
}

// PoolingInterval defaults to 2000 and Timeout to 10000. The scheduling travels as bytes.
const TRecordForm<TCameraDataIOInput>& IOInputForm() {
  using R = TCameraDataIOInput;
  static const TRecordForm<R> form{
      Field<&R::InputEvents>("InputEvents", fkString),
      Field<&R::PoolingInterval>("PoolingInterval", fkInteger, 2000),
      Field<&R::Timeout>("Timeout", fkInteger, 10000),
      Field<&R::Scheduling>("Scheduling", fkBytes),
      Field<&R::IgnoreFirstState>("IgnoreFirstState", fkBoolean, false),
  };
  return form;
}

// Output scripts travel as one string.
const TRecordForm<TCameraDataIOOutput>& IOOutputForm() {
  static const TRecordForm<TCameraDataIOOutput> form{
      Field<&TCameraDataIOOutput::Scripts>("Scripts", fkString),
  };
  return form;
}

// VPorts: "DigitalPortCount" (default 0) and "DigitalPortState" (default 1).
const TRecordForm<TCameraDataIO>& IOForm() {
  using R = TCameraDataIO;
  // IO is full-mode only. VPorts writes its own keys under the "VPorts" segment.
  static const TRecordForm<R> form{
      Record<&R::Input, &IOInputForm>("Input"),
      Record<&R::Output, &IOOutputForm>("Output"),
      Field<&R::VPorts>("VPorts", fkPrefixed),
  };
  return form;
}

// EventActions: "Actions", "ReceiversUserGroups", "ReceiversUsers" under the
// line's key.
const TRecordForm<TCameraDataEventsCommunicationFailure>& CommunicationFailureForm() {
  using R = TCameraDataEventsCommunicationFailure;
  // Failure alerts are on by default, with FailureTime 60, and retrigger.
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, true),
      Field<&R::FailureTime>("FailureTime", fkInteger, 60),
      Field<&R::Retrigger>("Retrigger", fkBoolean, true),
      Field<&R::EventActions>("EventActions", fkPrefixed),
  };
  return form;
}

const TRecordForm<TCameraDataEventsCommunicationRestore>& CommunicationRestoredForm() {
  using R = TCameraDataEventsCommunicationRestore;
  // On by default, and fires only after a failure unless TriggerOnFailureOnly is cleared.
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, true),
      Field<&R::TriggerOnFailureOnly>("TriggerOnFailureOnly", fkBoolean, true),
      Field<&R::EventActions>("EventActions", fkPrefixed),
  };
  return form;
}

const TRecordForm<TCameraDataEventsCommunication>& CommunicationForm() {
  using R = TCameraDataEventsCommunication;
  // The Failure and Restored records, each under its own segment.
  static const TRecordForm<R> form{
      Record<&R::Failure, &CommunicationFailureForm>("Failure"),
      Record<&R::Restored, &CommunicationRestoredForm>("Restored"),
  };
  return form;
}

const TRecordForm<TCameraDataEventsRecordingError>& RecordingFailureForm() {
  using R = TCameraDataEventsRecordingError;
  // RearmTime defaults to 3600.
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, true),
      Field<&R::RearmTime>("RearmTime", fkInteger, 3600),
      Field<&R::EventActions>("EventActions", fkPrefixed),
  };
  return form;
}

const TRecordForm<TCameraDataEventsRecordingRestored>& RecordingRestoredForm() {
  using R = TCameraDataEventsRecordingRestored;
  // On by default; RearmFailure is on.
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, true),
      Field<&R::RearmFailure>("RearmFailure", fkBoolean, true),
      Field<&R::EventActions>("EventActions", fkPrefixed),
  };
  return form;
}

const TRecordForm<TCameraDataEventsRecording>& EventsRecordingForm() {
  using R = TCameraDataEventsRecording;
  // Failure and Restored of recording, as for communication.
  static const TRecordForm<R> form{
      Record<&R::Failure, &RecordingFailureForm>("Failure"),
      Record<&R::Restored, &RecordingRestoredForm>("Restored"),
  };
  return form;
}

const TRecordForm<TCameraDataEventsMotionDetection>& EventsMotionDetectionForm() {
  using R = TCameraDataEventsMotionDetection;
  // Motion events are off by default. RearmTime is 10 and the separate e-mail rearm time is 300.
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, false),
      Field<&R::RearmTime>("RearmTime", fkInteger, 10),
      Field<&R::RearmTimeEmail>("RearmTimeEmail", fkInteger, 300),
      Field<&R::Scheduling>("Scheduling", fkBytes),
      Field<&R::EventActions>("EventActions", fkPrefixed),
  };
  return form;
}

const TRecordForm<TCameraDataEventsAudioDetectionData>& AudioDetectionDataForm() {
  using R = TCameraDataEventsAudioDetectionData;
  // DetectionTime is the only fkDouble in the table, with default 1.0. Threshold defaults to 50.
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, false),
      Field<&R::Threshold>("Threshold", fkInteger, 50),
      Field<&R::DetectionTime>("DetectionTime", fkDouble, 1.0),
      Field<&R::Scheduling>("Scheduling", fkBytes),
      Field<&R::EventActions>("EventActions", fkPrefixed),
  };
  return form;
}

const TRecordForm<TCameraDataEventsAudioDetection>& AudioDetectionForm() {
  using R = TCameraDataEventsAudioDetection;
  // High and Low share one form under different segments, so both carry the same keys and
  // defaults.
  static const TRecordForm<R> form{
      Record<&R::High, &AudioDetectionDataForm>("High"),
      Record<&R::Low, &AudioDetectionDataForm>("Low"),
  };
  return form;
}

const TRecordForm<TCameraDataEventsDeviceEvents>& DeviceEventsForm() {
  using R = TCameraDataEventsDeviceEvents;
  // The device events travel as bytes and are off by default.
  static const TRecordForm<R> form{
      Field<&R::Activate>("Activate", fkBoolean, false),
      Field<&R::Events>("Events", fkBytes),
  };
  return form;
}

// cdsView writes only the manual events, in their live-view form.
const TRecordForm<TCameraDataEvents>& EventsForm() {
  using R = TCameraDataEvents;
  // Two lines share the key "ManualEvents" and the mode picks one of them. Keep their modes
  // disjoint so each block writes the key once. On reading, only the fkString line acts, whatever
  // mode wrote the block.
  static const TRecordForm<R> form{
      Field<&R::ManualEvents>("ManualEvents", fkString).Modes(kF),
      Custom<&R::ManualEvents, &SaveLiveViewManualEvents, &SkipRead>("ManualEvents").Modes(kV).WriteOnly(),
      Record<&R::Communication, &CommunicationForm>("Communication").Modes(kF),
      Record<&R::Recording, &EventsRecordingForm>("Recording").Modes(kF),
      Record<&R::MotionDetection, &EventsMotionDetectionForm>("MotionDetection").Modes(kF),
      Record<&R::AudioDetection, &AudioDetectionForm>("AudioDetection").Modes(kF),
      Record<&R::DeviceEvents, &DeviceEventsForm>("DeviceEvents").Modes(kF),
  };
  return form;
}

const TRecordForm<TCameraDataPrivacyMask>& PrivacyMaskForm() {
  using R = TCameraDataPrivacyMask;
  // Viewers get the mask, its type and BlurFactor (default 1). The user lists are full-mode only.
  static const TRecordForm<R> form{
      Field<&R::Mask>("Mask", fkString).Modes(kFV),
      Field<&R::MaskType>("MaskType", fkInteger, pmOpaque).Modes(kFV),
      Field<&R::BlurFactor>("BlurFactor", fkInteger, 1).Modes(kFV),
      Field<&R::Users>("Users", fkString).Modes(kF),
      Field<&R::UserGroups>("UserGroups", fkString).Modes(kF),
  };
  return form;
}

const TRecordForm<TCameraDataPrivacyMode>& PrivacyModeForm() {
  using R = TCameraDataPrivacyMode;
  // Reached only in full blocks through PrivacyForm. AutoDeactivateTime defaults to 600.
  static const TRecordForm<R> form{
      Field<&R::Logic>("Logic", fkInteger, cpBlock),
      Field<&R::AutoDeactivate>("AutoDeactivate", fkBoolean, false),
      Field<&R::AutoDeactivateTime>("AutoDeactivateTime", fkInteger, 600),
      Field<&R::AutoOperationOnPTZUsage>("AutoOperationOnPTZUsage", fkBoolean, false),
      Field<&R::AutoOperationOnPTZPatrol>("AutoOperationOnPTZPatrol", fkBoolean, false),
      Field<&R::UserGroups>("UserGroups", fkString),
      Field<&R::Users>("Users", fkString),
  };
  return form;
}

const TRecordForm<TCameraDataPrivacy>& PrivacyForm() {
  using R = TCameraDataPrivacy;
  // The mask follows the mask lines' own modes, while PrivacyMode is kept to full blocks.
  static const TRecordForm<R> form{
      Record<&R::PrivacyMask, &PrivacyMaskForm>("PrivacyMask"),
      Record<&R::PrivacyMode, &PrivacyModeForm>("PrivacyMode").Modes(kF),
  };
  return form;
}

const TRecordForm<TCameraDataObjectLinks>& ObjectLinksForm() {
  // The links travel as raw bytes.
  static const TRecordForm<TCameraDataObjectLinks> form{
      Field<&TCameraDataObjectLinks::ObjectLinks>("ObjectLinks", fkBytes),
  };
  return form;
}

const TRecordForm<TCameraDataOperationalMaps>& OperationalMapsForm() {
  // The icon file name has a fixed default text.
  static const TRecordForm<TCameraDataOperationalMaps> form{
      Field<&TCameraDataOperationalMaps::IconFilename>("IconFilename", fkString, "Camera_3dRight_Blue.png"),
  };
  return form;
}

// The parameter-driver array names its elements "REC<i>" without the prefix:
// in a camera block they stand at the top level.
const TRecordForm<TCameraDataExtraParameters>& ExtraParametersForm() {
  using R = TCameraDataExtraParameters;
  // The driver array writes its elements at the level its loader expects. SetDefaults for this
  // record only clears the list.
  static const TRecordForm<R> form{
      Custom<&R::ExtraParameters, &SaveExtraParameterDrivers, &LoadExtraParameterDrivers>("ExtraParameters"),
  };
  return form;
}

// The camera block: the sub-records in field order, each under its name.
const TRecordForm<TCameraData>& CameraForm() {
  using R = TCameraData;
  // General, Image and ExtraParameters have no Modes, so they travel in every mode.
  // MotionDetection, Recording, Rights and IO are full-mode only; the rest go to full and view
  // blocks.
  static const TRecordForm<R> form{
      Record<&R::General, &GeneralForm>("General"),
      Record<&R::MotionDetection, &MotionDetectionForm>("MotionDetection").Modes(kF),
      Record<&R::Audio, &AudioForm>("Audio").Modes(kFV),
      Record<&R::Image, &ImageForm>("Image"),
      Record<&R::Lens, &LensForm>("Lens").Modes(kFV),
      Record<&R::Streaming, &StreamingForm>("Streaming").Modes(kFV),
      Record<&R::Recording, &RecordingForm>("Recording").Modes(kF),
      Record<&R::Rights, &RightsForm>("Rights").Modes(kF),
      Record<&R::PTZ, &PTZForm>("PTZ").Modes(kFV),
      Record<&R::IO, &IOForm>("IO").Modes(kF),
      Record<&R::Events, &EventsForm>("Events").Modes(kFV),
      Record<&R::Privacy, &PrivacyForm>("Privacy").Modes(kFV),
      Record<&R::ObjectLinks, &ObjectLinksForm>("ObjectLinks").Modes(kFV),
      Record<&R::OperationalMaps, &OperationalMapsForm>("OperationalMaps").Modes(kFV),
      Record<&R::ExtraParameters, &ExtraParametersForm>("ExtraParameters"),
  };
  return form;
}

// ---------------------------------------------------------------------------
// Status record

void SavePortStates(const std::array<std::string, 3>& value, core::TCommParams& params, const std::string& key) {
  // One string key per port, the key plus its index. Example: key "IOP" gives IOP0, IOP1 and IOP2.
  for (std::size_t i = 0; i < value.size(); ++i) params.CreateStringParam(key + std::to_string(i), value[i]);
}

void LoadPortStates(std::array<std::string, 3>& value, core::TCommParams& params, const std::string& key) {
  // A missing port key reads as an empty string, so a short block still fills all three slots.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = params.ReadStringParam(key + std::to_string(i), true, "");
}

const TRecordForm<TCameraStatusData>& StatusForm() {
  using R = TCameraStatusData;
  // Status keys are short codes with no Modes. The record is saved and read as its own block
  // through the form's Serialize and Deserialize, not under a camera prefix.
  static const TRecordForm<R> form{
      Field<&R::Name>("NA", fkString),
      Field<&R::Description>("DE", fkString),
      Field<&R::Activated>("AC", fkBoolean),
      Field<&R::Working>("WO", fkBoolean),
      Field<&R::Model>("MO", fkString),
      Field<&R::Address>("IP", fkString),
      Field<&R::ActiveTime>("AT", fkInt64),
      Field<&R::InactiveTime>("IT", fkInt64),
      Field<&R::ConfiguredToRecord>("CR", fkBoolean),
      Field<&R::WrittingToDisk>("WD", fkBoolean),
      Field<&R::RecordedVideoFrames>("RVF", fkInt64),
      Field<&R::RecordedAudioFrames>("RAF", fkInt64),
      Field<&R::VideoFPS>("FPS", fkInteger),
      Field<&R::TotalBPS>("BPS", fkInteger),
      Field<&R::RecordedBPS>("RBS", fkInteger),
      Field<&R::Connections>("CN", fkBytes),
      Field<&R::RecordingScheduling>("RS", fkInteger),
      Field<&R::IOScheduling>("IOS", fkInteger),
      Custom<&R::IOPortStates, &SavePortStates, &LoadPortStates>("IOP"),
      Field<&R::DeviceEventsStatus>("DES", fkString),
      Field<&R::SelfHealingEngineStatus>("ERS", fkString),
      Field<&R::SelfHealingMergerStatus>("EMS", fkString),
      Field<&R::SelfHealingDownloadQueue>("EDQ", fkBytes),
      Field<&R::RecordedBytes>("RB", fkInt64),
      Field<&R::RecordingDays>("RD", fkSingle),
      Field<&R::RecordingDaysEstimated>("RE", fkSingle),
      Field<&R::RecordingLimit>("RL", fkInteger),
      Field<&R::UsedDiskSpace>("US", fkInt64),
      Field<&R::RecordingBuffer>("BS", fkInteger),
  };
  return form;
}

}  // namespace

// ---------------------------------------------------------------------------
// The records' operations: each hands its form the prefix and the mode.

#define SENTROVA_CAMERA_DATA_PART_OPERATIONS(R, FormOf)                                                     \
  void R::SaveParams(core::TCommParams& Params, const std::string& Prefix,                                    \
                     TCameraDataSerializationMode Mode) const {                                              \
    FormOf().Save(*this, Params, Prefix, Context(Mode));                                                      \
  }                                                                                                           \
  void R::ReadParams(core::TCommParams& Params, const std::string& Prefix) { FormOf().Load(*this, Params, Prefix); } \
  void R::SetDefaults() { FormOf().SetDefaults(*this); }

// Each line defines the three operations for one record. The context carries the given mode and a
// relay flag of false. Reading takes no mode: whatever keys the block holds are read.
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataMotionDetectionProfileData, MotionProfileForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataMotionDetectionSensorData, MotionSensorForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataMotionDetectionAutoDisablePTZData, MotionAutoDisablePTZForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataMotionDetectionAutoDisableData, MotionAutoDisableForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataMotionDetection, MotionDetectionForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataAudioInput, AudioInputForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataAudioOutput, AudioOutputForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataAudio, AudioForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataImageAttributes, ImageAttributesForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataImageFiltersCrop, ImageCropForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataImageFilters, ImageFiltersForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataImage, ImageForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataLens, LensForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataStreamingRecordingProfileChangeOnEvent, ProfileChangeOnEventForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataStreamingRecordingProfileChangeBookmark, ProfileChangeBookmarkForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataStreamingRecordingProfileChange, ProfileChangeForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataStreamingRecordingSnapshotBuffer, SnapshotBufferForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataStreamingRecording, StreamingRecordingForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataStreamingVisualizationSelection, CameraSelectionForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataStreamingVisualization, VisualizationForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataStreaming, StreamingForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataRecordingConfigurationScheduling, RecordingSchedulingForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataRecordingConfiguration, RecordingConfigForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataRecordingSelfHealingBookmark, SelfHealingBookmarkForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataRecordingSelfHealing, SelfHealingForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataRecordingArchiving, ArchivingForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataRecordingMetadata, MetadataForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataRecording, RecordingForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataRightsAudio, RightsAudioForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataRights, RightsForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPTZOperationSchedule, PTZOperationScheduleForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPTZUsageData, PTZUsageForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPTZLockData, PTZLockForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPTZPatrolData, PTZPatrolForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPTZAuxiliaryData, PTZAuxiliaryForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPTZJoystickAdjust, PTZJoystickForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPTZ, PTZForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataIOInput, IOInputForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataIOOutput, IOOutputForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataIO, IOForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsCommunicationFailure, CommunicationFailureForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsCommunicationRestore, CommunicationRestoredForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsCommunication, CommunicationForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsRecordingError, RecordingFailureForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsRecordingRestored, RecordingRestoredForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsRecording, EventsRecordingForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsMotionDetection, EventsMotionDetectionForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsAudioDetectionData, AudioDetectionDataForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsAudioDetection, AudioDetectionForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEventsDeviceEvents, DeviceEventsForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataEvents, EventsForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPrivacyMask, PrivacyMaskForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPrivacyMode, PrivacyModeForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataPrivacy, PrivacyForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataObjectLinks, ObjectLinksForm)
SENTROVA_CAMERA_DATA_PART_OPERATIONS(TCameraDataOperationalMaps, OperationalMapsForm)

#undef SENTROVA_CAMERA_DATA_PART_OPERATIONS

void TCameraDataGeneralConnection::SaveParams(core::TCommParams& Params, const std::string& Prefix,
                                              TCameraDataSerializationMode Mode, bool Relay) const {
  // Passes the caller's Relay into the context, since only this form's credential lines test it.
  ConnectionForm().Save(*this, Params, Prefix, Context(Mode, Relay));
}
void TCameraDataGeneralConnection::ReadParams(core::TCommParams& Params, const std::string& Prefix) {
  ConnectionForm().Load(*this, Params, Prefix);
}
void TCameraDataGeneralConnection::SetDefaults() {
  ConnectionForm().SetDefaults(*this);
  // The form's defaults do not cover the ExtraPorts list, which the Custom line holds without a
  // default, so it is emptied here.
  ExtraPorts.clear();
}

void TCameraDataGeneral::SaveParams(core::TCommParams& Params, const std::string& Prefix,
                                    TCameraDataSerializationMode Mode, bool Relay) const {
  // Relay reaches the Connection form through the context, which passes through the General lines
  // unchanged.
  GeneralForm().Save(*this, Params, Prefix, Context(Mode, Relay));
}
void TCameraDataGeneral::ReadParams(core::TCommParams& Params, const std::string& Prefix) {
  GeneralForm().Load(*this, Params, Prefix);
}
void TCameraDataGeneral::SetDefaults() {
  GeneralForm().SetDefaults(*this);
  // The nested form leaves ExtraPorts as it was, so General also clears it itself.
  Connection.ExtraPorts.clear();
}

void TCameraDataRightsData::SaveParams(core::TCommParams& Params, const std::string& Prefix) const {
  // Saved without a mode or context: rights data has no mode-marked lines.
  RightsDataForm().Save(*this, Params, Prefix);
}
void TCameraDataRightsData::ReadParams(core::TCommParams& Params, const std::string& Prefix) {
  RightsDataForm().Load(*this, Params, Prefix);
}
// Users and UserGroups return to their table defaults.
void TCameraDataRightsData::SetDefaults() { RightsDataForm().SetDefaults(*this); }

void TCameraDataExtraParameters::SaveParams(core::TCommParams& Params, const std::string& Prefix) const {
  // The form's Custom line writes each driver through SaveExtraParameterDrivers.
  ExtraParametersForm().Save(*this, Params, Prefix);
}
void TCameraDataExtraParameters::ReadParams(core::TCommParams& Params, const std::string& Prefix) {
  ExtraParametersForm().Load(*this, Params, Prefix);
}
// Clears the list directly instead of going through the form, since the list is its only content.
void TCameraDataExtraParameters::SetDefaults() { ExtraParameters.clear(); }

// Gives the same text that a cdsView block stores under "ManualEvents".
std::string TCameraDataEvents::MakeLiveViewManualEvents() const { return LiveViewManualEvents(ManualEvents); }

void TCameraData::SaveParams(core::TCommParams& Params, const std::string& Prefix,
                             TCameraDataSerializationMode Mode) const {
  // The relay flag comes from Streaming.Visualization.Relay. Example: Relay true with cdsView
  // gives Flags 1, so the connection credentials stay out of the block.
  CameraForm().Save(*this, Params, Prefix, Context(Mode, Streaming.Visualization.Relay));
}

void TCameraData::ReadParams(core::TCommParams& Params, const std::string& Prefix) {
  // Reading needs no mode: each line reads its key if present, with the form's fallback otherwise.
  CameraForm().Load(*this, Params, Prefix);
}

void TCameraData::SetDefaults() {
  // After the form's defaults, the two Custom-held lists are cleared, since the table gives them
  // no defaults.
  CameraForm().SetDefaults(*this);
  General.Connection.ExtraPorts.clear();
  ExtraParameters.ExtraParameters.clear();
}

core::TBytes TCameraData::Serialize(TCameraDataSerializationMode Mode) const {
  const core::TConfigValueKeyScope keyScope;  // one reading of the passphrase for the camera's secrets
  core::TCommParams params;
  // An empty prefix, so the top-level segments such as "General" start the keys.
  SaveParams(params, "", Mode);
  // Hands the built block to the caller; params is not used again.
  return params.ReleaseBlock();
}

bool TCameraData::Deserialize(const core::TBytes& Data) {
  try {
    const core::TConfigValueKeyScope keyScope;
    core::TCommParams params;
    // An unparsable block fails, but empty Data still goes on. ReadParams then runs on an empty
    // block, so every line takes what its loader gives for a missing key.
    if (!params.Deserialize(Data) && !Data.empty()) return false;
    ReadParams(params, "");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Registers the language callback that fills both default texts.
void SubscribeCameraTexts() { core::LanguageUpdateNotifier().Subscribe(&UpdateCameraTexts, true); }

// Unsubscribes first, then empties the texts under the lock, so the bookmark defaults go back to
// empty strings.
void UnsubscribeCameraTexts() {
  core::LanguageUpdateNotifier().Unsubscribe(&UpdateCameraTexts);
  platform::TMutexLock guard(textsLock);
  selfHealingBookmarkText.clear();
  profileChangeBookmarkText.clear();
}

std::string SelfHealingBookmarkDefaultText() {
  // Returns a copy made under the lock, so the caller never holds a reference into the shared
  // text.
  platform::TMutexLock guard(textsLock);
  return selfHealingBookmarkText;
}

std::string ProfileChangeBookmarkDefaultText() {
  // A copy under the lock, as for the self-healing text.
  platform::TMutexLock guard(textsLock);
  return profileChangeBookmarkText;
}

// ---------------------------------------------------------------------------
// Lists and status

int TCameraDataList::CompareItems(const TCameraData& a, const TCameraData& b) const {
  // Orders the list by camera name using the locale's text comparison. The order of other fields
  // does not matter.
  return core::CompareTextLocale(a.General.Name, b.General.Name);
}

// The status block comes from StatusForm's own Serialize, independent of any camera data mode.
core::TBytes TCameraStatusData::Serialize() const { return StatusForm().Serialize(*this); }
// The answer is the form's: whether the bytes loaded as a status block.
bool TCameraStatusData::Deserialize(const core::TBytes& Data) { return StatusForm().Deserialize(*this, Data); }

// ---------------------------------------------------------------------------
// Commands

bool TCommCommandCameraData::SaveParams(core::TCommParams& Params) {
  try {
    // Serialises the camera with the command's Mode, so a view request carries only view keys. The
    // registration result follows in the same params.
    Params.CreateBytesParam("Data", Data.Serialize(Mode));
    return SaveRegistrationResult(Params);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandCameraData::LoadParams(core::TCommParams& Params) {
  try {
    // The registration result is read first. If it fails, Data keeps its previous contents.
    if (!LoadRegistrationResult(Params)) return false;
    // A missing "Data" key reads as empty bytes, which TCameraData::Deserialize accepts by reading
    // an empty block.
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetCameras::SaveParams(core::TCommParams& Params) {
  try {
    // The list's block travels compressed under "Cameras"; the audit message travels beside it as
    // plain text.
    SaveCompressedParam(Params, "Cameras", Cameras->Serialize());
    Params.CreateStringParam("CustomAuditMsg", CustomAuditMsg);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetCameras::LoadParams(core::TCommParams& Params) {
  try {
    core::TBytes block;
    // Inflation is capped at kMaxCameraListBlock. The audit message is read even when inflation
    // fails.
    const bool inflated = ReadCompressedBlock(Params, "Cameras", block, kMaxCameraListBlock);
    CustomAuditMsg = Params.ReadStringParam("CustomAuditMsg", true, "");
    if (!inflated) return false;  // the list keeps what it held
    // The answer is the list's own deserialisation of the inflated block.
    return Cameras->Deserialize(block);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandCamerasStatus::SaveParams(core::TCommParams& Params) {
  try {
    // Ten integer totals, then the disk-rate bytes and the status list's block.
    Params.CreateIntegerParam("TotalActivated", TotalActivated);
    Params.CreateIntegerParam("TotalDeactivated", TotalDeactivated);
    Params.CreateIntegerParam("TotalWorking", TotalWorking);
    Params.CreateIntegerParam("TotalConfiguredToRecord", TotalConfiguredToRecord);
    Params.CreateIntegerParam("TotalWrittingToDisk", TotalWrittingToDisk);
    Params.CreateIntegerParam("TotalFPS", TotalFPS);
    Params.CreateIntegerParam("TotalFPSRecording", TotalFPSRecording);
    Params.CreateIntegerParam("HighestRecordingBuffer", HighestRecordingBuffer);
    Params.CreateIntegerParam("ReceivedBPS", ReceivedBPS);
    Params.CreateIntegerParam("RecordedBPS", RecordedBPS);
    Params.CreateBytesParam("DiskRateInfo", DiskRateInfo);
    Params.CreateBytesParam("Cameras", Cameras->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandCamerasStatus::LoadParams(core::TCommParams& Params) {
  try {
    // All ten totals are required. The first one missing answers false, and the totals after it
    // keep their old values.
    for (const auto& [name, field] : {
             std::pair{"TotalActivated", &TotalActivated},
             std::pair{"TotalDeactivated", &TotalDeactivated},
             std::pair{"TotalWorking", &TotalWorking},
             std::pair{"TotalConfiguredToRecord", &TotalConfiguredToRecord},
             std::pair{"TotalWrittingToDisk", &TotalWrittingToDisk},
             std::pair{"TotalFPS", &TotalFPS},
             std::pair{"TotalFPSRecording", &TotalFPSRecording},
             std::pair{"HighestRecordingBuffer", &HighestRecordingBuffer},
             std::pair{"ReceivedBPS", &ReceivedBPS},
             std::pair{"RecordedBPS", &RecordedBPS},
         }) {
      if (!ReadRequiredInteger(Params, name, *field)) return false;
    }
    // DiskRateInfo is optional and defaults to empty bytes.
    DiskRateInfo = Params.ReadBytesParam("DiskRateInfo", true, {});
    // The answer is the status list's deserialisation, with a missing key read as empty bytes.
    return Cameras->Deserialize(Params.ReadBytesParam("Cameras", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

// Registers each camera command class, one call per class, requests and their answers alike.
void RegisterCamerasCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetCameraData>());
  RegisterCommCommand(CommandClassOf<TCommCommandCameraData>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetCameras>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelCameras>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelCamerasResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetCamerasStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandCamerasStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetCameraSnapshot>());
  RegisterCommCommand(CommandClassOf<TCommCommandCameraSnapshot>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetCameraPrivacyModeState>());
  RegisterCommCommand(CommandClassOf<TCommCommandCameraPrivacyModeState>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetCameraPrivacyModeState>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetCameraPreset>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetCameraPresetResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandNotifyCameraPTZUsage>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetCameraPTZUsage>());
  RegisterCommCommand(CommandClassOf<TCommCommandCameraPTZUsage>());
  RegisterCommCommand(CommandClassOf<TCommCommandCameraPTZOutOfSchedule>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
// Expands each command's field serialiser in this unit, one line per command class.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetCameraData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandCameraData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetCameras)
TCommCommandSetCameras::TCommCommandSetCameras() : Cameras(std::make_unique<TCameraDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelCameras)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelCamerasResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetCamerasStatus)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandCamerasStatus)
TCommCommandCamerasStatus::TCommCommandCamerasStatus() : Cameras(std::make_unique<TCameraStatusDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetCameraSnapshot)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandCameraSnapshot)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetCameraPrivacyModeState)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandCameraPrivacyModeState)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetCameraPrivacyModeState)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetCameraPreset)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetCameraPresetResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandNotifyCameraPTZUsage)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetCameraPTZUsage)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandCameraPTZUsage)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandCameraPTZOutOfSchedule)
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TCameraData);
// The list type for camera status records, made here beside the camera list.
SENTROVA_LIST_INSTANCE(sentrova::model::TCameraStatusData);
