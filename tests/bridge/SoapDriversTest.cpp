// The SOAP layer, the three proxies and the PortalRFB, Radar and SIVVE
// drivers, against the fake SOAP services of tests/peers/FakeSoapPeer.h.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bridge/drivers/BridgeRequestPortalRFB.h"
#include "bridge/drivers/BridgeRequestRadar.h"
#include "bridge/drivers/BridgeRequestSIVVE.h"
#include "bridge/soap/BuiltInSoapProxies.h"
#include "bridge/soap/PortalRFBProtocol.h"
#include "bridge/soap/RadarProtocol.h"
#include "bridge/soap/SIVVEProtocol.h"
#include "bridge/soap/SoapClient.h"
#include "bridge/soap/SoapRegistry.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/bridge/PlateDriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/FakeSoapPeer.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::FakeSoapPeer;
using testing::DriverTest;
using testing::EventOf;
using testing::FixedDeliveryClock;
using testing::kResultTrue;
using testing::SendAndReport;
using testing::ServiceOf;

// The envelope namespace the reader accepts; the same prefix bound to the SOAP 1.2 namespace is
// refused in the "SOAP 1.2" case below.
constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";

// Wraps a body in Envelope and Body under the prefix e bound to kEnvelopeNs, so every answer built
// here is found by namespace rather than by a fixed prefix; the fault test below also writes
// e:Fault and the code e:Server with it.
std::string SoapDocument(const std::string& body) {
  return std::string("<e:Envelope xmlns:e=\"") + kEnvelopeNs + "\"><e:Body>" + body + "</e:Body></e:Envelope>";
}

// ---------------------------------------------------------------------------
// The layer

TEST(SoapLayer, WrittenTextsComeBackWholeAndNamespacesChangeWhereTheyChange) {
  // Every Open must be matched by a Close, as a stack; a namespace is declared only where it
  // differs from the enclosing element's, so Same, Control and Latin1 carry no xmlns while Op and
  // Inner do.
  TSoapWriter writer;
  writer.Open("Op", "urn:a");
  writer.Text("Same", "urn:a", "a<b>&c\"d'e");
  // The length 8 keeps the trailing NUL, which a plain C string would end at: x, 01, y, 1F, z,
  // tab, w, NUL.
  writer.Text("Control", "urn:a", std::string("x\x01y\x1Fz\tw\0", 8));  // a NUL at the end too
  writer.Text("Latin1", "urn:a", "S\xE3o");  // not UTF-8: read as Windows-1252
  writer.Open("Inner", "urn:b");
  writer.Text("Child", "urn:b", "");
  writer.Nil("Gone", "urn:b");
  writer.Close();
  writer.Close();
  // The escaped form checked next: less-than, greater-than, ampersand and double quote become
  // entities, while the apostrophe stays as written.
  const std::string message = writer.Envelope();
  EXPECT_NE(message.find(R"(<Op xmlns="urn:a"><Same>a&lt;b&gt;&amp;c&quot;d'e</Same>)"), std::string::npos)
      << message;
  EXPECT_NE(message.find(R"(<Inner xmlns="urn:b"><Child></Child><Gone xsi:nil="true"/></Inner>)"), std::string::npos);

  // Read back by the layer's own reader: every text arrives as written.
  const TSoapAnswer answer = ReadSoapAnswer(message);
  const TSoapNode op = answer.Element();
  EXPECT_EQ(op.LocalName(), "Op");
  EXPECT_EQ(op.Namespace(), "urn:a");
  ASSERT_TRUE(op.Child("Same", "urn:a"));
  EXPECT_EQ(op.Child("Same", "urn:a").Text(), "a<b>&c\"d'e");
  // Each control character other than tab comes back as '?', the trailing NUL included, which is
  // why the length-8 string above ends in "w?".
  EXPECT_EQ(op.Child("Control", "urn:a").Text(), "x?y?z\tw?");
  EXPECT_EQ(op.Child("Latin1", "urn:a").Text(), "S\xC3\xA3o");
  const TSoapNode inner = op.Child("Inner", "urn:b");
  ASSERT_TRUE(inner);
  // Child matches local name and namespace together, so the same name under another namespace is
  // not found.
  EXPECT_FALSE(op.Child("Inner", "urn:a")) << "read by namespace, not by name alone";
  EXPECT_TRUE(inner.Child("Gone", "urn:b").Nil());
  EXPECT_FALSE(inner.Child("Child", "urn:b").Nil());
  // Both Opens are already closed, so a third Close has nothing to close and raises
  // std::logic_error.
  EXPECT_THROW(writer.Close(), std::logic_error);
}

