#pragma once
// The surveillance server's operators and operator groups: the user record
// with its login restrictions, account options, rights, client-feature
// restrictions, policies and ownership watermark; the group record; the
// extended information listing per-object rights; the directory-user listing;
// the server-wide user options; and the thirty-one commands.
//
// Most records travel field by field through the record serialiser
// (core/RecordSerialization.h), so their field names (several Portuguese) are
// the keys of their blocks and nested records are blocks of their own.
//
// Passwords: a user's password (Senha), a directory account's and the LDAP
// account's travel in plain text, as the servers read them. They are never
// logged, and the audit text of a change names such a field without its values
// (SENTROVA_SECRET_FIELDS).
//
// Per-object rights text: a packed string list of "CO:<n>" and, for right i
// from 1, "REC<i>:" followed by the packed list of "RT:" (the right's
// ordinal), "OD:" (object identifiers) and "ON:" (object names); the extended
// records carry it compressed (UTF-8, zlib, Base64).
//
// Plain values and commands: one thread at a time per object.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DateTime.h"
#include "core/RecordSerialization.h"
#include "core/SerializableLists.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::model {

enum TUserType : std::int8_t { utSentrova, utActiveDirectory };
BOOST_DESCRIBE_ENUM(TUserType, utSentrova, utActiveDirectory)

// How a user proves who they are: name and password, fingerprint ("dermalo"),
// either, or both.
enum TUserAuthenticationMethod : std::int8_t { amUsername, amDermalo, amUsernameOrDermalo, amUsernameAndDermalo };
BOOST_DESCRIBE_ENUM(TUserAuthenticationMethod, amUsername, amDermalo, amUsernameOrDermalo, amUsernameAndDermalo)

enum TUserChangePasswordReason : std::int8_t { crWeakPassword, crForceChange };
BOOST_DESCRIBE_ENUM(TUserChangePasswordReason, crWeakPassword, crForceChange)

enum TUserOwnershipIdentificationWatermarkTextPosition : std::int8_t {
  wpTopLeft,
  wpTopRight,
  wpCenter,
  wpBottomLeft,
  wpBottomRight,
};
BOOST_DESCRIBE_ENUM(TUserOwnershipIdentificationWatermarkTextPosition, wpTopLeft, wpTopRight, wpCenter, wpBottomLeft,
                    wpBottomRight)

// Grant or deny.
enum TTipoAcaoUsers : std::int8_t { tdConceder, tdNegar };
BOOST_DESCRIBE_ENUM(TTipoAcaoUsers, tdConceder, tdNegar)

enum TActiveDirectoryError : std::int8_t { adOk, adError };
BOOST_DESCRIBE_ENUM(TActiveDirectoryError, adOk, adError)

// The kinds of per-object rights.
enum TUserRightType : std::int8_t {
  urNone,
  urMaps,
  urGlobalEvents,
  urAnalyticsConfigurations,
  urLPRConfigurations,
  urLPRZones,
  urLPRZoneGroups,
  urCameraPlayback,
  urCameraLiveView,
  urCameraLiveAudioListen,
  urCameraLiveAudioSpeak,
  urCameraPTZ,
  urWebPages,
  urOperationalMaps,
};
BOOST_DESCRIBE_ENUM(TUserRightType, urNone, urMaps, urGlobalEvents, urAnalyticsConfigurations, urLPRConfigurations,
                    urLPRZones, urLPRZoneGroups, urCameraPlayback, urCameraLiveView, urCameraLiveAudioListen,
                    urCameraLiveAudioSpeak, urCameraPTZ, urWebPages, urOperationalMaps)

