// The processing-server seam's contracts, checked where the compiler checks
// them: both families meet every template's concept, and a family that breaks
// one part of its traits fails the concept of the template that reads it.

#include <memory>
#include <string>

#include "recognition/drivers/AnalyticsDriverFactories.h"
#include "recognition/drivers/LPRDriverFactories.h"
#include "recognition/drivers/LPRDriversSentrova.h"
#include "recognition/drivers/RemoteProcessingDriver.h"

namespace sentrova::recognition {
namespace {

template <class F>
constexpr bool MeetsEveryTemplate =
    ProcessingServerClientFamily<F> && ProcessingServerSessionFamily<F> && ProcessingServerClientsManagerFamily<F> &&
    ProcessingServiceClientFamily<F> && ProcessingDriverFamily<F> && RemoteProcessingDriverFamily<F>;

static_assert(MeetsEveryTemplate<TLPRProcessingFamily>);
static_assert(MeetsEveryTemplate<TAnalyticsProcessingFamily>);
static_assert(ProcessingDriverFactoryKind<TSentrovaLPRDriverFactoryKind>);
static_assert(ProcessingDriverFactoryKind<TEdgeLPRDriverFactoryKind>);
static_assert(ProcessingDriverFactoryKind<TSentrovaAnalyticsDriverFactoryKind>);
static_assert(ProcessingDriverFactoryKind<TEdgeAnalyticsDriverFactoryKind>);

// The link: an answer that is no command, a login that cannot be made from
// what the client sends, answer codes that are no enumeration.
struct TPongIsNoCommand : TLPRProcessingFamily {
  using TPong = std::string;
};
struct TLoginWithoutVersion : TLPRProcessingFamily {
  struct TLogin : core::TCommCommand {
    TLogin(bool, std::string, std::string, std::string) {}
  };
};
struct TCodesAreNumbers : TAnalyticsProcessingFamily {
  using TSessionError = int;
};
static_assert(!ProcessingServerClientFamily<TPongIsNoCommand>);
static_assert(!ProcessingServerClientFamily<TLoginWithoutVersion>);
static_assert(!ProcessingServerClientFamily<TCodesAreNumbers>);

// The session and the manager: a family whose classes are another family's.
struct TBorrowedClasses : TLPRProcessingFamily {};
static_assert(ProcessingServerClientFamily<TBorrowedClasses>);
static_assert(!ProcessingServerSessionFamily<TBorrowedClasses>);
static_assert(!ProcessingServerClientsManagerFamily<TBorrowedClasses>);

// The service: no service name, a port that is text.
struct TUnnamedService : TLPRProcessingFamily {
  static constexpr int kServiceName = 0;
};
struct TPortAsText : TAnalyticsProcessingFamily {
  static constexpr const char* kManualPort = "8610";
};
static_assert(!ProcessingServiceFamily<TUnnamedService>);
static_assert(!ProcessingServiceFamily<TPortAsText>);

// The drivers: connection data without a port, texts of another shape.
struct TConnectionWithoutPort : TLPRProcessingFamily {
  struct TConnection {
    std::string Address;
    bool UseSSL = false;
  };
};
struct TTextsAsOneString : TAnalyticsProcessingFamily {
  static constexpr const char* kStatusTexts = "IDS_39001";
};
static_assert(!ProcessingDriverFamily<TConnectionWithoutPort>);
static_assert(!ProcessingDriverFamily<TTextsAsOneString>);
static_assert(!RemoteProcessingDriverFamily<TConnectionWithoutPort>);

// A factory kind whose maker answers another family's driver.
struct TMakesTheWrongDriver : TSentrovaLPRDriverFactoryKind {
  static std::unique_ptr<TAnalyticsDriver> Make(const TLPRConfigurationData&);
};
static_assert(!ProcessingDriverFactoryKind<TMakesTheWrongDriver>);

}  // namespace
}  // namespace sentrova::recognition
