// Answers and WSDL descriptions that carry a document type declaration: the
// SOAP reader expands no entity of it, internal or external, and fetches
// nothing that it names. Each document names a listener on loopback as its
// external entity and its external subset, and no request may reach it.

#include <gtest/gtest.h>

#include <string>

#include "bridge/soap/SoapReader.h"
#include "bridge/soap/SoapWsdl.h"
#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::bridge {
namespace {

using sentrova::testing::FakeHttpPeer;

// The declaration every document below starts with: an internal entity, an
// internal entity that would grow by expansion ("billion laughs", ten levels
// of ten), an external entity and a parameter entity that name the listener,
// and the listener as the external subset.
std::string DocumentTypeDeclaration(const std::string& root, const std::string& listener) {
  std::string laughs = "<!ENTITY lol0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  return "<!DOCTYPE " + root + " SYSTEM \"" + listener + "subset.dtd\" [" +
         "<!ENTITY inside \"expanded\">" + laughs + "<!ENTITY outside SYSTEM \"" + listener + "entity\">" +
         "<!ENTITY % parameter SYSTEM \"" + listener + "parameter\"> %parameter;" + "]>";
}

TEST(SoapDocumentTypes, AnAnswersEntitiesAreNeitherExpandedNorFetched) {
  FakeHttpPeer listener;
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + DocumentTypeDeclaration("soap:Envelope", listener.Url("/")) +
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<r:Answer xmlns:r=\"urn:test\"><r:a>&inside;</r:a><r:b>&lol9;</r:b><r:c>&outside;</r:c>"
      "<r:d>&amp;&#65;</r:d></r:Answer></soap:Body></soap:Envelope>";

  const TSoapAnswer read(answer);
  const TSoapNode element = read.Element();
  ASSERT_TRUE(element);
  EXPECT_EQ(element.LocalName(), "Answer");
  // The references stay as they were written; the predefined entities and
  // character references, which need no declaration, are read as usual.
  EXPECT_EQ(element.Child("a", "urn:test").Text(), "&inside;");
  EXPECT_EQ(element.Child("b", "urn:test").Text(), "&lol9;");
  EXPECT_EQ(element.Child("c", "urn:test").Text(), "&outside;");
  EXPECT_EQ(element.Child("d", "urn:test").Text(), "&A");
  EXPECT_EQ(listener.RequestCount(), 0u);
}

TEST(SoapDocumentTypes, AWsdlsEntitiesAreNeitherExpandedNorFetched) {
  FakeHttpPeer listener;
  const std::string wsdl =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + DocumentTypeDeclaration("wsdl:definitions", listener.Url("/")) +
      "<wsdl:definitions targetNamespace=\"urn:test\" xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
      "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\"><wsdl:service name=\"S\">"
      "<wsdl:port name=\"Inside\" binding=\"B\"><soap:address location=\"&inside;\"/></wsdl:port>"
      "<wsdl:port name=\"Outside\" binding=\"B\"><soap:address location=\"&outside;\"/></wsdl:port>"
      "<wsdl:port name=\"Laughs\" binding=\"B\"><soap:address location=\"http://h/&lol9;\"/></wsdl:port>"
      "</wsdl:service></wsdl:definitions>";

  EXPECT_EQ(SoapAddressInWsdl(wsdl, "S", "Inside"), "&inside;");
  EXPECT_EQ(SoapAddressInWsdl(wsdl, "S", "Outside"), "&outside;");
  EXPECT_EQ(SoapAddressInWsdl(wsdl, "S", "Laughs"), "http://h/&lol9;");
  EXPECT_EQ(listener.RequestCount(), 0u);
}

}  // namespace
}  // namespace sentrova::bridge