// The global rights, one member per right. The order differs from the fields
// of TDireitosUsuario from tduAnalyticsConfigurationsConfig on; each keeps
// its own.
enum TDireitoUsuario : std::int8_t {
  tduNone,
  tduVideoExportacao,
  tduVideoMotionSearch,
  tduAudioOutputGroupsRegister,
  tduScreenViewsUser,
  tduScreenViewsPublic,
  tduCamerasConfig,
  tduCamerasStatus,
  tduLockPTZ,
  tduCreatePreset,
  tduCameraPrivacyMode,
  tduIODevicesRegistration,
  tduIODevicesStatus,
  tduAlertasContatosConfig,
  tduEventLogView,
  tduAlertasEventosManuais,
  tduAlarmsActivateOutput,
  tduVirtualMatrixUsage,
  tduVirtualMatrixJoin,
  tduServidorConfig,
  tduMonitoramentoServidor,
  tduAnalyticsConfigurationsConfig,
  tduAnalyticsConfigurationsStatus,
  tduAnalyticsReporting,
  tduLPRSettings,
  tduLPRConfigurationsStatus,
  tduLPRAllowRegistrationFromClient,
  tduLPRReporting,
  tduLPRModifyPlates,
  tduLogServidorVisualizacao,
  tduEstilosMosaicosConfig,
  tduUsuariosConfig,
  tduUsuariosAtividade,
  tduMapsConfig,
  tduGlobalEventsConfig,
  tduGlobalEventsTrigger,
  tduWebPagesConfig,
  tduScheduledEventsConfig,
  tduScheduledEventsStatus,
  tduReportAuthenticationVisualization,
  tduBookmarkRegistration,
  tduBookmarkView,
  tduBookmarkRemove,
  tduOperationalMapConfig,
  tduRecordingLockRegistration,
  tduRecordingLockRemove,
  tduRecordingLockView,
};
BOOST_DESCRIBE_ENUM(TDireitoUsuario, tduNone, tduVideoExportacao, tduVideoMotionSearch, tduAudioOutputGroupsRegister,
                    tduScreenViewsUser, tduScreenViewsPublic, tduCamerasConfig, tduCamerasStatus, tduLockPTZ,
                    tduCreatePreset, tduCameraPrivacyMode, tduIODevicesRegistration, tduIODevicesStatus,
                    tduAlertasContatosConfig, tduEventLogView, tduAlertasEventosManuais, tduAlarmsActivateOutput,
                    tduVirtualMatrixUsage, tduVirtualMatrixJoin, tduServidorConfig, tduMonitoramentoServidor,
                    tduAnalyticsConfigurationsConfig, tduAnalyticsConfigurationsStatus, tduAnalyticsReporting,
                    tduLPRSettings, tduLPRConfigurationsStatus, tduLPRAllowRegistrationFromClient, tduLPRReporting,
                    tduLPRModifyPlates, tduLogServidorVisualizacao, tduEstilosMosaicosConfig, tduUsuariosConfig,
                    tduUsuariosAtividade, tduMapsConfig, tduGlobalEventsConfig, tduGlobalEventsTrigger,
                    tduWebPagesConfig, tduScheduledEventsConfig, tduScheduledEventsStatus,
                    tduReportAuthenticationVisualization, tduBookmarkRegistration, tduBookmarkView, tduBookmarkRemove,
                    tduOperationalMapConfig, tduRecordingLockRegistration, tduRecordingLockRemove,
                    tduRecordingLockView)

// The client features a user may be denied.
enum TRecursoUsuario : std::int8_t {
  truGravacaoLocal,
  truScreenShot,
  truConfigDesabilitar,
  truForceFullScreen,
  truForceHideControls,
  truDisableContextMenus,
  truDisablePrintScreen,
  truNaoFechar,
  truNaoMinimizar,
  truBloquearEstacao,
};
BOOST_DESCRIBE_ENUM(TRecursoUsuario, truGravacaoLocal, truScreenShot, truConfigDesabilitar, truForceFullScreen,
                    truForceHideControls, truDisableContextMenus, truDisablePrintScreen, truNaoFechar, truNaoMinimizar,
                    truBloquearEstacao)

struct TUserLoginRestrictions {
  core::TBytes Schedule;  // the weekly schedule of allowed logins
  std::string IPs;  // the addresses the user may log in from
};
BOOST_DESCRIBE_STRUCT(TUserLoginRestrictions, (), (Schedule, IPs))