// The prefixes x and y are both bound to urn:r, so y:V is found under urn:r; the unprefixed V has
// no default namespace in scope and is found with an empty namespace.
TEST(SoapLayer, AnswersAreReadByNamespaceAndFaultsAndBadAnswersRaise) {
  // Prefixes are resolved: the same namespace under another prefix is found.
  const TSoapAnswer read = ReadSoapAnswer(
      SoapDocument(R"(<x:R xmlns:x="urn:r" xmlns:y="urn:r"><y:V>1</y:V><V>no namespace</V></x:R>)"));
  const TSoapNode node = read.Element();
  ASSERT_TRUE(node.Child("V", "urn:r"));
  EXPECT_EQ(node.Child("V", "urn:r").Text(), "1");
  EXPECT_EQ(node.Child("V", "").Text(), "no namespace");

  // A Fault in the body raises ESoapFault: what() is the faultstring with its entities decoded,
  // while FaultCode keeps the prefix as written.
  try {
    ReadSoapAnswer(SoapDocument("<e:Fault><faultcode>e:Server</faultcode><faultstring>Placa &lt;inválida&gt;"
                                "</faultstring></e:Fault>"));
    FAIL() << "a fault raises";
  } catch (const ESoapFault& fault) {
    EXPECT_STREQ(fault.what(), "Placa <inválida>");
    EXPECT_EQ(fault.FaultCode(), "e:Server");
  }

  // Two hundred nested elements, used by the "too deep" case to trip the reader's nesting limit.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<a>";
  for (int i = 0; i < 200; ++i) deep += "</a>";
  struct Case {
    const char* name;
    std::string text;
  };
  // Each malformed answer raises ESoapError: a truncated document, an Envelope without the
  // envelope namespace, the SOAP 1.2 namespace, no Body, an empty Body, and an undeclared prefix
  // on the first element, deep below it, or on a nil attribute.
  for (const Case& bad : {Case{"not XML", "<e:Envelope"}, Case{"not an envelope", "<Envelope/>"},
                          Case{"SOAP 1.2", R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope">)"
                                           R"(<e:Body><r/></e:Body></e:Envelope>)"},
                          Case{"no body", std::string("<e:Envelope xmlns:e=\"") + kEnvelopeNs + "\"/>"},
                          Case{"empty body", SoapDocument("")}, Case{"undeclared prefix", SoapDocument("<q:r/>")},
                          Case{"undeclared prefix deep down", SoapDocument("<r><s><q:t/></s></r>")},
                          Case{"undeclared nil prefix", SoapDocument(R"(<r z:nil="true"/>)")},
                          Case{"too deep", SoapDocument(deep)}}) {
    SCOPED_TRACE(bad.name);
    EXPECT_THROW(ReadSoapAnswer(bad.text), ESoapError);
  }

  // An error status without a fault is an error of its own.
  platform::HttpClientResult answer;
  answer.Status = 503;
  answer.Reason = "Service Unavailable";
  answer.Body = "busy";
  try {
    SoapAnswer(answer);
    FAIL();
  } catch (const ESoapFault&) {
    FAIL() << "no fault in the answer";
  } catch (const ESoapError& error) {
    EXPECT_STREQ(error.what(), "HTTP 503 Service Unavailable");
  }
}

// The answer is read where it lies: each lookup resolves prefixes against
// the declarations in scope at that element, the nearest one winning.
TEST(SoapLayer, PrefixesResolveToTheirNearestDeclaration) {
  // R sets the default urn:d and binds p and i. The second p:A rebinds p on itself, and M rebinds
  // p to urn:middle. The CDATA section joins the text before it, A with xmlns="" has no namespace,
  // one N has q:nil with q not the schema instance, the other has i:nil padded with spaces, and
  // xml is declared to another URI.
  const TSoapAnswer answer = ReadSoapAnswer(SoapDocument(
      R"(<R xmlns="urn:d" xmlns:p="urn:outer" xmlns:i="http://www.w3.org/2001/XMLSchema-instance">)"
      R"(<p:A>outer</p:A><p:A xmlns:p="urn:own">own</p:A>)"
      R"(<M xmlns:p="urn:middle"><p:A>mid<![CDATA[dle]]></p:A><A xmlns="">none</A>)"
      R"(<q:N xmlns:q="urn:q" q:nil="false" i:nil=" true "/><q:N xmlns:q="urn:q2" q:nil="true"/></M>)"
      R"(<xml:X xmlns:xml="urn:not-xml">fixed</xml:X></R>)"));
  const TSoapNode r = answer.Element();
  EXPECT_EQ(r.Namespace(), "urn:d");
  // Both A children share a local name; the namespace each prefix had at its own element tells
  // them apart.
  EXPECT_EQ(r.Child("A", "urn:outer").Text(), "outer");
  EXPECT_EQ(r.Child("A", "urn:own").Text(), "own");
  const TSoapNode m = r.Child("M", "urn:d");
  ASSERT_TRUE(m);
  EXPECT_EQ(m.Child("A", "urn:middle").Text(), "middle");
  // Inside M, p means urn:middle, and Child looks only at M's own children, so no urn:outer A is
  // found there.
  EXPECT_FALSE(m.Child("A", "urn:outer"));
  EXPECT_EQ(m.Child("A", "").Text(), "none");
  EXPECT_EQ(m.Child("N", "urn:q").Namespace(), "urn:q");
  // Only the schema-instance nil counts, and its value " true " is read with the spaces trimmed;
  // q:nil="true" on the urn:q2 element is ignored.
  EXPECT_TRUE(m.Child("N", "urn:q").Nil()) << "i:nil counts, q:nil is not the schema instance's";
  EXPECT_FALSE(m.Child("N", "urn:q2").Nil());
  // The xml prefix stays bound to the XML namespace whatever a document declares for it.
  EXPECT_EQ(r.Child("X", "http://www.w3.org/XML/1998/namespace").Text(), "fixed") << "xml is bound for good";
  // A missing child tests false and gives empty text, so a lookup chain goes on without raising.
  EXPECT_FALSE(m.Child("Missing", "urn:d"));
  EXPECT_EQ(m.Child("Missing", "urn:d").Text(), "");
}

