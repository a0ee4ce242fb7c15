#pragma once
// Registration replies and object lists, and the record diff behind audit
// texts.
//
// Every reply to an add, change or delete of a system object derives from
// TCommCommandRegistrationResult and carries a TRegistrationError. Commands
// that answer with a list of objects derive from TCommCommandObjectDescriptionList
// (identifier, name, description and optional extra columns) or
// TCommCommandObjectStatusList (a status text per object). None of the bases
// is registered as a command; their descendants are.
//
// "RegistrationError" travels in two forms, both in use: the Integer ordinal
// written by SaveRegistrationResult (descendants with their own SaveParams) and
// the member name written by the class serialiser (the plain replies). Each
// side reads the form its own class writes.
//
// TRecordDiffAnalyser compares two values of a described record field by field
// (descending into nested records) and TRecordDiffDataList renders the
// differences as the audit complement, one CR LF line per field.
//
// Plain values and commands: one thread at a time per object; the diff
// analyser has no state and any thread may call it.

#include <boost/describe/enum.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/ListsLibrary.h"
#include "core/RecordSerialization.h"
#include "core/SerializableLists.h"

namespace sentrova::model {

// The outcome of an add, change or delete; one byte on the wire.
enum TRegistrationError : std::int8_t {
  reNone,
  reObjectAlreadyExists,
  reObjectNotFound,
  reErrorReadingObjectData,
  reErrorWritingObjectData,
  reErrorSendingObjectData,
  reErrorAddingObject,
  reErrorModifyingObject,
  reErrorDeletingObject,
  reErrorSavingObject,
  reNoRights,
};
BOOST_DESCRIBE_ENUM(TRegistrationError, reNone, reObjectAlreadyExists, reObjectNotFound, reErrorReadingObjectData,
                    reErrorWritingObjectData, reErrorSendingObjectData, reErrorAddingObject, reErrorModifyingObject,
                    reErrorDeletingObject, reErrorSavingObject, reNoRights)

class TCommCommandRegistrationResult : public core::TCommCommand {
public:
  TRegistrationError RegistrationError = reNone;

  // Appends Integer "RegistrationError" = the ordinal; always true.
  bool SaveRegistrationResult(core::TCommParams& Params) const;
  // Reads Integer "RegistrationError" strictly and keeps its low byte (no range
  // check); false, the field unchanged, when it is missing or not an Integer.
  bool LoadRegistrationResult(core::TCommParams& Params);