struct TUserLoginBlockAccountOnInvalidPass {
  bool Activate = false;
  std::int32_t Attempts = 0;
};
BOOST_DESCRIBE_STRUCT(TUserLoginBlockAccountOnInvalidPass, (), (Activate, Attempts))

struct TUserLoginOptions {
  TUserLoginBlockAccountOnInvalidPass BlockAccountOnInvalidPass;
};
BOOST_DESCRIBE_STRUCT(TUserLoginOptions, (), (BlockAccountOnInvalidPass))

struct TUserLoginOTP {
  bool Active = false;
  std::string Key;  // the one-time-password key, stored unchanged
};
BOOST_DESCRIBE_STRUCT(TUserLoginOTP, (), (Active, Key))
SENTROVA_SECRET_FIELDS(TUserLoginOTP, Key)

// Account options: the user may not change the password, the account is
// blocked, a new password is required at the next login.
struct TDadosUsuarioOpcoes {
  bool NaoTrocarSenha = false;
  bool ContaBloqueada = false;
  bool ForceChangePassword = false;
};
BOOST_DESCRIBE_STRUCT(TDadosUsuarioOpcoes, (), (NaoTrocarSenha, ContaBloqueada, ForceChangePassword))

struct TDadosUsuarioExpiracao {
  bool Expira = false;
  core::TDateTime DataExpiracao = 0;
};
BOOST_DESCRIBE_STRUCT(TDadosUsuarioExpiracao, (), (Expira, DataExpiracao))
SENTROVA_DATETIME_FIELDS(TDadosUsuarioExpiracao, DataExpiracao)

struct TUserDataActiveDirectory {
  std::string Domain;
};
BOOST_DESCRIBE_STRUCT(TUserDataActiveDirectory, (), (Domain))

// The global rights, in the record's own order.
struct TDireitosUsuario {
  bool VideoExportacao = false;
  bool VideoMotionSearch = false;
  bool AudioOutputGroupsRegister = false;
  bool ScreenViewsUser = false;
  bool ScreenViewsPublic = false;
  bool CamerasConfig = false;
  bool CamerasStatus = false;
  bool LockPTZ = false;
  bool CreatePreset = false;
  bool CameraPrivacyMode = false;
  bool IODevicesRegistration = false;
  bool IODevicesStatus = false;
  bool AlertasContatosConfig = false;
  bool EventLogView = false;
  bool AlertasEventosManuais = false;
  bool AlarmsActivateOutput = false;
  bool VirtualMatrixUsage = false;
  bool VirtualMatrixJoin = false;
  bool ServidorConfig = false;
  bool MonitoramentoServidor = false;
  bool LogServidorVisualizacao = false;
  bool EstilosMosaicosConfig = false;
  bool UsuariosConfig = false;
  bool UsuariosAtividade = false;
  bool MapsConfig = false;
  bool GlobalEventsConfig = false;
  bool GlobalEventsTrigger = false;
  bool WebPagesConfig = false;
  bool ScheduledEventsConfig = false;
  bool ScheduledEventsStatus = false;
  bool AnalyticsConfigurationsConfig = false;
  bool AnalyticsConfigurationsStatus = false;
  bool AnalyticsReporting = false;
  bool LPRSettings = false;
  bool LPRConfigurationsStatus = false;
  bool LPRAllowRegistrationFromClient = false;
  bool LPRReporting = false;
  bool LPRModifyPlates = false;
  bool ReportAuthenticationVisualization = false;
  bool BookmarkRegistration = false;
  bool BookmarkView = false;
  bool BookmarkRemove = false;
  bool OperationalMapConfig = false;
  bool RecordingLockRegistration = false;
  bool RecordingLockRemove = false;
  bool RecordingLockView = false;
};
BOOST_DESCRIBE_STRUCT(TDireitosUsuario, (),
                      (VideoExportacao, VideoMotionSearch, AudioOutputGroupsRegister, ScreenViewsUser,
                       ScreenViewsPublic, CamerasConfig, CamerasStatus, LockPTZ, CreatePreset, CameraPrivacyMode,
                       IODevicesRegistration, IODevicesStatus, AlertasContatosConfig, EventLogView,
                       AlertasEventosManuais, AlarmsActivateOutput, VirtualMatrixUsage, VirtualMatrixJoin,
                       ServidorConfig, MonitoramentoServidor, LogServidorVisualizacao, EstilosMosaicosConfig,
                       UsuariosConfig, UsuariosAtividade, MapsConfig, GlobalEventsConfig, GlobalEventsTrigger,
                       WebPagesConfig, ScheduledEventsConfig, ScheduledEventsStatus, AnalyticsConfigurationsConfig,
                       AnalyticsConfigurationsStatus, AnalyticsReporting, LPRSettings, LPRConfigurationsStatus,
                       LPRAllowRegistrationFromClient, LPRReporting, LPRModifyPlates,
                       ReportAuthenticationVisualization, BookmarkRegistration, BookmarkView, BookmarkRemove,
                       OperationalMapConfig, RecordingLockRegistration, RecordingLockRemove, RecordingLockView))

