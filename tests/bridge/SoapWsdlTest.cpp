// The SOAP proxies bound through a WSDL location: a peer on loopback serves
// WSDL documents that name the endpoints of the fake SOAP services
// (tests/peers/FakeSoapPeer.h), on a port of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/soap/BuiltInSoapProxies.h"
#include "bridge/soap/PortalRFBProtocol.h"
#include "bridge/soap/RadarProtocol.h"
#include "bridge/soap/SIVVEProtocol.h"
#include "bridge/soap/SoapWsdl.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/FakeSoapPeer.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::FakeHttpPeer;
using sentrova::testing::FakeSoapPeer;
using sentrova::testing::PeerAnswer;

constexpr const char* kWsdlTestNamespaces =
    R"(xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" )"
    R"(xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/" xmlns:http="http://schemas.xmlsoap.org/wsdl/http/" )"
    R"(xmlns:tns="urn:test")";

// A WSDL 1.1 description holding services (with the usual prefixes declared
// on its root) after a binding that the reading must pass over.
std::string WsdlTestDocument(const std::string& services) {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?><wsdl:definitions targetNamespace="urn:test" )") +
         kWsdlTestNamespaces + R"(><wsdl:binding name="B" type="tns:P"><soap:binding style="document" )"
         R"(transport="http://schemas.xmlsoap.org/soap/http"/></wsdl:binding>)" +
         services + "</wsdl:definitions>";
}

// Serves fixed documents by path (the query aside); any other path is 404.
class WsdlTestServer {
public:
  explicit WsdlTestServer(std::map<std::string, std::string> documents) {
    Http.Respond([documents = std::move(documents)](const sentrova::testing::RecordedRequest& request) {
      const auto found = documents.find(request.Document);
      if (found == documents.end()) return PeerAnswer{.Status = 404, .Body = "no such document"};
      return PeerAnswer{.ContentType = "text/xml; charset=utf-8", .Body = found->second};
    });
  }

  std::string Url(const std::string& path) const { return Http.Url(path); }

  FakeHttpPeer Http;
};

// The proxies' tests run with the proxies registered, as both programs do at start.
class SoapWsdl : public ::testing::Test {
protected:
  void SetUp() override { RegisterBuiltInSoapProxies(); }
};