  SENTROVA_COMM_COMMAND(TCommCommandRegistrationResult, (core::TCommCommand), (RegistrationError))
};

// ---------------------------------------------------------------------------
// Extra columns of a description list

enum TRegistrationExtendedColumnValueType : std::int8_t { evString, evInteger, evFloat };
BOOST_DESCRIBE_ENUM(TRegistrationExtendedColumnValueType, evString, evInteger, evFloat)

// The columns a client may show beside an object. Ordinals 109 and 179 are
// reserved: no member, and never to be given a meaning. The member names keep
// their established spellings (rcRecordingMediaPofile,
// rcUserPolicyLimitSimultaneosCameraView, rcWrittingToDisk): they are the text
// on the wire. 16 bits wide: the ordinals pass 127 and an unknown name must
// still load as -1.
#define SENTROVA_REGISTRATION_EXTENDED_COLUMN_TYPES(X) \
  X(rcNone, 0) \
  X(rcDUID, 1) \
  X(rcName, 2) \
  X(rcDescription, 3) \
  X(rcModel, 4) \
  X(rcFirmware, 5) \
  X(rcChannel, 6) \
  X(rcAddress, 7) \
  X(rcPort, 8) \
  X(rcHTTPPort, 9) \
  X(rcTimeout, 10) \
  X(rcGroup, 11) \
  X(rcTransport, 12) \
  X(rcVisualizationTimeout, 13) \
  X(rcID, 14) \
  X(rcUsername, 15) \
  X(rcShortcut, 16) \
  X(rcLatitude, 17) \
  X(rcLongitude, 18) \
  X(rcRecordingPath, 19) \
  X(rcActivated, 20) \
  X(rcRecordingMediaPofile, 21) \
  X(rcLiveViewMediaProfile, 22) \
  X(rcMobileMediaProfile, 23) \
  X(rcRecordingType, 24) \
  X(rcRecordingDays, 25) \
  X(rcRecordingPreBuffer, 26) \
  X(rcRecordingPostBuffer, 27) \
  X(rcRecordingSnapshotBuffer, 28) \
  X(rcRecordingSelfHealing, 29) \
  X(rcRecordingMetadataActive, 30) \
  X(rcRecordingMetadataMetadataType, 31) \
  X(rcRecordingMetadataSourceObject, 32) \
  X(rcArchivingActive, 33) \
  X(rcArchivingPath, 34) \
  X(rcArchivingDays, 35) \
  X(rcArchivingSyncDays, 36) \
  X(rcEvent, 37) \
  X(rcEventType, 38) \
  X(rcEventName, 39) \
  X(rcEventDescription, 40) \
  X(rcEventCommunicationFailure, 41) \
  X(rcEventCommunicationRestored, 42) \
  X(rcEventRecordingError, 43) \
  X(rcEventRecordingRestored, 44) \
  X(rcEventMotionDetection, 45) \
  X(rcEventAudioHigh, 46) \
  X(rcEventAudioLow, 47) \
  X(rcEventActions, 48) \
  X(rcEventSuppressionTime, 49) \
  X(rcPrivacyMask, 50) \
  X(rcMotionDetectionType, 51) \
  X(rcMotionUseIFrameOnly, 52) \
  X(rcMotionCustomMediaProfile, 53) \
  X(rcMotionAutoDisableOnPTZ, 54) \
  X(rcMotionDetectionEndInterval, 55) \
  X(rcMotionDetectionSensitivity, 56) \
  X(rcRelay, 57) \
  X(rcAlarmInputCount, 58) \
  X(rcAlarmOutputCount, 59) \
  X(rcContactName, 60) \
  X(rcPhone, 61) \
  X(rcCompanyName, 62) \
  X(rcEmail, 63) \
  X(rcStartDate, 64) \
  X(rcSchedule, 65) \
  X(rcType, 66) \
  X(rcUserBlockOnInvalidAuthentication, 67) \
  X(rcUserBlocked, 68) \
  X(rcUserCanChangePassword, 69) \
  X(rcUserForceChangePassword, 70) \
  X(rcExpiration, 71) \
  X(rcUserAuthenticationMethod, 72) \
  X(rcUserOTPAuthentication, 73) \
  X(rcUserInactivityLogout, 74) \
  X(rcUserForceLanguage, 75) \
  X(rcUserPolicyPTZPriority, 76) \
  X(rcUserPolicyLimitSimultaneosCameraView, 77) \
  X(rcUserPolicyRestrictMediaPlayback, 78) \
  X(rcUserPolicyForceEncryptedExporting, 79) \
  X(rcUserPolicyUserAccessLimit, 80) \
  X(rcUserPolicyIgnoreGroupPolicy, 81) \
  X(rcUserDaysSinceLastLogin, 82) \
  X(rcCamera, 83) \
  X(rcProcessing, 84) \
  X(rcMediaProfile, 85) \
  X(rcProcessNetwork, 86) \
  X(rcUseSSL, 87) \
  X(rcEngine, 88) \
  X(rcActivationType, 89) \
  X(rcOwner, 90) \
  X(rcRemarks, 91) \
  X(rcSensorType, 92) \
  X(rcImageResize, 93) \
  X(rcImageCrop, 94) \
  X(rcRegionOfInterest, 95) \
  X(rcCharMask, 96) \
  X(rcCharMaskDiscard, 97) \
  X(rcCharMin, 98) \
  X(rcCharMax, 99) \
  X(rcTriggerUnrecognizedPlates, 100) \
  X(rcRetriggerSamePlateInterval, 101) \
  X(rcRetriggerSimilarPlateInterval, 102) \
  X(rcSimilarityRatio, 103) \
  X(rcGroupClosingTime, 104) \
  X(rcMaxGroupLifeTime, 105) \
  X(rcPlatePositionMarginVertical, 106) \
  X(rcPlatePositionMarginHorizontal, 107) \
  X(rcLastRecognizedPlate, 108) \
  X(rcURL, 110) \
  X(rcRadius, 111) \
  X(rcStatus, 112) \
  X(rcFPS, 113) \
  X(rcVideoCodec, 114) \
  X(rcResolution, 115) \
  X(rcWorking, 116) \
  X(rcActiveTime, 117) \
  X(rcInactiveTime, 118) \
  X(rcLostFrames, 119) \
  X(rcProcessedFrames, 120) \
  X(rcProcessedFramesByEngine, 121) \
  X(rcErrorFrames, 122) \
  X(rcBufferSize, 123) \
  X(rcCPUTime, 124) \
  X(rcServer, 125) \
  X(rcServerType, 126) \
  X(rcServerAddress, 127) \
  X(rcServerVersion, 128) \
  X(rcServerPort, 129) \
  X(rcServerPortSSL, 130) \
  X(rcAPIServerPort, 131) \
  X(rcAPIServerPortSSL, 132) \
  X(rcWebServerPort, 133) \
  X(rcWebServerPortSSL, 134) \
  X(rcRTSPServerPort, 135) \
  X(rcRTSPServerPortSSL, 136) \
  X(rcUDPPortPool, 137) \
  X(rcTCPPortPool, 138) \
  X(rcProcessingServerAddress, 139) \
  X(rcProcessingServerLostFrames, 140) \
  X(rcProcessingServerLostFramesServer, 141) \
  X(rcProcessingServerIgnoredFrames, 142) \
  X(rcProcessingServerProcessedFrames, 143) \
  X(rcProcessingServerErrorFrames, 144) \
  X(rcRecording, 145) \
  X(rcRecordedVideoFrames, 146) \
  X(rcRecordedAudioFrames, 147) \
  X(rcRecordedBytes, 148) \
  X(rcConfiguredToRecord, 149) \
  X(rcWrittingToDisk, 150) \
  X(rcDeviceEventStatus, 151) \
  X(rcSelfHealingEngineStatus, 152) \
  X(rcSelfHealingMergerStatus, 153) \
  X(rcRecordingDaysEstimated, 154) \
  X(rcRecordingLimit, 155) \
  X(rcUsedDiskSpace, 156) \
  X(rcRecordingBuffer, 157) \
  X(rcBitrate, 158) \
  X(rcRecordingBitrate, 159) \
  X(rcMemo, 160) \
  X(rcAlwaysShowMemo, 161) \
  X(rcOperationalMapIcon, 162) \
  X(rcMetadataOffset, 163) \
  X(rcTimestamp, 164) \
  X(rcObject, 165) \
  X(rcObjectName, 166) \
  X(rcObjectDescription, 167) \
  X(rcObjectType, 168) \
  X(rcPushNotificationDeviceID, 169) \
  X(rcAPIKey, 170) \
  X(rcSessions, 171) \
  X(rcSessionsInUse, 172) \
  X(rcReload, 173) \
  X(rcReloadType, 174) \
  X(rcHoldoffTime, 175) \
  X(rcObjectSync, 176) \
  X(rcLinkedObject, 177) \
  X(rcCPUAffinity, 178)

#define SENTROVA_ENUM_MEMBER(name, value) name = value,
enum TRegistrationExtendedColumnType : std::int16_t { SENTROVA_REGISTRATION_EXTENDED_COLUMN_TYPES(SENTROVA_ENUM_MEMBER) };
#undef SENTROVA_ENUM_MEMBER

// The name table of TRegistrationExtendedColumnType (more members than
// Boost.Describe carries).
std::span<const core::TEnumMember<TRegistrationExtendedColumnType>> SentrovaEnumTable(TRegistrationExtendedColumnType*);

struct TRegistrationExtendedColumnValue {
  TRegistrationExtendedColumnValueType ValueType = evString;
  std::string Str;  // the text shown
  std::int64_t Int64 = 0;  // the number of an integer column
  double Float = 0;  // the number of a float column
};
BOOST_DESCRIBE_STRUCT(TRegistrationExtendedColumnValue, (), (ValueType, Str, Int64, Float))

struct TRegistrationExtendedColumn {
  TRegistrationExtendedColumnType ColumnType = rcNone;
  TRegistrationExtendedColumnValue Value;
  bool AutoShow = false;  // shown without the user asking
  bool CanBeHidden = false;
  std::int32_t Width = 0;  // preferred width
};
BOOST_DESCRIBE_STRUCT(TRegistrationExtendedColumn, (), (ColumnType, Value, AutoShow, CanBeHidden, Width))

// Its blob is what a description-list record keeps in ExtendedColumns.
class TRegistrationExtendedColumns : public core::TSerializableSimpleDataList<TRegistrationExtendedColumn> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// ---------------------------------------------------------------------------
// Object lists

struct TSerializableObjectDescriptionListRecord {
  core::TDUID DUID;
  std::string Name;
  std::string Description;
  core::TBytes ExtendedColumns;  // a TRegistrationExtendedColumns blob; empty without extra columns
};
BOOST_DESCRIBE_STRUCT(TSerializableObjectDescriptionListRecord, (), (DUID, Name, Description, ExtendedColumns))

class TSerializableObjectDescriptionList
    : public core::TSerializableSimpleDataList<TSerializableObjectDescriptionListRecord> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

struct TSerializableObjectStatusListRecord {
  std::string Name;
  std::string Description;
  std::string Address;
  std::string Status;
};
BOOST_DESCRIBE_STRUCT(TSerializableObjectStatusListRecord, (), (Name, Description, Address, Status))

class TSerializableObjectStatusList : public core::TSerializableSimpleDataList<TSerializableObjectStatusListRecord> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// The list travels as Bytes "List" holding the list's blob. The command owns
// List: made empty and unsorted with the command, freed with it.
class TCommCommandObjectDescriptionList : public core::TCommCommand {
public:
  TCommCommandObjectDescriptionList();
  std::unique_ptr<TSerializableObjectDescriptionList> List;

