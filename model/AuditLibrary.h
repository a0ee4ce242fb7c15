#pragma once
// Audit: the server's trail of what operators and connections did (who, from
// which address, did what to which object, with a complement text listing the
// changed fields), the search parameters, and the ten commands with which a
// client inserts entries and searches the trail.
//
// The records are plain described records (record serialiser: field names,
// enumerations by member name, date-times as Double); the commands go by the
// class serialiser except the search data, which carries its list compressed.
//
// Plain values: one thread at a time per object.

#include <boost/describe/enum.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DateTime.h"
#include "core/RecordSerialization.h"
#include "core/SerializableLists.h"

namespace sentrova::model {

// What happened.
enum TAuditEvent : std::int8_t {
  aeNone,
  aeAdded,
  aeConnected,
  aeDisconnected,
  aeBlocked,
  aeUnblocked,
  aeReset,
  aeModified,
  aeDeleted,
  aeCreated,
  aeActivated,
  aeDeactivated,
  aeStarted,
  aeGrantedRight,
  aeDeniedRight,
  aeViewed,
  aeLogin,
  aeError,
  aeStartControl,
  aeLogout,
  aeEnded,
};
BOOST_DESCRIBE_ENUM(TAuditEvent, aeNone, aeAdded, aeConnected, aeDisconnected, aeBlocked, aeUnblocked, aeReset,
                    aeModified, aeDeleted, aeCreated, aeActivated, aeDeactivated, aeStarted, aeGrantedRight,
                    aeDeniedRight, aeViewed, aeLogin, aeError, aeStartControl, aeLogout, aeEnded)

enum TAuditEventType : std::int8_t { etNone, etInfo, etWarning, etError };
BOOST_DESCRIBE_ENUM(TAuditEventType, etNone, etInfo, etWarning, etError)

enum TAuditCategory : std::int8_t { acNone, acUserAction, acServerConnection };
BOOST_DESCRIBE_ENUM(TAuditCategory, acNone, acUserAction, acServerConnection)

// What kind of object an entry is about. Ordinal 8 is reserved: no member, and
// never to be given a meaning. The members keep their established spellings
// (aoWebServerCofiguration, aoAchiving): they are the text on the wire.
#define SENTROVA_AUDIT_OBJECT_TYPES(X) \
  X(aoNone, 0) \
  X(aoServerConfiguration, 1) \
  X(aoDirectory, 2) \
  X(aoAlertContact, 3) \
  X(aoAlertGroup, 4) \
  X(aoUser, 5) \
  X(aoCamera, 6) \
  X(aoLogServerConfiguration, 7) \
  X(aoWebServerCofiguration, 9) \
  X(aoIPFilter, 10) \
  X(aoScreenStyle, 11) \
  X(aoEventLogConfiguration, 12) \
  X(aoView, 13) \
  X(aoDiskLimit, 14) \
  X(aoAdvancedSearch, 15) \
  X(aoMediaPlayback, 16) \
  X(aoAchiving, 17) \
  X(aoIODevice, 18) \
  X(aoUserGroup, 19) \
  X(aoIP, 20) \
  X(aoNetworkUnit, 21) \
  X(aoMap, 22) \
  X(aoPlaybackView, 23) \
  X(aoMediaProfile, 24) \
  X(aoAlarmOutputAction, 25) \
  X(aoScheduledEvent, 26) \
  X(aoLPRList, 27) \
  X(aoGlobalEvent, 28) \
  X(aoAnalyticsConfiguration, 29) \
  X(aoLPRConfiguration, 30) \
  X(aoServer, 31) \
  X(aoPublicView, 32) \
  X(aoCameraPrivacyMode, 33) \
  X(aoAudioOutputDeviceGroup, 34) \
  X(aoRTSPInterface, 35) \
  X(aoRTSPInterfaceConfiguration, 36) \
  X(aoCameraPTZ, 37) \
  X(aoLPREvent, 38) \
  X(aoLPRPlate, 39) \
  X(aoMediaPlaybackExportation, 40) \
  X(aoBookmark, 41) \
  X(aoFailoverServerMonitor, 42) \
  X(aoLPRPlateCategoryGroup, 43) \
  X(aoWebPage, 44) \
  X(aoEdgeRecordingSettings, 45) \
  X(aoAnalyticsConfigurationsOptions, 46) \
  X(aoLPRConfigurationsOptions, 47) \
  X(aoReportAuthenticationSettings, 48) \
  X(aoUsersOptions, 49) \
  X(aoCameraGroup, 50) \
  X(aoOperationalMap, 51) \
  X(aoAudioClip, 52) \
  X(aoRecordingLock, 53) \
  X(aoLPRZone, 54) \
  X(aoLPRZoneGroup, 55) \
  X(aoRecordings, 56) \
  X(aoOperationalMapCustomObject, 57)

#define SENTROVA_ENUM_MEMBER(name, value) name = value,
enum TAuditObjectType : std::int8_t { SENTROVA_AUDIT_OBJECT_TYPES(SENTROVA_ENUM_MEMBER) };
#undef SENTROVA_ENUM_MEMBER

// The name table of TAuditObjectType (more members than Boost.Describe carries).
std::span<const core::TEnumMember<TAuditObjectType>> SentrovaEnumTable(TAuditObjectType*);

// One audit entry; Complement is, for a change, the record diff's text with one
// line per changed field.
struct TAuditData {
  core::TDateTime DateTime = 0;
  std::string User;
  std::string IP;
  TAuditEvent Event = aeNone;
  TAuditObjectType ObjectType = aoNone;
  std::string ObjectName;
  std::string Complement;
  TAuditEventType EventType = etNone;
  TAuditCategory Category = acNone;
};
BOOST_DESCRIBE_STRUCT(TAuditData, (), (DateTime, User, IP, Event, ObjectType, ObjectName, Complement, EventType, Category))
SENTROVA_DATETIME_FIELDS(TAuditData, DateTime)

class TAuditList : public core::TSerializableSimpleDataList<TAuditData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// A plain search.
struct TAuditSearchData {
  core::TDateTime InitialDateTime = 0;
  core::TDateTime FinalDateTime = 0;
  TAuditCategory Category = acNone;
  std::string Keyword;
  bool Exact = false;  // the keyword must match exactly
};
BOOST_DESCRIBE_STRUCT(TAuditSearchData, (), (InitialDateTime, FinalDateTime, Category, Keyword, Exact))
SENTROVA_DATETIME_FIELDS(TAuditSearchData, InitialDateTime, FinalDateTime)

// A query search: one serialised filter per criterion.
struct TAuditQueryFilter {
  core::TBytes DateTime;
  core::TBytes EventType;
  core::TBytes Category;
  core::TBytes Event;
  core::TBytes ObjectType;
  core::TBytes Keyword;
};
BOOST_DESCRIBE_STRUCT(TAuditQueryFilter, (), (DateTime, EventType, Category, Event, ObjectType, Keyword))

// The filter values a server offers.
struct TAuditQueryAvailableFilter {
  core::TBytes Event;
  core::TBytes ObjectType;
};
BOOST_DESCRIBE_STRUCT(TAuditQueryAvailableFilter, (), (Event, ObjectType))

class TCommCommandAuditInsert : public core::TCommCommand {
public:
  TAuditEvent Event = aeNone;
  TAuditObjectType ObjectType = aoNone;
  std::string ObjectName;
  std::string Details;
  TAuditEventType Category = etNone;
  SENTROVA_COMM_COMMAND(TCommCommandAuditInsert, (core::TCommCommand), (Event, ObjectType, ObjectName, Details, Category))
};

class TCommCommandAuditStartSearch : public core::TCommCommand {
public:
  TAuditSearchData SearchData;
  SENTROVA_COMM_COMMAND(TCommCommandAuditStartSearch, (core::TCommCommand), (SearchData))
};

class TCommCommandAuditQueryStartSearch : public core::TCommCommand {
public:
  TAuditQueryFilter Filter;
  SENTROVA_COMM_COMMAND(TCommCommandAuditQueryStartSearch, (core::TCommCommand), (Filter))
};

class TCommCommandAuditQueryGetAvailableFilters : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandAuditQueryGetAvailableFilters, (core::TCommCommand), ())
};

