#pragma once
// Fake SOAP 1.1 services on loopback, one HTTP server with the routes of the
// three SOAP services the bridge reaches:
//   /portalrfb/servlet/com.portalrfb.awsleituraocr   PortalRFB (WSLeituraOCR.Execute)
//   /Pmesp.Radar/Radar.svc                            Radar (Registrar)
//   /WsPULPR.svc                                      SIVVE (EnviarDatos)
// Each posted message is read with a real XML parser, its namespace prefixes
// resolved here, independently of the bridge's SOAP layer, and recorded
// element by element. The answer is canned: the service's normal reply with
// the scripted values, a soap:Fault (status 500), or a reply without its
// result element. Any other path answers 404.
//
//   FakeSoapPeer soap;
//   soap.AnswerRadar(0, "Movimento Registrado");
//   ... deliver to soap.Address(), soap.Port() ...
//   EXPECT_EQ(soap.Calls().back().Text("Registrar/movimento/Placa"), "ABC1234");

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::testing {

class FakeSoapPeer {
public:
  // The namespaces the services publish.
  static constexpr const char* kPortalRFBNamespace = "PortalRFB";
  static constexpr const char* kRadarNamespace = "http://www.policiamilitar.sp.gov.br/2014/07/";
  static constexpr const char* kSIVVEContractNamespace = "http://tempuri.org/";
  static constexpr const char* kSIVVEDataNamespace = "http://schemas.datacontract.org/2004/07/WsPULPR";

  static constexpr const char* kPortalRFBPath = "/portalrfb/servlet/com.portalrfb.awsleituraocr";
  static constexpr const char* kRadarPath = "/Pmesp.Radar/Radar.svc";
  static constexpr const char* kSIVVEPath = "/WsPULPR.svc";

  FakeSoapPeer();

  std::string Address() const { return "127.0.0.1"; }
  std::uint16_t Port() const { return Http.Port(); }

  // One element of a message, in document order. Path is the chain of local
  // names from the body's first element ("Registrar/movimento/ID").
  struct Element {
    std::string Path;
    std::string Namespace;
    std::string Text;
    bool Nil = false;
  };
  struct Call {
    std::string Route;       // the request's path
    std::string SOAPAction;  // the header's value, quotes included
    std::string ContentType;
    std::string Body;
    bool WellFormed = false;
    std::vector<Element> Elements;
    // The first element with that path; null when none.
    const Element* Find(const std::string& path) const;
    // Its text; "<missing>" when there is no such element.
    std::string Text(const std::string& path) const;
  };
  // Every call received, in order.
  std::vector<Call> Calls() const;

  // What every later call is answered with.
  enum class Mode { Normal, Fault, NoResult };
  void SetMode(Mode mode, std::string faultString = {});
  void AnswerPortalRFB(std::string passou);
  void AnswerRadar(int codigo, std::string mensagem);
  void AnswerSIVVE(int codigo, std::string detalles);

  FakeHttpPeer Http;

private:
  PeerAnswer Answer(const std::string& route) const;

  mutable std::mutex Lock;
  std::vector<Call> Received;
  Mode Current = Mode::Normal;
  std::string FaultString;
  std::string Passou = "S";
  int RadarCode = 0;
  std::string RadarMessage = "Movimento Registrado";
  int SIVVECode = 1;
  std::string SIVVEDetails = "OK";
};

}  // namespace sentrova::testing