  bool SaveParams(core::TCommParams& Params) override;
  // A missing "List" loads as an empty list; the answer is the list's Deserialize.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandObjectDescriptionList, (core::TCommCommand), ())
};

class TCommCommandObjectStatusList : public core::TCommCommand {
public:
  TCommCommandObjectStatusList();
  std::unique_ptr<TSerializableObjectStatusList> List;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandObjectStatusList, (core::TCommCommand), ())
};

// ---------------------------------------------------------------------------
// Record diff and audit text

// One difference: the field's path ("Options.CharMin") and its old and new texts.
struct TRecordDiffData {
  std::string FieldName;
  std::string OldValue;
  std::string NewValue;

  static TRecordDiffData Create(std::string fieldName, std::string oldValue, std::string newValue) {
    return {std::move(fieldName), std::move(oldValue), std::move(newValue)};
  }
};
BOOST_DESCRIBE_STRUCT(TRecordDiffData, (), (FieldName, OldValue, NewValue))

// Asked once per entry while rendering, with the field's path and copies of
// its texts (which it may change for the line it renders): 0 shows the values,
// 1 the field name only, 2 leaves the field out; any other answer is 0.
using TCommParamsDiffCallback =
    std::function<std::uint8_t(const std::string& FieldName, std::string& OldValue, std::string& NewValue)>;

