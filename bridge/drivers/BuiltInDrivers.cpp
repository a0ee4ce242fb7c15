/*
 * Registers with TBridgeRequestFactory, one call per service type, the creator of each driver
 * class as a Create<T> instance for that class. Eight of the twenty types pass
 * TDriverSending::NeverBlocks. The other twelve pass no sending mode and get whatever the factory
 * uses when none is given. Each call names only its own type, so a type named twice would keep
 * what the later line gives.
 */
#include "bridge/drivers/BuiltInDrivers.h"

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/BridgeRequestDetecta.h"
#include "bridge/drivers/BridgeRequestHTTP.h"
#include "bridge/drivers/RequestBridgeCortex.h"
#include "bridge/drivers/RequestBridgeAlertaBrasil.h"
#include "bridge/drivers/RequestBridgeDatabase.h"
#include "bridge/drivers/RequestBridgeJSONPlates.h"
#include "bridge/drivers/RequestBridgeONE.h"
#include "bridge/drivers/RequestBridgeMuralhaPaulista.h"
#include "bridge/drivers/RequestBridgeMuralhaPaulistaV1_3.h"
#include "bridge/drivers/RequestBridgeReceitaFederal.h"
#include "bridge/drivers/BridgeRequestAbsher.h"
#include "bridge/drivers/BridgeRequestPortalRFB.h"
#include "bridge/drivers/BridgeRequestRadar.h"
#include "bridge/drivers/BridgeRequestSIVVE.h"
#include "bridge/drivers/RequestBridgeSpikeBridge.h"

namespace sentrova::bridge {

// The calls keep no state here; running them again registers the same creators once more.
void RegisterBuiltInDrivers() {
  // NeverBlocks: plain HTTP requests built from the service and the event,
  // whose answer is only read. The others wait on files, a blocking protocol
  // or a parked request somewhere in their delivery.
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stDatabase,
                                              &TBridgeRequestFactory::Create<TRequestBridgeDatabase>,
                                              TDriverSending::NeverBlocks);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stHTTPRequest,
                                              &TBridgeRequestFactory::Create<TRequestBridgeHTTP>,
                                              TDriverSending::NeverBlocks);
  // AlertaBrasil and its V3_2 type have separate classes and differ in sending: this one takes the
  // default mode, while the V3_2 one below never blocks.
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasil,
                                              &TBridgeRequestFactory::Create<TRequestBridgeAlertaBrasil>);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stONE,
                                              &TBridgeRequestFactory::Create<TRequestBridgeONE>);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAlertaBrasilV3_2,
                                              &TBridgeRequestFactory::Create<TRequestBridgeAlertaBrasil3_2>,
                                              TDriverSending::NeverBlocks);
  // Harpia, Helios, SESP, LPRSESPv2 and SSP_SC each have a class of their own, and all five are
  // sent as NeverBlocks.
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stHarpia,
                                              &TBridgeRequestFactory::Create<TRequestBridgeHarpia>,
                                              TDriverSending::NeverBlocks);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stHelios,
                                              &TBridgeRequestFactory::Create<TRequestBridgeHelios>,
                                              TDriverSending::NeverBlocks);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stSESP,
                                              &TBridgeRequestFactory::Create<TRequestBridgeSESP>,
                                              TDriverSending::NeverBlocks);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stLPRSESPv2,
                                              &TBridgeRequestFactory::Create<TRequestBridgeLPRSESP>,
                                              TDriverSending::NeverBlocks);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stSSP_SC,
                                              &TBridgeRequestFactory::Create<TRequestBridgeSSPSC>,
                                              TDriverSending::NeverBlocks);
  // Every registration from this one to the end takes the factory's default sending mode.
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stDetectaSP,
                                              &TBridgeRequestFactory::Create<TRequestBridgeDetecta>);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stCortex,
                                              &TBridgeRequestFactory::Create<TRequestBridgeCortex>);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stMuralhaPaulista,
                                              &TBridgeRequestFactory::Create<TRequestBridgeMuralhaPaulista>);
  // MuralhaPaulista and its V1_3 type are two classes. The V1_3 driver stores event images in
  // PlatewiseImageData/ (ClientDataFolders.h).
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stMuralhaPaulistaV1_3,
                                              &TBridgeRequestFactory::Create<TRequestBridgeMuralhaPaulistaV1_3>);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stReceitaFederal,
                                              &TBridgeRequestFactory::Create<TRequestBridgeReceitaFederal>);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stPortalRFB,
                                              &TBridgeRequestFactory::Create<TRequestBridgePortalRFB>);
  // The Radar and SIVVE constructors throw std::invalid_argument when the service does not carry
  // their own field set. A service of this type with other fields therefore fails when its driver
  // is made.
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stRadar,
                                              &TBridgeRequestFactory::Create<TRequestBridgeRadar>);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stSIVVE,
                                              &TBridgeRequestFactory::Create<TRequestBridgeSIVVE>);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stAbsher,
                                              &TBridgeRequestFactory::Create<TRequestBridgeAbsher>);
  // SpikeBridge deliveries keep their work files, clients' images among them, in
  // LPRSpikeBridgeData/. ProgramFolderFile refuses that folder for keys and certificates.
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stSpikeBridge,
                                              &TBridgeRequestFactory::Create<TRequestBridgeSpikeBridge>);
}

}  // namespace sentrova::bridge