// Each proxy takes its address from the named port of the named service,
// whatever else the WSDL holds, and its calls reach the endpoint there.
TEST_F(SoapWsdl, EachProxyBindsToTheAddressItsWsdlGivesAndItsCallsReachIt) {
  FakeSoapPeer soap;
  soap.AnswerRadar(0, "Movimento Registrado");
  soap.AnswerSIVVE(1, "Recibido");
  soap.AnswerPortalRFB("S");
  const std::string base = "http://127.0.0.1:" + std::to_string(soap.Port());
  const std::string nowhere = "http://127.0.0.1:1/wrong";

  std::map<std::string, std::string> documents;
  // Radar: a service of another name with the same port name before it, and
  // another port of the service before the one named.
  documents["/Radar.svc"] = WsdlTestDocument(
      R"(<wsdl:service name="RadarOld"><wsdl:port name="RadarHttpBasic" binding="tns:B"><soap:address location=")" +
      nowhere + R"("/></wsdl:port></wsdl:service><wsdl:service name="Radar"><wsdl:documentation>Radar</wsdl:documentation>)"
      R"(<wsdl:port name="RadarHttpsBasic" binding="tns:B"><soap:address location=")" + nowhere +
      R"("/></wsdl:port><wsdl:port name="RadarHttpBasic" binding="tns:B"><soap:address location=" )" + base +
      FakeSoapPeer::kRadarPath + R"( "/></wsdl:port></wsdl:service>)");
  // SIVVE: read by namespace, not by prefix: the WSDL namespace is the
  // default one, "soap" is bound to the HTTP binding's namespace (its address
  // is not a SOAP address) and SOAP 1.1's is declared on the element itself.
  documents["/WsPULPR.svc"] =
      std::string(R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/http/">)"
                  R"(<service name="WsPULPR"><port name="BasicHttpBinding_IWsPULPR" binding="B"><soap:address location=")") +
      nowhere + R"("/><s11:address xmlns:s11="http://schemas.xmlsoap.org/wsdl/soap/" location=")" + base +
      FakeSoapPeer::kSIVVEPath + R"("/></port></service></definitions>)";
  // PortalRFB: a SOAP 1.2 address is an address too.
  documents["/portalrfb"] = WsdlTestDocument(
      R"(<wsdl:service name="WSLeituraOCR"><wsdl:port name="WSLeituraOCRSoapPort" binding="tns:B"><soap12:address location=")" +
      base + FakeSoapPeer::kPortalRFBPath + R"("/></wsdl:port></wsdl:service>)");
  WsdlTestServer wsdl(std::move(documents));

  const auto radar = RadarProtocol::GetRadar(true, wsdl.Url("/Radar.svc?wsdl"));
  EXPECT_EQ(radar->Endpoint, base + FakeSoapPeer::kRadarPath);
  EXPECT_EQ(wsdl.Http.LastRequest().Method, "GET");
  EXPECT_EQ(wsdl.Http.LastRequest().Query, "wsdl");
  RadarProtocol::Movimento2 movimento;
  movimento.Placa = "ABC1234";
  const auto retorno = radar->Registrar(movimento);
  ASSERT_TRUE(retorno);
  EXPECT_EQ(retorno->Mensagem.value_or(""), "Movimento Registrado");

  const auto sivve = SIVVEProtocol::GetIWsPULPR(true, wsdl.Url("/WsPULPR.svc?wsdl"));
  EXPECT_EQ(sivve->Endpoint, base + FakeSoapPeer::kSIVVEPath);
  SIVVEProtocol::InfoLectura2 lectura;
  lectura.OCRlectura = "DEF5678";
  const auto respuesta = sivve->EnviarDatos(nullptr, &lectura);
  ASSERT_TRUE(respuesta);
  EXPECT_EQ(respuesta->Codigo.value_or(0), 1);

  const auto portal = PortalRFBProtocol::GetWSLeituraOCRSoapPort(true, wsdl.Url("/portalrfb?WSDL"));
  EXPECT_EQ(portal->Endpoint, base + FakeSoapPeer::kPortalRFBPath);
  PortalRFBProtocol::WSLeituraOCR_Execute execute;
  execute.Leituraocrsdt.emplace_back().PlacaVeiculoCavalo = "GHI9012";
  const auto passou = portal->Execute(execute);
  ASSERT_TRUE(passou);
  EXPECT_EQ(passou->Passou, "S");

  const std::vector<FakeSoapPeer::Call> calls = soap.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Route, FakeSoapPeer::kRadarPath);
  EXPECT_EQ(calls[0].Text("Registrar/movimento/Placa"), "ABC1234");
  EXPECT_EQ(calls[1].Route, FakeSoapPeer::kSIVVEPath);
  EXPECT_EQ(calls[1].Text("EnviarDatos/infoLectura/OCRlectura"), "DEF5678");
  EXPECT_EQ(calls[2].Route, FakeSoapPeer::kPortalRFBPath);
  EXPECT_EQ(calls[2].Text("WSLeituraOCR.Execute/Leituraocrsdt/LeituraOCRSDT/PlacaVeiculoCavalo"), "GHI9012");
  EXPECT_EQ(calls[2].SOAPAction, "\"PortalRFBaction/AWSLEITURAOCR.Execute\"") << "still a SOAP 1.1 call";
}