// A reading given a deadline stops once it has passed, whatever is left.
TEST(SoapLayer, AReadingEndsAtItsDeadline) {
  // Twenty thousand empty elements give the reader enough work that a deadline already past is
  // seen during the read.
  std::string many = "<R>";
  for (int i = 0; i < 20000; ++i) many += "<a/>";
  const std::string answer = SoapDocument(many + "</R>");
  EXPECT_TRUE(ReadSoapAnswer(answer).Element());
  // SoapReadDeadline turns a duration into a point from now; an hour ahead leaves the read
  // unaffected.
  EXPECT_TRUE(ReadSoapAnswer(answer, SoapReadDeadline(std::chrono::hours(1))).Element());
  try {
    // A deadline one millisecond in the past raises a plain ESoapError with the text
    // kSoapReadTimedOut, not a fault.
    ReadSoapAnswer(answer, std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    FAIL() << "read after its deadline";
  } catch (const ESoapFault&) {
    FAIL();
  } catch (const ESoapError& error) {
    EXPECT_EQ(error.what(), std::string(kSoapReadTimedOut));
  }
  // A zero duration maps to the kNoSoapDeadline value rather than to a deadline of now.
  EXPECT_EQ(SoapReadDeadline(std::chrono::milliseconds(0)), kNoSoapDeadline) << "0: the client's own limits";
}

// ---------------------------------------------------------------------------
// The proxies

// They run with the proxies registered, as both programs do at start.
class SoapProxies : public ::testing::Test {
protected:
  // TearDown registers again so a test that called ClearSoapRegistrations does not leave the next
  // test without proxies.
  void SetUp() override { RegisterBuiltInSoapProxies(); }
  void TearDown() override { RegisterBuiltInSoapProxies(); }  // after a test that cleared them
};

// What the proxies work by is their registration: without it no proxy is
// made and no message written or read; with it each interface carries its
// GUID and each call its SOAPAction, the operation's name put in where the
// interface's action says.
TEST_F(SoapProxies, TheyWorkByTheirRegistrations) {
  // The expected registration of each interface: its GUID and the SOAPAction of the operation
  // paired with it in operations below.
  struct Interface {
    std::string Name, Guid, SOAPActionOfFirstOperation;
  };
  const std::vector<Interface> interfaces = {
      {"IWsPULPR", "{886A8A18-81B4-5506-10EB-B3A8C3B0BBEC}", "http://tempuri.org/IWsPULPR/EnviarDatos"},
      {"Radar", "{039ACDC4-5A5E-A253-9A0E-5CE511EA1AA2}", "http://www.policiamilitar.sp.gov.br/2014/07/Radar/Registrar"},
      {"WSLeituraOCRSoapPort", "{F2960A2A-A82A-34CF-FE8D-DD66284E71C9}", "PortalRFBaction/AWSLEITURAOCR.Execute"},
  };
  // operations[i] belongs to interfaces[i]; SoapActionOf puts the operation's name into that
  // interface's action.
  const std::vector<std::string> operations = {"EnviarDatos", "Registrar", "Execute"};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    SCOPED_TRACE(interfaces[i].Name);
    const auto registration = FindSoapInterface(interfaces[i].Name);
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->Guid, interfaces[i].Guid);
    EXPECT_EQ(SoapActionOf(*registration, operations[i]), interfaces[i].SOAPActionOfFirstOperation);
    names.push_back(interfaces[i].Name);
  }
  // Both listings are compared in full and in order, so any registration added, dropped or renamed
  // fails here.
  EXPECT_EQ(SoapInterfaceNames(), names);
  // Each Radar and SIVVE type as its type class and its element class.
  EXPECT_EQ(SoapTypeNames(), (std::vector<std::string>{
                                 "ArrayOfLeituraOCRSDT", "Camera", "Camera2", "InfoLectura", "InfoLectura2",
                                 "InfoOrigen", "InfoOrigen2", "LeituraOCRSDT", "Movimento", "Movimento2", "RespuestaWS",
                                 "RespuestaWS2", "Retorno", "Retorno2", "WSLeituraOCR_Execute",
                                 "WSLeituraOCR_ExecuteResponse"}));
  // A type registration carries its namespace and the XML name it is written under, which can
  // differ from the registered name: the underscore in the registered name becomes the dot the
  // message uses.
  EXPECT_EQ(FindSoapType("Movimento")->Namespace, RadarProtocol::MovimentoNamespace());
  EXPECT_EQ(FindSoapType("WSLeituraOCR_Execute")->XmlName, "WSLeituraOCR.Execute");

  // Once the registrations are cleared, each proxy getter and message builder raises an ESoapError
  // naming what is not registered. RegistrarMessage names the type Movimento2, while
  // ChequearEstadoMessage names the interface.
  ClearSoapRegistrations();
  // ADD_FAILURE records a call that did not raise and lets the remaining cases still run.
  const auto refused = [](const std::function<void()>& use, const std::string& text) {
    try {
      use();
      ADD_FAILURE() << "no error; expected " << text;
    } catch (const ESoapError& error) {
      EXPECT_EQ(error.what(), text);
    }
  };
  // Port 1 on loopback is never contacted; the error comes while the proxy is being made.
  refused([] { RadarProtocol::GetRadar(false, "http://127.0.0.1:1/"); },
          "The SOAP interface \"Radar\" is not registered");
  refused([] { PortalRFBProtocol::GetWSLeituraOCRSoapPort(); },
          "The SOAP interface \"WSLeituraOCRSoapPort\" is not registered");
  refused([] { SIVVEProtocol::GetIWsPULPR(); }, "The SOAP interface \"IWsPULPR\" is not registered");
  refused([] { RadarProtocol::Radar::RegistrarMessage({}); }, "The SOAP type \"Movimento2\" is not registered");
  refused([] { SIVVEProtocol::IWsPULPR::ChequearEstadoMessage(1); },
          "The SOAP interface \"IWsPULPR\" is not registered");

  // With the registrations back, the same getter succeeds and keeps the endpoint it was given.
  RegisterBuiltInSoapProxies();
  EXPECT_EQ(RadarProtocol::GetRadar(false, "http://127.0.0.1:1/")->Endpoint, "http://127.0.0.1:1/");
}