class TRecordDiffDataList : public core::TSimpleDataList<TRecordDiffData> {
public:
  using core::TSimpleDataList<TRecordDiffData>::Add;
  int Add(const std::string& FieldName, const std::string& OldValue, const std::string& NewValue) {
    return Add(TRecordDiffData{FieldName, OldValue, NewValue});
  }

  // The audit complement: one line per entry not left out, in list order; ""
  // for an empty list. Callback may be empty.
  std::string MakeAuditComplement(const TCommParamsDiffCallback& Callback) const;
};

class TDiffAnalyserUtils {
public:
  TDiffAnalyserUtils() = delete;
  // Appends "Param: old -> new" CR LF when ShowValues and either value is not
  // empty (CR and LF inside a value become blanks), else "Param" CR LF.
  static void AddDiffValue(std::string_view Param, std::string_view OldValue, std::string_view NewValue,
                           std::string& Diff, bool ShowValues);
};

// Names the fields of a record that hold a secret in plain text (a password
// the protocol carries so): the audit text names such a field when it changed
// but never shows its values. Used at namespace scope beside the record:
//
//   SENTROVA_SECRET_FIELDS(TDadosUsuario, Senha)
#define SENTROVA_SECRET_FIELDS(T, ...)                                                               \
  [[maybe_unused]] inline constexpr std::string_view SentrovaSecretFields(const T*) { return #__VA_ARGS__; }

// Fallback of the hook above: no secret fields.
constexpr std::string_view SentrovaSecretFields(const void*) { return {}; }

namespace detail {

// The texts of the diff: shortest general float text of 15 significant
// digits, and the date-time text of the system's format settings.
std::string DiffFloatText(long double value);
std::string DiffDateTimeText(double value);
bool DiffFloatsDiffer(long double a, long double b);

template <class V>
void DiffField(const V& a, const V& b, const std::string& path, bool isDateTime, TRecordDiffDataList& diff);

template <class T>
void DiffRecord(const T& oldRecord, const T& newRecord, const std::string& prefix, TRecordDiffDataList& diff) {
  core::ForEachDescribedField<T>([&](auto D) {
    const std::string name = D.name;
    using V = std::remove_cvref_t<decltype(oldRecord.*D.pointer)>;
    if constexpr (std::is_same_v<V, std::string>) {
      if (core::detail::NameInList(SentrovaSecretFields(static_cast<const T*>(nullptr)), name)) {
        if (oldRecord.*D.pointer != newRecord.*D.pointer) diff.Add(prefix + name, "", "");
        return;
      }
    }
    DiffField(oldRecord.*D.pointer, newRecord.*D.pointer, prefix + name, core::IsDateTimeField<T>(name), diff);
  });
}

template <class V>
void DiffField(const V& a, const V& b, const std::string& path, bool isDateTime, TRecordDiffDataList& diff) {
  namespace cd = core::detail;
  if constexpr (std::is_same_v<V, bool>) {
    if (a != b) diff.Add(path, a ? "True" : "False", b ? "True" : "False");
  } else if constexpr (std::is_same_v<V, char>) {
    if (a != b) diff.Add(path, cd::AnsiCharToText(a), cd::AnsiCharToText(b));
  } else if constexpr (std::is_same_v<V, char16_t>) {
    if (a != b) diff.Add(path, cd::WideCharToText(a), cd::WideCharToText(b));
  } else if constexpr (cd::kIsPlainInteger<V> && sizeof(V) <= 4) {
    const auto x = static_cast<std::int32_t>(a);
    const auto y = static_cast<std::int32_t>(b);
    if (x != y) diff.Add(path, std::to_string(x), std::to_string(y));
  } else if constexpr (cd::kIsPlainInteger<V> && sizeof(V) == 8) {
    const auto x = static_cast<std::int64_t>(a);
    const auto y = static_cast<std::int64_t>(b);
    if (x != y) diff.Add(path, std::to_string(x), std::to_string(y));
  } else if constexpr (std::is_floating_point_v<V> || std::is_same_v<V, core::TLatLngValue>) {
    const auto x = static_cast<long double>(static_cast<double>(a));
    const auto y = static_cast<long double>(static_cast<double>(b));
    if (DiffFloatsDiffer(x, y)) {
      if (isDateTime) {
        diff.Add(path, DiffDateTimeText(static_cast<double>(x)), DiffDateTimeText(static_cast<double>(y)));
      } else {
        diff.Add(path, DiffFloatText(x), DiffFloatText(y));
      }
    }
  } else if constexpr (std::is_enum_v<V>) {
    const std::string_view x = core::EnumMemberName(a);
    const std::string_view y = core::EnumMemberName(b);
    if (x != y) diff.Add(path, std::string(x), std::string(y));
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, core::TAnsiString>) {
    if (a != b) diff.Add(path, a, b);
  } else if constexpr (std::is_same_v<V, core::TDUID>) {
    const std::string x = a.ToString();
    const std::string y = b.ToString();
    if (x != y) diff.Add(path, x, y);
  } else if constexpr (std::is_same_v<V, core::TBytes> || std::is_same_v<V, core::TSafeString>) {
    // Bytes, and secrets, are named without their values.
    if (!(a == b)) diff.Add(path, "", "");
  } else if constexpr (cd::kIsDescribedRecord<V> && !std::is_polymorphic_v<V>) {
    DiffRecord(a, b, path + ".", diff);
  } else {
    // Sets, other arrays, objects and the rest produce no entry.
  }
}

}  // namespace detail

template <class T = void>
class TRecordDiffAnalyser;

template <>
class TRecordDiffAnalyser<void> {
public:
  TRecordDiffAnalyser() = delete;

  // Appends one entry per differing field of the two records (paths prefixed
  // with RecordNamePrefix); true when Diff holds an entry afterwards, earlier
  // entries included. An exception stops the walk silently.
  template <class T>
  static bool AnalyseDiff(const T& OldRecord, const T& NewRecord, TRecordDiffDataList& Diff,
                          const std::string& RecordNamePrefix) {
    static_assert(core::detail::kIsDescribedRecord<T>, "describe the record with BOOST_DESCRIBE_STRUCT");
    try {
      detail::DiffRecord(OldRecord, NewRecord, RecordNamePrefix, Diff);
    } catch (const std::exception&) {
      // The entries found so far stay.
    }
    return Diff.Count() > 0;
  }
};

template <class T>
class TRecordDiffAnalyser : public TRecordDiffAnalyser<void> {
public:
  using TRecordDiffAnalyser<void>::AnalyseDiff;

  static bool AnalyseDiff(const T& OldRecord, const T& NewRecord, TRecordDiffDataList& Diff) {
    return TRecordDiffAnalyser<void>::AnalyseDiff(OldRecord, NewRecord, Diff, "");
  }
  // Renders the differences with Callback into Diff.
  static bool AnalyseDiff(const T& OldRecord, const T& NewRecord, std::string& Diff,
                          const TCommParamsDiffCallback& Callback) {
    TRecordDiffDataList list;
    const bool result = AnalyseDiff(OldRecord, NewRecord, list);
    Diff = list.MakeAuditComplement(Callback);
    return result;
  }
  static std::string AnalyseDiff(const T& OldRecord, const T& NewRecord, const TCommParamsDiffCallback& Callback) {
    std::string diff;
    AnalyseDiff(OldRecord, NewRecord, diff, Callback);
    return diff;
  }
};

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TRegistrationExtendedColumn);
SENTROVA_LIST_EXTERN(sentrova::model::TSerializableObjectDescriptionListRecord);
SENTROVA_LIST_EXTERN(sentrova::model::TSerializableObjectStatusListRecord);
