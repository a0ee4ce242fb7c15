#pragma once
// A processing-server family (plate recognition, analytics) is one traits
// struct that the shared machinery reads at every level; the family adds its
// own records, commands and the classes that sit on the shared templates.
// Each template takes the traits struct alone and states what it reads of it
// as a concept of the template's name, so that a family that breaks the
// contract fails where it meets the template:
//
//   template (header in recognition/)                     concept                       family class
//   TProcessingServerClient (processing/)                 ProcessingServerClientFamily          TNetworkClient
//   TProcessingServerSession (processing/)                ProcessingServerSessionFamily         TSession
//   TProcessingServerClientsManager (processing/)         ProcessingServerClientsManagerFamily  TClientsManager
//   TProcessingServiceClient (processing/)                ProcessingServiceClientFamily         TServiceClient
//   TProcessingDriver (drivers/)                          ProcessingDriverFamily                TDriver
//   TRemoteProcessingDriver (drivers/)                    RemoteProcessingDriverFamily          the remote driver
//   TProcessingDriverThreadedFactory (drivers/ProcessingDriverFactories.h) takes a factory kind of
//   its own instead (ProcessingDriverFactoryKind): a family has two, its service's and its edge devices'.
//
// The traits struct gives:
//   the family's classes   TNetworkClient, TSession, TClientsManager,
//                          TServiceClient, TDriver (declared ahead; each
//                          derives from its level's template)
//   the link's commands    the command classes of the login, the health poll
//                          and the five session answers both servers give, and
//                          the answer codes (ProcessingServerClientFamily)
//   connection data        TConnection: Address, Port, UseSSL of an edge device
//   texts                  kStatusTexts, the drivers' status texts
//   service and ports      kServiceName (the announced service), kManualPort
//                          and kManualSecurePort (a manual entry's default)
//
// Each template is instantiated once per family, in the family's own .cpp,
// and declared extern in the family's header. Events go one way at every
// level: a class fires its On… event only from its protected virtual Do… of
// the same name, which a subclass may override to act first.
//
// A third family is one traits struct like TLPRProcessingFamily
// (recognition/processing/LPRProcessingFamily.h) plus its own records,
// commands and the classes above.

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/CommCommand.h"
#include "core/Types.h"

namespace sentrova::recognition {

// The localisation ids of a family's driver status texts: the formats of
// states 1 to 3 ("%s" stands for the detail) and the details of
// SetStatusConnecting and SetStatusWorking.
struct TProcessingDriverTexts {
  const char* Connecting;
  const char* Working;
  const char* Error;
  const char* ConnectingDetail;
  const char* WorkingDetail;
};

// What TProcessingServerClient reads: the link's command classes (each a
// command of the protocol client; the requests made from the values the
// client sends, the answers carrying what it reads), the health record with
// its load, and the answer codes, enumerations whose first member (ordinal 0)
// is OK.
template <class F>
concept ProcessingServerClientFamily =
    requires(typename F::THealth Health, typename F::TLoginRequired& LoginRequired,
             typename F::TServerHealthCommand& HealthCommand, typename F::TCreateSessionResponse& Created,
             typename F::TDeleteSessionResponse& Deleted, typename F::TClearSessionsResponse& Cleared,
             typename F::TSessionReady& Ready, typename F::TSessionInputDataResponse& Input) {
      typename F::TNetworkClient;
      requires std::is_enum_v<typename F::TCreateSessionResponseCode>;
      requires std::is_enum_v<typename F::TSessionInputDataResponseCode>;
      requires std::is_enum_v<typename F::TSessionError>;
      { Health.AverageGlobalCPUUsage } -> std::convertible_to<double>;
      requires std::derived_from<typename F::TPing, core::TCommCommand>;
      requires std::derived_from<typename F::TPong, core::TCommCommand>;
      requires std::derived_from<typename F::TGetServerHealth, core::TCommCommand>;
      requires std::derived_from<typename F::TServerHealthCommand, core::TCommCommand>;
      requires std::derived_from<typename F::TLoginRequired, core::TCommCommand>;
      requires std::derived_from<typename F::TLoginResponse, core::TCommCommand>;
      requires std::derived_from<typename F::TCreateSessionResponse, core::TCommCommand>;
      requires std::derived_from<typename F::TDeleteSessionResponse, core::TCommCommand>;
      requires std::derived_from<typename F::TClearSessions, core::TCommCommand>;
      requires std::derived_from<typename F::TClearSessionsResponse, core::TCommCommand>;
      requires std::derived_from<typename F::TSessionReady, core::TCommCommand>;
      requires std::derived_from<typename F::TSessionInputDataResponse, core::TCommCommand>;
      // Admin, Username, CNOnce, Auth, Version.
      requires std::constructible_from<typename F::TLogin, bool, std::string, std::string, std::string, std::string>;
      requires std::derived_from<typename F::TLogin, core::TCommCommand>;
      requires std::constructible_from<typename F::TDeleteSession, std::string>;
      requires std::derived_from<typename F::TDeleteSession, core::TCommCommand>;
      // Name, the frame's bytes, its type and time.
      requires std::constructible_from<typename F::TSessionInputData, std::string, core::TBytes, std::uint16_t,
                                       core::TDateTime>;
      requires std::derived_from<typename F::TSessionInputData, core::TCommCommand>;
      { LoginRequired.Version } -> std::convertible_to<std::string>;
      { LoginRequired.NOnce } -> std::convertible_to<std::string>;
      { HealthCommand.ServerHealth } -> std::convertible_to<typename F::THealth>;
      { Created.Name } -> std::convertible_to<std::string>;
      { Created.ResponseCode } -> std::convertible_to<typename F::TCreateSessionResponseCode>;
      { Created.SessionErrorCode } -> std::convertible_to<typename F::TSessionError>;
      { Deleted.Name } -> std::convertible_to<std::string>;
      { Deleted.OK } -> std::convertible_to<bool>;
      { Cleared.OK } -> std::convertible_to<bool>;
      { Ready.Name } -> std::convertible_to<std::string>;
      { Input.Name } -> std::convertible_to<std::string>;
      { Input.ResponseCode } -> std::convertible_to<typename F::TSessionInputDataResponseCode>;
      { Input.SessionErrorCode } -> std::convertible_to<typename F::TSessionError>;
    };

// What TProcessingServiceClient reads besides its manager: the announced
// service's name and a manual entry's default ports.
template <class F>
concept ProcessingServiceFamily = requires {
  typename F::TServiceClient;
  { F::kServiceName } -> std::convertible_to<std::string_view>;
  { F::kManualPort } -> std::convertible_to<int>;
  { F::kManualSecurePort } -> std::convertible_to<int>;
};

// What TProcessingDriver reads: the connection data of an edge device and the
// status texts.
template <class F>
concept ProcessingDriverFamily = requires(const typename F::TConnection& Connection) {
  typename F::TDriver;
  { Connection.Address } -> std::convertible_to<std::string>;
  { Connection.Port } -> std::convertible_to<int>;
  { Connection.UseSSL } -> std::convertible_to<bool>;
  { F::kStatusTexts } -> std::convertible_to<TProcessingDriverTexts>;
};

}  // namespace sentrova::recognition