TEST_F(SoapProxies, OptionalMembersAreWrittenOnlyOnceAssigned) {
  using namespace RadarProtocol;
  // A default Movimento2 writes no ID element at all and a null Camera as nil; once ID is
  // assigned, even 0, it is written, so unset and zero stay distinct.
  Movimento2 movimento;
  EXPECT_EQ(Radar::RegistrarMessage(movimento).find("<ID>"), std::string::npos);
  EXPECT_NE(Radar::RegistrarMessage(movimento).find("<Camera xsi:nil=\"true\"/>"), std::string::npos);
  movimento.ID = 0;
  EXPECT_NE(Radar::RegistrarMessage(movimento).find("<ID>0</ID>"), std::string::npos);

  SIVVEProtocol::InfoLectura2 lectura;
  lectura.OCRlectura = "ABC1234";
  // A null origin is written as a nil element under its data-contract namespace, and the
  // unassigned ImagenMatricula is left out entirely.
  const std::string message = SIVVEProtocol::IWsPULPR::EnviarDatosMessage(nullptr, &lectura);
  EXPECT_EQ(message.find("ImagenMatricula"), std::string::npos);
  EXPECT_NE(message.find("<OCRlectura>ABC1234</OCRlectura>"), std::string::npos);
  EXPECT_NE(message.find("<infoOrigen xmlns=\"http://schemas.datacontract.org/2004/07/WsPULPR\" xsi:nil=\"true\"/>"),
            std::string::npos);

  EXPECT_EQ(GetRadar(false, "")->Endpoint, kDefaultEndpoint);
  EXPECT_EQ(GetRadar(false, "http://10.0.0.1:81/Pmesp.Radar/Radar.svc")->Endpoint,
            "http://10.0.0.1:81/Pmesp.Radar/Radar.svc");
  EXPECT_THROW(GetRadar(true, ""), ESoapError);
  EXPECT_EQ(PortalRFBProtocol::GetWSLeituraOCRSoapPort()->Endpoint, PortalRFBProtocol::kDefaultEndpoint);
  EXPECT_EQ(SIVVEProtocol::GetIWsPULPR()->Endpoint, SIVVEProtocol::kDefaultEndpoint);

  // Decimals are never in exponent form.
  EXPECT_EQ(DecimalFromFloat(-23.55f), "-23.5499992370605");
  EXPECT_EQ(DecimalFromFloat(1e-5f), "0.00000999999974737875");
  EXPECT_EQ(DecimalFromFloat(0.0f), "0");
}