struct TUserClientFeatureInactivity {
  bool InactivityLogout = false;
  std::int32_t InactivityTime = 0;
};
BOOST_DESCRIBE_STRUCT(TUserClientFeatureInactivity, (), (InactivityLogout, InactivityTime))

struct TUserClientFeatureLanguage {
  bool ForceLanguage = false;
  std::string LanguageID;
};
BOOST_DESCRIBE_STRUCT(TUserClientFeatureLanguage, (), (ForceLanguage, LanguageID))

struct TUserClientFeatureSettings {
  bool CustomSettings = false;
  core::TBytes SettingsData;  // the client's own settings, carried unchanged
  bool IgnoreGroups = false;
};
BOOST_DESCRIBE_STRUCT(TUserClientFeatureSettings, (), (CustomSettings, SettingsData, IgnoreGroups))

// Client-feature restrictions.
struct TRecursosUsuario {
  bool GravacaoLocal = false;
  bool ScreenShot = false;
  bool ConfigDesabilitar = false;
  bool ForceFullScreen = false;
  bool ForceHideControls = false;
  bool DisableContextMenus = false;
  bool DisablePrintScreen = false;
  bool NaoFechar = false;
  bool NaoMinimizar = false;
  bool BloquearEstacao = false;
  TUserClientFeatureInactivity Inactivity;
  TUserClientFeatureLanguage Language;
  TUserClientFeatureSettings Settings;
};
BOOST_DESCRIBE_STRUCT(TRecursosUsuario, (),
                      (GravacaoLocal, ScreenShot, ConfigDesabilitar, ForceFullScreen, ForceHideControls,
                       DisableContextMenus, DisablePrintScreen, NaoFechar, NaoMinimizar, BloquearEstacao, Inactivity,
                       Language, Settings))

struct TUserPolicyPTZ {
  std::int32_t LockPriority = 0;
};
BOOST_DESCRIBE_STRUCT(TUserPolicyPTZ, (), (LockPriority))

struct TUserPolicyLiveView {
  bool LimitSimultaneousCameraView = false;
  std::int32_t SimultaneousCameras = 0;
};
BOOST_DESCRIBE_STRUCT(TUserPolicyLiveView, (), (LimitSimultaneousCameraView, SimultaneousCameras))

struct TUserPolicyMediaPlayback {
  bool RestrictPlayback = false;
  std::int32_t RestrictMinutes = 0;
};
BOOST_DESCRIBE_STRUCT(TUserPolicyMediaPlayback, (), (RestrictPlayback, RestrictMinutes))

struct TUserPolicyMediaExporting {
  bool ForceEncryption = false;
};
BOOST_DESCRIBE_STRUCT(TUserPolicyMediaExporting, (), (ForceEncryption))

