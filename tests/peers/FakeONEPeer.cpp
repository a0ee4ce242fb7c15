/*
 * Stands in for the ONE reading-reception service: an HTTPS peer that requires client
 * certificates, parses each posted body with pugixml and records the text of every child of the
 * first <infLeitura> element, along with <tpAmb>. Elements are matched by local name, so any
 * namespace prefix is accepted. Each answer is a SOAP document from AnswerDocument carrying the
 * cStat and xMotivo set through AnswerStatus; bodies that fail to parse or lack <infLeitura> get
 * 215 and are not recorded. Lock guards the status pair and the readings shared by the handler and
 * the test's thread.
 */
#include "tests/peers/FakeONEPeer.h"

#include <pugixml.hpp>

#include <cstring>
#include <utility>

namespace sentrova::testing {

namespace {

// Escapes only &, < and >, which is enough for element text, the only place AnswerDocument inserts
// values.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The local part of an element's name (after a prefix).
const char* LocalName(const pugi::xml_node& node) {
  const char* name = node.name();
  // strrchr takes the last colon, so "soap:Body" gives "Body" and a name without a colon is
  // returned whole.
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

pugi::xml_node FindLocal(const pugi::xml_node& root, const char* name) {
  // find_node searches depth first, so the first matching element in document order wins.
  return root.find_node([name](const pugi::xml_node& node) {
    return node.type() == pugi::node_element && std::strcmp(LocalName(node), name) == 0;
  });
}

}  // namespace

FakeONEPeer::FakeONEPeer() : Http({.Tls = true, .ClientCertificates = PeerClientCertificates::Required}) {
  Http.Respond([this](const RecordedRequest& request) {
    pugi::xml_document message;
    const bool wellFormed = message.load_buffer(request.Body.data(), request.Body.size());
    const pugi::xml_node reading = wellFormed ? FindLocal(message, "infLeitura") : pugi::xml_node();
    std::lock_guard guard(Lock);
    if (!reading) {
      return PeerAnswer{.Status = 200,
                        .ContentType = "application/soap+xml; charset=utf-8",
                        .Body = AnswerDocument("215", "Falha no schema XML")};
    }
    Reading values;
    // A repeated child name keeps the last text; an element without text gives the empty string.
    for (const pugi::xml_node& child : reading.children()) values.Values[LocalName(child)] = child.text().get();
    // tpAmb is looked up across the whole message, not only inside infLeitura.
    values.Values["tpAmb"] = FindLocal(message, "tpAmb").text().get();
    Received.push_back(std::move(values));
    return PeerAnswer{.Status = 200,
                      .ContentType = "application/soap+xml; charset=utf-8",
                      .Body = AnswerDocument(Status, Motive)};
  });
}

void FakeONEPeer::AnswerStatus(std::string cStat, std::string xMotivo) {
  std::lock_guard guard(Lock);
  Status = std::move(cStat);
  Motive = std::move(xMotivo);
}

std::vector<FakeONEPeer::Reading> FakeONEPeer::Readings() const {
  std::lock_guard guard(Lock);
  return Received;
}

std::string FakeONEPeer::AnswerDocument(const std::string& cStat, const std::string& xMotivo) {
  // Only cStat and xMotivo vary; every other element, including the response time, is fixed text.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
         "<oneResultMsg xmlns=\"http://www.portalfiscal.inf.br/cmv/wsdl/cmvRecepcaoLeitura\">"
         "<retOneRecepLeitura versao=\"2.00\" xmlns=\"http://www.portalfiscal.inf.br/one\">"
         "<tpAmb>2</tpAmb><verAplic>ONE-1.0</verAplic><cStat>" +
         Escaped(cStat) + "</cStat><xMotivo>" + Escaped(xMotivo) +
         "</xMotivo><dhResp>2026-03-05T14:07:09-03:00</dhResp>"
         "</retOneRecepLeitura></oneResultMsg></soap:Body></soap:Envelope>";
}

}  // namespace sentrova::testing