TEST_F(SoapProxies, TheSynchronousCallsReachThePeerAndReadItsAnswer) {
  // The peer is set to answer EnviarDatos with code 1; an answer that carries no ChequearEstado
  // result turns into a null result, not an error.
  FakeSoapPeer soap;
  soap.AnswerSIVVE(1, "Recibido");
  const auto sivve = SIVVEProtocol::GetIWsPULPR(
      false, "http://127.0.0.1:" + std::to_string(soap.Port()) + FakeSoapPeer::kSIVVEPath);
  const auto status = sivve->ChequearEstado(12);
  EXPECT_EQ(status, nullptr) << "the peer answers with EnviarDatos' result only: no result of this one";
  ASSERT_EQ(soap.Calls().size(), 1u);
  // The SOAPAction header is sent in double quotes.
  EXPECT_EQ(soap.Calls()[0].SOAPAction, "\"http://tempuri.org/IWsPULPR/ChequearEstado\"");
  // Text takes a path of local names from the operation element down, here the idEmpresa
  // parameter.
  EXPECT_EQ(soap.Calls()[0].Text("ChequearEstado/idEmpresa"), "12");
  // In Fault mode the peer answers every call with a fault carrying the given string; the request
  // is still recorded, as Calls()[1].
  soap.SetMode(FakeSoapPeer::Mode::Fault, "Empresa desconocida");
  EXPECT_THROW(sivve->EnviarImagen(3, "SU1H", "77"), ESoapFault);
  EXPECT_EQ(soap.Calls()[1].Text("EnviarImagen/imagenMatricula"), "SU1H");
  // Parameters are written in the operation's own namespace.
  EXPECT_EQ(soap.Calls()[1].Find("EnviarImagen/idExterno")->Namespace, "http://tempuri.org/");
}

// ---------------------------------------------------------------------------
// The drivers

class SoapDriverTest : public DriverTest {
protected:
  FixedDeliveryClock Clock;
  // Records every call the drivers make, with route, SOAPAction, content type and each element's
  // path, namespace and text.
  FakeSoapPeer Soap;
};

// The enclosure code, origin, direction and camera set here reappear in the message:
// CodigoRecintoAlfandegado 8931, IndicacaoTipoEvento E, LocalEvento "ABC-5", and the origin at the
// start of ChaveExterna.
std::shared_ptr<TBridgeRequest> PortalRFBDriver(const FakeSoapPeer& soap, const std::string& event) {
  using TFields = TServicePortalRFB::TFieldsPortalRFB;
  auto service = ServiceOf<TServicePortalRFB, TFields, TCameraID>("PortalRFB", [&](TFields& fields, TCameraID& camera) {
    fields.Address = soap.Address();
    fields.Port = soap.Port();
    fields.EnclosureCode = "8931";
    fields.OriginSystem = "ABC";
    fields.Direction = "E";
    camera.ID = "5";
  });
  return TBridgeRequestFactory::CreateRequest(std::move(service), EventOf(event));
}

// ChaveExterna ends with the UTC date as day, month, year and then the record number.
// 2026-03-05T23:30-03:00 is 02:30 on the 6th in UTC, so the key ends "0603202677" and DHEvento is
// "2026-03-06 02:30:00". The fraction .250 is dropped, and an offset written without a colon is
// accepted, here crossing into the next year.
TEST_F(SoapDriverTest, PortalRFBSendsEveryMemberInOrderWithTheDateInUTC) {
  const std::vector<std::string> members = {
      "CodigoRecintoAlfandegado", "ChaveExterna", "IndicacaoTipoEvento", "PlacaVeiculoCavalo", "StatusPlacaCavalo",
      "PlacaVeiculoCarroceria", "StatusPlacaCarroceria", "PlacaVeiculoBiTrem", "StatusPlacaBiTrem",
      "PlacaVeiculoExtra", "StatusPlacaExtra", "PathIMGPlacaVeiCavalo", "PathIMGPlacaVeiCarroceria",
      "PathIMGPlacaVeiBiTrem", "PathIMGPlacaVeiExtra", "DHEvento", "LocalEvento"};
  struct Case {
    const char* dateTime;
    const char* key;
    const char* moment;
  };
  for (const Case& testCase : {Case{"2026-03-05T23:30:00-03:00", "ABCSNV0603202677", "2026-03-06 02:30:00"},
                               Case{"2026-03-05T23:30:00Z", "ABCSNV0503202677", "2026-03-05 23:30:00"},
                               Case{"2026-03-06T01:15:30.250+05:30", "ABCSNV0503202677", "2026-03-05 19:45:30"},
                               Case{"2025-12-31T22:00:00-0300", "ABCSNV0101202677", "2026-01-01 01:00:00"}}) {
    SCOPED_TRACE(testCase.dateTime);
    const std::size_t before = Soap.Calls().size();
    const auto result = SendAndReport(PortalRFBDriver(
        Soap, std::string(R"({"recordNumber":"77","licensePlate":"ABC1234","hit":"1","dateTime":")") +
                  testCase.dateTime + "\"}"));
    EXPECT_TRUE(result.Success) << result.Reason;
    EXPECT_EQ(result.ResponseData, kResultTrue);
    ASSERT_EQ(Soap.Calls().size(), before + 1);
    const auto call = Soap.Calls().back();
    EXPECT_EQ(call.Route, FakeSoapPeer::kPortalRFBPath);
    EXPECT_EQ(call.SOAPAction, "\"PortalRFBaction/AWSLEITURAOCR.Execute\"");
    EXPECT_EQ(call.Text("WSLeituraOCR.Execute/Leituraocrsdt/LeituraOCRSDT/ChaveExterna"), testCase.key);
    EXPECT_EQ(call.Text("WSLeituraOCR.Execute/Leituraocrsdt/LeituraOCRSDT/DHEvento"), testCase.moment);
  }
  // Element by element, in order, all in the service's namespace, the ten
  // members without value as empty elements.
  const auto call = Soap.Calls().back();
  // Three wrapping elements, then the seventeen members: twenty elements in all.
  ASSERT_EQ(call.Elements.size(), 3 + members.size());
  EXPECT_EQ(call.Elements[0].Path, "WSLeituraOCR.Execute");
  EXPECT_EQ(call.Elements[1].Path, "WSLeituraOCR.Execute/Leituraocrsdt");
  const std::string item = "WSLeituraOCR.Execute/Leituraocrsdt/LeituraOCRSDT";
  EXPECT_EQ(call.Elements[2].Path, item);
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(call.Elements[3 + i].Path, item + "/" + members[i]);
  }
  for (const auto& element : call.Elements) EXPECT_EQ(element.Namespace, "PortalRFB") << element.Path;
  EXPECT_EQ(call.Text(item + "/CodigoRecintoAlfandegado"), "8931");
  EXPECT_EQ(call.Text(item + "/IndicacaoTipoEvento"), "E");
  EXPECT_EQ(call.Text(item + "/PlacaVeiculoCavalo"), "ABC1234");
  EXPECT_EQ(call.Text(item + "/StatusPlacaCavalo"), "1");
  EXPECT_EQ(call.Text(item + "/LocalEvento"), "ABC-5");
  // Indexes 5 to 14 run from PlacaVeiculoCarroceria to PathIMGPlacaVeiExtra, the ten members the
  // event gives no value for.
  for (std::size_t i = 5; i < 15; ++i) EXPECT_EQ(call.Text(item + "/" + members[i]), "") << members[i];
}