struct TUserPolicyAccessLimit {
  bool LimitSimultaneousLogin = false;
  std::int32_t SimultaneousLogin = 0;
};
BOOST_DESCRIBE_STRUCT(TUserPolicyAccessLimit, (), (LimitSimultaneousLogin, SimultaneousLogin))

struct TUserPolicies {
  bool IgnoreGroupPolicies = false;
  TUserPolicyPTZ PTZ;
  TUserPolicyLiveView LiveView;
  TUserPolicyMediaPlayback MediaPlayback;
  TUserPolicyMediaExporting MediaExporting;
  TUserPolicyAccessLimit AccessLimit;
};
BOOST_DESCRIBE_STRUCT(TUserPolicies, (), (IgnoreGroupPolicies, PTZ, LiveView, MediaPlayback, MediaExporting, AccessLimit))

struct TUserOwnershipIdentificationWebCustomization {
  bool Customized = false;
  std::string Filename;
  std::string Company;
};
BOOST_DESCRIBE_STRUCT(TUserOwnershipIdentificationWebCustomization, (), (Customized, Filename, Company))

struct TUserOwnershipIdentificationWatermarkText {
  std::string Text;
  std::int32_t Color = 0;  // a 32-bit colour value
  std::int32_t Size = 0;
  TUserOwnershipIdentificationWatermarkTextPosition Position = wpTopLeft;
};
BOOST_DESCRIBE_STRUCT(TUserOwnershipIdentificationWatermarkText, (), (Text, Color, Size, Position))

struct TUserOwnershipIdentificationWatermark {
  bool UseWatermark = false;
  TUserOwnershipIdentificationWatermarkText Text;
};
BOOST_DESCRIBE_STRUCT(TUserOwnershipIdentificationWatermark, (), (UseWatermark, Text))

struct TUserOwnershipIdentification {
  TUserOwnershipIdentificationWebCustomization WebCustomization;
  TUserOwnershipIdentificationWatermark Watermark;
};
BOOST_DESCRIBE_STRUCT(TUserOwnershipIdentification, (), (WebCustomization, Watermark))

// One user.
struct TDadosUsuario {
  std::string Usuario;  // the user name
  std::string Senha;  // the password, in plain text in the block
  bool SalvarSenha = false;  // save the password
  std::string Descricao;
  std::string Memo;
  TUserType UserType = utSentrova;
  TUserLoginRestrictions LoginRestrictions;
  TUserLoginOptions LoginOptions;
  TUserLoginOTP LoginOTP;
  TDadosUsuarioOpcoes ContaOpcoes;
  TDadosUsuarioExpiracao ContaExpiracao;
  TUserDataActiveDirectory ActiveDirectory;
  TDireitosUsuario Direitos;
  TRecursosUsuario Recursos;
  TUserPolicies Policies;
  TUserOwnershipIdentification OwnershipIdentification;
  TUserAuthenticationMethod AuthenticationMethod = amUsername;
  core::TBytes Fingerprints;  // fingerprint data, carried unchanged

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TDadosUsuario, (),
                      (Usuario, Senha, SalvarSenha, Descricao, Memo, UserType, LoginRestrictions, LoginOptions,
                       LoginOTP, ContaOpcoes, ContaExpiracao, ActiveDirectory, Direitos, Recursos, Policies,
                       OwnershipIdentification, AuthenticationMethod, Fingerprints))
SENTROVA_SECRET_FIELDS(TDadosUsuario, Senha)

// One user group.
struct TUserGroupData {
  std::string Group;  // the name
  std::string Description;
  std::string Users;  // the member users
  TUserLoginRestrictions LoginRestrictions;
  TDireitosUsuario Rights;
  TRecursosUsuario ClientFeatures;
  TUserPolicies Policies;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TUserGroupData, (), (Group, Description, Users, LoginRestrictions, Rights, ClientFeatures, Policies))