// What binding through a WSDL answers for each kind of WSDL: the endpoint,
// or the error whose text says which step failed.
TEST_F(SoapWsdl, EachWsdlThatCannotBindSaysWhy) {
  const std::string port = R"(<wsdl:port name="RadarHttpBasic" binding="tns:B">)";
  struct Case {
    const char* name;
    std::optional<std::string> served;  // at /case; none: location is used as it is
    std::string location;
    std::string expected;  // the endpoint, or the error's text (its beginning when prefixOnly)
    bool fails = true;
    bool prefixOnly = false;
  };
  const std::vector<Case> cases = {
      {"not fetched: nothing listens", std::nullopt,
       "http://127.0.0.1:" + std::to_string(sentrova::testing::UnusedLoopbackPort()) + "/Radar.svc?wsdl",
       "Could not fetch the WSDL: Could not connect to 127.0.0.1:", true, true},
      {"not fetched: 404", std::nullopt, "/missing?wsdl", "Could not fetch the WSDL: HTTP 404 Not Found"},
      {"not fetched: the default location is a file", std::nullopt, "", "Could not fetch the WSDL: Invalid URL", true,
       true},
      {"not XML", "<wsdl:definitions", "", "The WSDL is not well-formed XML: ", true, true},
      {"empty", "", "", "The WSDL is not well-formed XML: ", true, true},
      {"an undeclared prefix", "<wsdl:definitions/>", "", "The WSDL uses the undeclared namespace prefix wsdl"},
      {"a web page", "<html><body>Radar</body></html>", "", std::string(kWsdlNotADescription)},
      {"definitions in another namespace", R"(<definitions xmlns="urn:other"/>)", "",
       std::string(kWsdlNotADescription)},
      {"no such service", WsdlTestDocument(R"(<wsdl:service name="radar">)" + port +
                                           R"(<soap:address location="http://127.0.0.1/x"/></wsdl:port></wsdl:service>)"
                                           R"(<o:service xmlns:o="urn:other" name="Radar"/>)"),
       "", R"(The WSDL has no service "Radar")"},
      {"no such port", WsdlTestDocument(R"(<wsdl:service name="Radar"><wsdl:port name="RadarHttpsBasic">)"
                                        R"(<soap:address location="http://127.0.0.1/x"/></wsdl:port></wsdl:service>)"),
       "", R"(The WSDL's service "Radar" has no port "RadarHttpBasic")"},
      {"an HTTP address only", WsdlTestDocument(R"(<wsdl:service name="Radar">)" + port +
                                                R"(<http:address location="http://127.0.0.1/x"/></wsdl:port></wsdl:service>)"),
       "", R"(The WSDL's port "RadarHttpBasic" of service "Radar" has no SOAP address)"},
      {"a blank SOAP address", WsdlTestDocument(R"(<wsdl:service name="Radar">)" + port +
                                                R"(<soap:address location=" "/></wsdl:port></wsdl:service>)"),
       "", R"(The WSDL's port "RadarHttpBasic" of service "Radar" has no SOAP address)"},
      {"a SOAP 1.2 address", WsdlTestDocument(R"(<wsdl:service name="Radar">)" + port +
                                              R"(<soap12:address location="http://127.0.0.1:8081/R.svc"/>)"
                                              R"(</wsdl:port></wsdl:service>)"),
       "", "http://127.0.0.1:8081/R.svc", false},
      {"SOAP 1.1 before SOAP 1.2", WsdlTestDocument(R"(<wsdl:service name="Radar">)" + port +
                                                    R"(<soap12:address location="http://127.0.0.1/12"/>)"
                                                    R"(<soap:address location="http://127.0.0.1/11"/>)"
                                                    R"(</wsdl:port></wsdl:service>)"),
       "", "http://127.0.0.1/11", false},
  };

  std::map<std::string, std::string> documents;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].served) documents["/case" + std::to_string(i)] = *cases[i].served;
  }
  WsdlTestServer wsdl(std::move(documents));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string location = c.location;
    if (c.served) {
      location = wsdl.Url("/case" + std::to_string(i) + "?wsdl");
    } else if (location.rfind('/', 0) == 0) {
      location = wsdl.Url(location);
    }
    std::string outcome;
    bool failed = false;
    try {
      outcome = RadarProtocol::GetRadar(true, location)->Endpoint;
    } catch (const ESoapError& error) {
      failed = true;
      outcome = error.what();
    }
    EXPECT_EQ(failed, c.fails) << outcome;
    if (c.prefixOnly) {
      EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected) << outcome;
    } else {
      EXPECT_EQ(outcome, c.expected);
    }
  }
}

// A WSDL is outside input: beyond the transport's answer bound it is refused
// however well-formed, and a peer that never answers ends at its time-out.
TEST_F(SoapWsdl, AWsdlIsFetchedWithinTheTransportsBounds) {
  const auto padded = [](std::size_t padding) {
    return WsdlTestDocument(R"(<wsdl:service name="Radar"><wsdl:documentation>)" + std::string(padding, 'x') +
                            R"(</wsdl:documentation><wsdl:port name="RadarHttpBasic" binding="tns:B">)"
                            R"(<soap:address location="http://127.0.0.1/R.svc"/></wsdl:port></wsdl:service>)");
  };
  WsdlTestServer wsdl({{"/within", padded(3000)}, {"/beyond", padded(5000)}});
  TSoapTransport transport;
  transport.MaxAnswerBytes = 4096;
  ASSERT_LT(padded(3000).size(), transport.MaxAnswerBytes);
  EXPECT_EQ(RadarProtocol::GetRadar(true, wsdl.Url("/within"), transport)->Endpoint, "http://127.0.0.1/R.svc");
  try {
    RadarProtocol::GetRadar(true, wsdl.Url("/beyond"), transport);
    FAIL() << "a WSDL beyond the bound was read";
  } catch (const ESoapError& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("Could not fetch the WSDL: ", 0), 0u) << text;
    EXPECT_NE(text.find("too large (more than 4096 bytes)"), std::string::npos) << text;
  }

  sentrova::testing::SilentPeer silent;
  transport.Timeout = std::chrono::milliseconds(300);
  try {
    SIVVEProtocol::GetIWsPULPR(true, "http://127.0.0.1:" + std::to_string(silent.Port()) + "/WsPULPR.svc?wsdl",
                               transport);
    FAIL() << "a silent peer bound the proxy";
  } catch (const ESoapError& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("Could not fetch the WSDL: ", 0), 0u) << text;
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(silent.Port())), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace sentrova::bridge