TEST_F(SoapDriverTest, PortalRFBAnswersAnEventWhoseDateIsNotISOWithAFailureAndSendsNothing) {
  // A non-ISO layout, an empty text, the 30th of February, hour 24, a truncated offset and
  // trailing text after Z are each refused before any request is made.
  for (const char* dateTime : {"05/03/2026 23:30:00", "", "2026-02-30T10:00:00Z", "2026-03-05T24:00:00Z",
                               "2026-03-05T10:00:00+0", "2026-03-05T10:00:00Zjunk"}) {
    SCOPED_TRACE(dateTime);
    const auto result = SendAndReport(
        PortalRFBDriver(Soap, std::string(R"({"licensePlate":"ABC1234","dateTime":")") + dateTime + "\"}"));
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Reason, TRequestBridgePortalRFB::kDateTimeNotISO8601);
  }
  EXPECT_TRUE(Soap.Calls().empty());
}

TEST_F(SoapDriverTest, PortalRFBFailsWithTheFaultStringAndTakesAnyOtherAnswerAsSuccess) {
  const std::string event = R"({"licensePlate":"ABC1234","dateTime":"2026-03-05T23:30:00Z"})";
  Soap.SetMode(FakeSoapPeer::Mode::Fault, "Recinto <desconhecido>");
  auto result = SendAndReport(PortalRFBDriver(Soap, event));
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Reason, "Recinto <desconhecido>");
  // In NoResult mode the answer has no result element, and PortalRFB still reports success.
  Soap.SetMode(FakeSoapPeer::Mode::NoResult);
  result = SendAndReport(PortalRFBDriver(Soap, event));
  EXPECT_TRUE(result.Success) << "the answer is not looked at";
}

std::shared_ptr<TBridgeRequest> RadarDriver(const std::string& address, int port, const std::string& event,
                                            const std::string& cameraID = "5") {
  using TFields = TServiceRadar::TFieldsRadar;
  auto service = ServiceOf<TServiceRadar, TFields, TCameraID>("Radar", [&](TFields& fields, TCameraID& camera) {
    fields.Address = address;
    fields.Port = port;
    camera.ID = cameraID;
  });
  return TBridgeRequestFactory::CreateRequest(std::move(service), EventOf(event));
}

// Writes a float the way DecimalFromFloat does wherever %.15g gives no exponent: -46.63f becomes
// -46.6300010681152.
std::string GeneralText(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", static_cast<double>(value));
  return text;
}