// A right on some objects.
struct TSystemObjectRightsData {
  TUserRightType Right = urNone;
  std::string ObjDUIDs;  // the objects the right applies to
  std::string ObjNames;
};

struct TSystemObjectsRightsList {
  std::vector<TSystemObjectRightsData> Rights;
};

// The rights text of Rights (see the top of this file), compressed when
// Compress.
std::string SystemObjectsRightsToText(const TSystemObjectsRightsList& Rights, bool Compress);

// The largest rights text a compressed value may inflate to.
inline constexpr std::size_t kMaxRightsText = 16u * 1024u * 1024u;

// Reads a rights text (inflated first when Decompress, within kMaxRightsText).
// "CO" sizes the list (0 when missing or not a number). False when the text
// does not inflate, when "CO" is beyond the announced-count ceiling
// (core/UntrustedCount.h; no rights then), and at the first right whose item
// is missing or whose "RT" is not a whole number (the rights after it stay
// empty).
bool SystemObjectsRightsFromText(const std::string& Text, TSystemObjectsRightsList& Rights, bool Decompress);

// Block: String "User", String "Groups", String "SystemObjectsRights" (the
// compressed rights text).
struct TExtendedUserInfo {
  std::string User;
  std::string Groups;
  TSystemObjectsRightsList SystemObjectsRights;

  core::TBytes Serialize() const;
  // The three values optional; the answer is the rights reader's.
  bool Deserialize(const core::TBytes& Data);
};

// Block: String "Group", String "SystemObjectsRights".
struct TExtendedUserGroupInfo {
  std::string Group;
  TSystemObjectsRightsList SystemObjectsRights;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TDomainUserData {
  std::string UserName;
  std::string FullName;
  std::string Description;
};
BOOST_DESCRIBE_STRUCT(TDomainUserData, (), (UserName, FullName, Description))

struct TUsersOptionsSecurity {
  bool EnforceStrongPasswords = false;
  bool ForceChangeWeakPassword = false;
  bool OTPCache = false;
  std::int32_t OTPCacheHours = 0;
};
BOOST_DESCRIBE_STRUCT(TUsersOptionsSecurity, (), (EnforceStrongPasswords, ForceChangeWeakPassword, OTPCache, OTPCacheHours))

struct TUsersOptionsLDAP {
  bool Synchronization = false;
  std::string Username;
  std::string Password;  // in plain text
  std::int32_t Interval = 0;
};
BOOST_DESCRIBE_STRUCT(TUsersOptionsLDAP, (), (Synchronization, Username, Password, Interval))
SENTROVA_SECRET_FIELDS(TUsersOptionsLDAP, Password)

struct TUsersOptions {
  TUsersOptionsSecurity Security;
  TUsersOptionsLDAP LDAP;
};
BOOST_DESCRIBE_STRUCT(TUsersOptions, (), (Security, LDAP))

// ---------------------------------------------------------------------------
// Lists

class TUserDataList : public core::TSerializableSimpleDataList<TDadosUsuario> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

class TUserGroupDataList : public core::TSerializableSimpleDataList<TUserGroupData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// Kept sorted by User, ignoring case (the locale's comparison).
class TExtendedUserInfoList : public core::TSerializableSimpleDataList<TExtendedUserInfo> {
public:
  TExtendedUserInfoList() : TSerializableSimpleDataList(core::TSimpleDataListOptions{core::loSorted}) {}

  core::TBytes SerializeItem(const TExtendedUserInfo& Item) override { return Item.Serialize(); }
  bool DeserializeItem(TExtendedUserInfo& Item, const core::TBytes& Data) override { return Item.Deserialize(Data); }

protected:
  int CompareItems(const TExtendedUserInfo& a, const TExtendedUserInfo& b) const override;
};

// Kept sorted by Group, ignoring case.
class TExtendedUserGroupInfoList : public core::TSerializableSimpleDataList<TExtendedUserGroupInfo> {
public:
  TExtendedUserGroupInfoList() : TSerializableSimpleDataList(core::TSimpleDataListOptions{core::loSorted}) {}