class TCommCommandAuditQueryAvailableFilters : public core::TCommCommand {
public:
  TAuditQueryAvailableFilter Data;
  SENTROVA_COMM_COMMAND(TCommCommandAuditQueryAvailableFilters, (core::TCommCommand), (Data))
};

class TCommCommandAuditSearchComplete : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandAuditSearchComplete, (core::TCommCommand), ())
};

// String "ServerID", Bytes "List" (the list block, compressed); both optional
// on reading, the answer being the list's.
class TCommCommandAuditSearchData : public core::TCommCommand {
public:
  TCommCommandAuditSearchData();
  std::string ServerID;
  std::unique_ptr<TAuditList> RecordList;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandAuditSearchData, (core::TCommCommand), ())
};

class TCommCommandAuditSearchStop : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandAuditSearchStop, (core::TCommCommand), ())
};

class TCommCommandAuditSearchFetchNext : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandAuditSearchFetchNext, (core::TCommCommand), ())
};

class TCommCommandAuditSearchError : public core::TCommCommand {
public:
  std::string ServerID;
  SENTROVA_COMM_COMMAND(TCommCommandAuditSearchError, (core::TCommCommand), (ServerID))
};

// The unit's registration procedure: the ten commands, in this order.
void RegisterAuditCommands();

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TAuditData);