// The address given carries its own scheme, port 8443 and path, yet the call reaches the peer on
// its port at kRadarPath. The record number "12a" is not numeric and is sent as ID 0.
TEST_F(SoapDriverTest, RadarRegistersTheMovementInItsNamespaces) {
  const std::string r = FakeSoapPeer::kRadarNamespace;
  // The address's scheme, port and path are dropped: the host alone is used.
  const auto result = SendAndReport(RadarDriver(
      "https://127.0.0.1:8443/x", Soap.Port(),
      R"({"recordNumber":"12a","licensePlate":"ABC1234","cameraLatitude":-23.55,"cameraLongitude":-46.63})"));
  EXPECT_TRUE(result.Success) << result.Reason;
  ASSERT_EQ(Soap.Calls().size(), 1u);
  const auto call = Soap.Calls()[0];
  EXPECT_EQ(call.Route, FakeSoapPeer::kRadarPath);
  EXPECT_EQ(call.SOAPAction, "\"" + r + "Radar/Registrar\"");
  EXPECT_NE(call.ContentType.find("text/xml"), std::string::npos);
  struct Expected {
    std::string path, ns, text;
  };
  // Each data type has its own namespace: Registrar in r, the movement's members in r plus
  // Movimento, the camera's in r plus Camera.
  const std::vector<Expected> expected = {
      {"Registrar", r, ""},
      {"Registrar/movimento", r + "Movimento", ""},
      {"Registrar/movimento/ID", r + "Movimento", "0"},
      {"Registrar/movimento/Placa", r + "Movimento", "ABC1234"},
      {"Registrar/movimento/DataHora", r + "Movimento", "2026-03-05 14:07:09"},
      {"Registrar/movimento/Camera", r + "Movimento", ""},
      {"Registrar/movimento/Camera/Latitude", r + "Camera", "-23.5499992370605"},
      {"Registrar/movimento/Camera/Longitude", r + "Camera", GeneralText(-46.63f)},
      {"Registrar/movimento/Camera/Numero", r + "Camera", "5"},
  };
  ASSERT_EQ(call.Elements.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(call.Elements[i].Path, expected[i].path);
    EXPECT_EQ(call.Elements[i].Namespace, expected[i].ns);
    // An empty expected text marks a wrapping element whose text is not compared.
    if (!expected[i].text.empty()) {
      EXPECT_EQ(call.Elements[i].Text, expected[i].text);
    }
  }

  SendAndReport(RadarDriver("127.0.0.1", Soap.Port(), R"({"recordNumber":"77","licensePlate":"X"})", "abc"));
  EXPECT_EQ(Soap.Calls()[1].Text("Registrar/movimento/ID"), "77");
  EXPECT_EQ(Soap.Calls()[1].Text("Registrar/movimento/Camera/Numero"), "0");

  // The log is flushed first so the file read holds these two requests; its name comes from the
  // driver's log name and the date 2026-03-05.
  const std::string radarLog = [&] {
    TPlatewiseLog::Flush();
    return sentrova::testing::ReadWholeFile(Home.Path / TPlatewiseLog::LogFileName("RadarPMSP", 2026, 3, 5));
  }();
  EXPECT_NE(radarLog.find("Send request: http://127.0.0.1:" + std::to_string(Soap.Port()) + "/Pmesp.Radar/Radar.svc"),
            std::string::npos);
  EXPECT_NE(radarLog.find("Message: Movimento Registrado Code: 0"), std::string::npos);
}

// The only success below is code 0 with the message in capitals, so the message is compared
// regardless of case. A refusal fails with an empty reason and an alert array as its data, a
// missing result fails with both empty, and a fault fails with the faultstring as its reason.
TEST_F(SoapDriverTest, RadarJudgesTheAnswersMessage) {
  struct Case {
    const char* name;
    FakeSoapPeer::Mode mode;
    int code;
    std::string message;
    bool success;
    std::string reason;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"registered, in capitals", FakeSoapPeer::Mode::Normal, 0, "MOVIMENTO REGISTRADO", true, "", kResultTrue},
      {"refused", FakeSoapPeer::Mode::Normal, 3, "Placa inválida", false, "",
       R"([{"alert.code": "3", "alert.message": "Placa inválida"}])"},
      {"a message JSON must escape", FakeSoapPeer::Mode::Normal, -1, "a \"b\" \\ c", false, "",
       R"([{"alert.code": "-1", "alert.message": "a \"b\" \\ c"}])"},
      {"no result", FakeSoapPeer::Mode::NoResult, 0, "", false, "", ""},
      {"fault", FakeSoapPeer::Mode::Fault, 0, "Câmera não cadastrada", false, "Câmera não cadastrada", ""},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Mode and answer are both set on every case, so no case inherits the previous one's mode.
    Soap.SetMode(testCase.mode, testCase.message);
    Soap.AnswerRadar(testCase.code, testCase.message);
    const auto result = SendAndReport(RadarDriver("127.0.0.1", Soap.Port(), R"({"licensePlate":"ABC1234"})"));
    EXPECT_EQ(result.Success, testCase.success);
    EXPECT_EQ(result.Reason, testCase.reason);
    EXPECT_EQ(result.ResponseData, testCase.data);
  }
}

// The host written into Address is the peer's loopback host, and the port comes from the Port
// field. The place detail holds angle brackets, which must be escaped on the way out and arrive
// whole.
std::shared_ptr<TBridgeRequest> SIVVEDriver(const FakeSoapPeer& soap, const std::string& event) {
  using TFields = TServiceSIVVE::TFieldsSIVVE;
  using TCamera = TServiceSIVVE::TCameraSIVVE;
  auto service = ServiceOf<TServiceSIVVE, TFields, TCamera>("SIVVE", [&](TFields& fields, TCamera& camera) {
    fields.Address = "http://127.0.0.1/ignored";
    fields.Port = soap.Port();
    fields.Origin = "42";
    fields.PlaceDetail = "Ruta 5 <km 10>";
    camera.ID = "LPR-9";
    camera.Direction = "Norte";
  });
  return TBridgeRequestFactory::CreateRequest(std::move(service), EventOf(event));
}