  core::TBytes SerializeItem(const TExtendedUserGroupInfo& Item) override { return Item.Serialize(); }
  bool DeserializeItem(TExtendedUserGroupInfo& Item, const core::TBytes& Data) override {
    return Item.Deserialize(Data);
  }

protected:
  int CompareItems(const TExtendedUserGroupInfo& a, const TExtendedUserGroupInfo& b) const override;
};

// Compares UserName ignoring case (in sorted mode).
class TDomainUserDataList : public core::TSerializableSimpleDataList<TDomainUserData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;

protected:
  int CompareItems(const TDomainUserData& a, const TDomainUserData& b) const override;
};

// The largest user, group or directory-user list block a compressed value
// may inflate to.
inline constexpr std::size_t kMaxUserListBlock = 16u * 1024u * 1024u;

// ---------------------------------------------------------------------------
// Commands

class TCommCommandGetUserDataList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetUserDataList, (core::TCommCommand), ())
};

// Bytes "Users": the list block, compressed. Owns its list.
class TCommCommandUserDataList : public core::TCommCommand {
public:
  TCommCommandUserDataList();
  std::unique_ptr<TUserDataList> Users;

  bool SaveParams(core::TCommParams& Params) override;
  // A missing "Users" is an empty list; one that does not inflate answers false.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandUserDataList, (core::TCommCommand), ())
};

class TCommCommandGetUserExtendedInfo : public core::TCommCommand {
public:
  std::string Users;
  SENTROVA_COMM_COMMAND(TCommCommandGetUserExtendedInfo, (core::TCommCommand), (Users))
};

// Bytes "ExtendedInfo": the list block, not compressed.
class TCommCommandUserExtendedInfo : public core::TCommCommand {
public:
  TCommCommandUserExtendedInfo();
  std::unique_ptr<TExtendedUserInfoList> ExtendedInfo;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandUserExtendedInfo, (core::TCommCommand), ())
};

class TCommCommandGetUserGroupExtendedInfo : public core::TCommCommand {
public:
  std::string UserGroups;
  SENTROVA_COMM_COMMAND(TCommCommandGetUserGroupExtendedInfo, (core::TCommCommand), (UserGroups))
};

class TCommCommandUserGroupExtendedInfo : public core::TCommCommand {
public:
  TCommCommandUserGroupExtendedInfo();
  std::unique_ptr<TExtendedUserGroupInfoList> ExtendedInfo;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandUserGroupExtendedInfo, (core::TCommCommand), ())
};

class TCommCommandGetUserNames : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetUserNames, (core::TCommCommand), ())
};

class TCommCommandUserNames : public core::TCommCommand {
public:
  std::string Users;
  SENTROVA_COMM_COMMAND(TCommCommandUserNames, (core::TCommCommand), (Users))
};

class TCommCommandGetUser : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandGetUser, (core::TCommCommand), (Name))
};

// Bytes "Data" = the user block, then "RegistrationError"; the result read
// first (required), then "Data" (optional).
class TCommCommandUser : public TCommCommandRegistrationResult {
public:
  TDadosUsuario Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandUser, (TCommCommandRegistrationResult), ())
};

class TCommCommandUserErrorWeakPassword : public core::TCommCommand {
public:
  std::string User;
  SENTROVA_COMM_COMMAND(TCommCommandUserErrorWeakPassword, (core::TCommCommand), (User))
};

class TCommCommandUserRequestChangePassword : public core::TCommCommand {
public:
  std::string MasterID;
  TUserChangePasswordReason Reason = crWeakPassword;
  SENTROVA_COMM_COMMAND(TCommCommandUserRequestChangePassword, (core::TCommCommand), (MasterID, Reason))
};

class TCommCommandUserWeakPasswordNotification : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandUserWeakPasswordNotification, (core::TCommCommand), ())
};

// Bytes "Users": the list block, compressed.
class TCommCommandSetUsers : public core::TCommCommand {
public:
  TCommCommandSetUsers();
  std::unique_ptr<TUserDataList> Users;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetUsers, (core::TCommCommand), ())
};