TEST_F(SoapDriverTest, SIVVESendsTheOriginAndTheReadingAsDataContracts) {
  const std::string d = FakeSoapPeer::kSIVVEDataNamespace;
  const auto result = SendAndReport(SIVVEDriver(
      Soap, R"({"recordNumber":"77","licensePlate":"ABC1234","cameraLatitude":-23.5,"cameraLongitude":-46.25})"));
  EXPECT_TRUE(result.Success) << result.Reason;
  ASSERT_EQ(Soap.Calls().size(), 1u);
  const auto call = Soap.Calls()[0];
  EXPECT_EQ(call.Route, FakeSoapPeer::kSIVVEPath);
  EXPECT_EQ(call.SOAPAction, "\"http://tempuri.org/IWsPULPR/EnviarDatos\"");
  struct Expected {
    std::string path, ns, text;
  };
  // The operation sits in the contract namespace and both data contracts and their members in the
  // data namespace. Lat and Long are written with six decimals, and FechaHora as day/month/year.
  const std::vector<Expected> expected = {
      {"EnviarDatos", FakeSoapPeer::kSIVVEContractNamespace, ""},
      {"EnviarDatos/infoOrigen", d, ""},
      {"EnviarDatos/infoOrigen/DetalleLugar", d, "Ruta 5 <km 10>"},
      {"EnviarDatos/infoOrigen/IdOrigen", d, "42"},
      {"EnviarDatos/infoOrigen/Lat", d, "-23.500000"},
      {"EnviarDatos/infoOrigen/Long", d, "-46.250000"},
      {"EnviarDatos/infoOrigen/Lugar", d, "?"},
      {"EnviarDatos/infoLectura", d, ""},
      {"EnviarDatos/infoLectura/FechaHora", d, "05/03/2026 14:07:09"},
      {"EnviarDatos/infoLectura/IdExterno", d, "77"},
      {"EnviarDatos/infoLectura/IdLpr", d, "LPR-9"},
      {"EnviarDatos/infoLectura/OCRlectura", d, "ABC1234"},
      {"EnviarDatos/infoLectura/PaisLectura", d, "?"},
      {"EnviarDatos/infoLectura/SentidoCirculacion", d, "Norte"},
  };
  // Fourteen elements: the event carries no image, so ImagenMatricula is not written.
  ASSERT_EQ(call.Elements.size(), expected.size()) << "no ImagenMatricula";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(call.Elements[i].Path, expected[i].path);
    EXPECT_EQ(call.Elements[i].Namespace, expected[i].ns);
    if (!expected[i].text.empty()) {
      EXPECT_EQ(call.Elements[i].Text, expected[i].text);
    }
  }
}

TEST_F(SoapDriverTest, SIVVEJudgesTheAnswersCode) {
  struct Case {
    const char* name;
    FakeSoapPeer::Mode mode;
    int code;
    std::string details;
    bool success;
    std::string reason;
    std::string data;
  };
  // Code 1 succeeds whatever its details say; code 0 fails with the details as its reason; a
  // missing result fails with an empty reason; a fault fails with the faultstring.
  const std::vector<Case> cases = {
      {"code 1", FakeSoapPeer::Mode::Normal, 1, "cualquier cosa", true, "", kResultTrue},
      {"code 0", FakeSoapPeer::Mode::Normal, 0, "Matrícula rechazada", false, "Matrícula rechazada", ""},
      {"no result", FakeSoapPeer::Mode::NoResult, 1, "", false, "", ""},
      {"fault", FakeSoapPeer::Mode::Fault, 1, "Origen desconocido", false, "Origen desconocido", ""},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Soap.SetMode(testCase.mode, testCase.details);
    Soap.AnswerSIVVE(testCase.code, testCase.details);
    const auto result = SendAndReport(SIVVEDriver(Soap, R"({"licensePlate":"ABC1234"})"));
    EXPECT_EQ(result.Success, testCase.success);
    EXPECT_EQ(result.Reason, testCase.reason);
    EXPECT_EQ(result.ResponseData, testCase.data);
  }
}

// The silent peer accepts the connection and never answers, so the call can only end when
// RequestsTimeout runs out, and it fails with a non-empty reason.
TEST_F(SoapDriverTest, ACallEndsWithTheRequestsTimeoutAndAClosedPortFails) {
  // The peer accepts and never answers: the call ends at [Requests] Timeout.
  RequestsTimeout = 300;
  sentrova::testing::SilentPeer silent;
  auto result = SendAndReport(RadarDriver("127.0.0.1", silent.Port(), R"({"licensePlate":"ABC1234"})"));
  EXPECT_FALSE(result.Success);
  EXPECT_FALSE(result.Reason.empty());

  // Nothing listens on the unused port, so the connection is refused, and the reason names the
  // host that was tried.
  result = SendAndReport(RadarDriver("127.0.0.1", sentrova::testing::UnusedLoopbackPort(), R"({"licensePlate":"A"})"));
  EXPECT_FALSE(result.Success);
  EXPECT_NE(result.Reason.find("127.0.0.1"), std::string::npos) << result.Reason;
}

}  // namespace
}  // namespace sentrova::bridge