class TCommCommandBlockUser : public core::TCommCommand {
public:
  std::string User;
  SENTROVA_COMM_COMMAND(TCommCommandBlockUser, (core::TCommCommand), (User))
};

class TCommCommandUserPolicies : public core::TCommCommand {
public:
  TUserPolicies Data;
  SENTROVA_COMM_COMMAND(TCommCommandUserPolicies, (core::TCommCommand), (Data))
};

class TCommCommandUserWatermark : public core::TCommCommand {
public:
  TUserOwnershipIdentificationWatermark Data;
  SENTROVA_COMM_COMMAND(TCommCommandUserWatermark, (core::TCommCommand), (Data))
};

class TCommCommandGetUserGroupDataList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetUserGroupDataList, (core::TCommCommand), ())
};

// Bytes "Groups": the list block, compressed.
class TCommCommandUserGroupDataList : public core::TCommCommand {
public:
  TCommCommandUserGroupDataList();
  std::unique_ptr<TUserGroupDataList> Groups;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandUserGroupDataList, (core::TCommCommand), ())
};

class TCommCommandGetUserGroupNames : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetUserGroupNames, (core::TCommCommand), ())
};

class TCommCommandUserGroupNames : public core::TCommCommand {
public:
  std::string UserGroups;
  SENTROVA_COMM_COMMAND(TCommCommandUserGroupNames, (core::TCommCommand), (UserGroups))
};

class TCommCommandGetUserGroup : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandGetUserGroup, (core::TCommCommand), (Name))
};

class TCommCommandUserGroup : public TCommCommandRegistrationResult {
public:
  TUserGroupData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandUserGroup, (TCommCommandRegistrationResult), ())
};

class TCommCommandSetUserGroups : public core::TCommCommand {
public:
  TCommCommandSetUserGroups();
  std::unique_ptr<TUserGroupDataList> Groups;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetUserGroups, (core::TCommCommand), ())
};

class TCommCommandUserGroupsOK : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandUserGroupsOK, (core::TCommCommand), ())
};

// The directory account to list with; its password in plain, as the server
// reads it.
class TCommCommandGetDomainUserDataList : public core::TCommCommand {
public:
  std::string Domain;
  std::string Username;
  std::string Password;
  std::string Filter;
  SENTROVA_COMM_COMMAND(TCommCommandGetDomainUserDataList, (core::TCommCommand), (Domain, Username, Password, Filter))
};

// Integer "Error" (required), Bytes "List": the list block, compressed.
class TCommCommandDomainUserDataList : public core::TCommCommand {
public:
  TCommCommandDomainUserDataList();
  TActiveDirectoryError Error = adOk;
  std::unique_ptr<TDomainUserDataList> List;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandDomainUserDataList, (core::TCommCommand), ())
};

class TCommCommandGetUsersOptions : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetUsersOptions, (core::TCommCommand), ())
};

class TCommCommandSetUsersOptions : public core::TCommCommand {
public:
  TUsersOptions Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetUsersOptions, (core::TCommCommand), (Data))
};

class TCommCommandSetUsersOptionsOK : public TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandSetUsersOptionsOK, (TCommCommandRegistrationResult), ())
};

class TCommCommandUsersOptions : public core::TCommCommand {
public:
  TUsersOptions Data;
  SENTROVA_COMM_COMMAND(TCommCommandUsersOptions, (core::TCommCommand), (Data))
};

// The unit's registration procedure: the thirty-one commands, in this order.
void RegisterUsersCommands();

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TDadosUsuario);
SENTROVA_LIST_EXTERN(sentrova::model::TUserGroupData);
SENTROVA_LIST_EXTERN(sentrova::model::TExtendedUserInfo);
SENTROVA_LIST_EXTERN(sentrova::model::TExtendedUserGroupInfo);
SENTROVA_LIST_EXTERN(sentrova::model::TDomainUserData);
