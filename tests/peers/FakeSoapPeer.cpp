/*
 * Stands in for three SOAP 1.1 services behind one FakeHttpPeer. The handler set in the
 * constructor parses each posted body with pugixml and resolves namespace prefixes itself. It
 * flattens everything under the envelope's Body into Element records with slash-joined paths,
 * keeps the Call under Lock, and then builds the reply in Answer. That reply depends on the route
 * and on the mode and values that the setters store under the same Lock. Calls hands out a copy,
 * so tests can read it while requests still arrive.
 */
#include "tests/peers/FakeSoapPeer.h"

#include <pugixml.hpp>

#include <utility>

namespace sentrova::testing {

namespace {

constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Escapes only &, < and >. It is applied to the scripted strings placed in element text.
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

using Scope = std::vector<std::pair<std::string, std::string>>;

// Searches from the back so that a declaration on an inner element shadows an outer one. An
// unprefixed name with no default namespace gets an empty namespace. An undeclared prefix such as
// "q" gets "<undeclared:q>", so it can never match a real namespace.
std::string Resolve(const std::string& prefix, const Scope& scope) {
  for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
    if (it->first == prefix) return it->second;
  }
  return prefix.empty() ? std::string() : "<undeclared:" + prefix + ">";
}

// Splits at the first colon: "r:Codigo" gives prefix "r" and local "Codigo", and "Codigo" gives an
// empty prefix.
void Split(const std::string& qualified, std::string& prefix, std::string& local) {
  const auto colon = qualified.find(':');
  prefix = colon == std::string::npos ? std::string() : qualified.substr(0, colon);
  local = colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

// Records element and its descendants in document order.
void Walk(const pugi::xml_node& element, Scope scope, const std::string& parentPath,
          std::vector<FakeSoapPeer::Element>& out) {
  // The scope is a copy, so declarations added here reach only this element and its descendants,
  // never its siblings.
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    const std::string name = attribute.name();
    if (name == "xmlns") scope.emplace_back("", attribute.value());
    if (name.rfind("xmlns:", 0) == 0) scope.emplace_back(name.substr(6), attribute.value());
  }
  std::string prefix, local;
  Split(element.name(), prefix, local);
  FakeSoapPeer::Element record;
  // A parent path of "Envelope/Body" and the local name "Registrar" give
  // "Envelope/Body/Registrar". Prefixes are dropped from paths.
  record.Path = parentPath.empty() ? local : parentPath + "/" + local;
  record.Namespace = Resolve(prefix, scope);
  // This runs after all xmlns attributes of the element are in scope, so an i:nil can use an "i"
  // declared on the same element.
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    std::string attributePrefix, attributeLocal;
    Split(attribute.name(), attributePrefix, attributeLocal);
    if (attributeLocal == "nil" && Resolve(attributePrefix, scope) == kSchemaInstanceNamespace) {
      record.Nil = std::string(attribute.value()) == "true";
    }
  }
  // Holds the element's own first text child, or an empty string when it has none. Descendant text
  // is not included.
  record.Text = element.text().get();
  // The path is copied before the record is moved into out, because the children still need it.
  const std::string path = record.Path;
  out.push_back(std::move(record));
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() == pugi::node_element) Walk(child, scope, path, out);
  }
}

std::string Envelope(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"") + kEnvelopeNamespace +
         "\"><s:Body>" + body + "</s:Body></s:Envelope>";
}

}  // namespace

const FakeSoapPeer::Element* FakeSoapPeer::Call::Find(const std::string& path) const {
  for (const Element& element : Elements) {
    if (element.Path == path) return &element;
  }
  return nullptr;
}

std::string FakeSoapPeer::Call::Text(const std::string& path) const {
  const Element* element = Find(path);
  return element ? element->Text : "<missing>";
}

FakeSoapPeer::FakeSoapPeer() {
  Http.Respond([this](const RecordedRequest& request) {
    Call call;
    call.Route = request.Document;
    call.SOAPAction = request.Headers.Get("SOAPAction");
    call.ContentType = request.Headers.Get("Content-Type");
    call.Body = request.Body;
    pugi::xml_document message;
    // A parse failure leaves Elements empty, with only the raw fields and WellFormed set.
    call.WellFormed = static_cast<bool>(message.load_buffer(request.Body.data(), request.Body.size()));
    if (call.WellFormed) {
      // The body's first element, found with the envelope's own namespaces resolved.
      Scope scope;
      std::vector<Element> envelope;
      Walk(message.document_element(), scope, "", envelope);
      Element* body = nullptr;
      for (Element& element : envelope) {
        // The Body counts only in the envelope namespace. A body under any other namespace leaves
        // the call with no elements.
        if (element.Path == "Envelope/Body" && element.Namespace == kEnvelopeNamespace) body = &element;
      }
      if (body) {
        for (const Element& element : envelope) {
          // The Body element itself is skipped, because its path has no trailing slash.
          if (element.Path.rfind("Envelope/Body/", 0) != 0) continue;
          Element relative = element;
          // 14 is the length of "Envelope/Body/", so "Envelope/Body/Registrar/movimento" becomes
          // "Registrar/movimento".
          relative.Path = element.Path.substr(14);
          call.Elements.push_back(std::move(relative));
        }
      }
    }
    // The route is copied before the call is moved into Received.
    const std::string route = call.Route;
    {
      std::lock_guard guard(Lock);
      Received.push_back(std::move(call));
    }
    // Answer takes Lock itself, so it must run after the guard above is released; std::mutex is
    // not recursive.
    return Answer(route);
  });
}

std::vector<FakeSoapPeer::Call> FakeSoapPeer::Calls() const {
  std::lock_guard guard(Lock);
  // Returns a copy, so the caller reads it without holding Lock.
  return Received;
}

void FakeSoapPeer::SetMode(Mode mode, std::string faultString) {
  std::lock_guard guard(Lock);
  Current = mode;
  FaultString = std::move(faultString);
}

void FakeSoapPeer::AnswerPortalRFB(std::string passou) {
  std::lock_guard guard(Lock);
  Passou = std::move(passou);
}

void FakeSoapPeer::AnswerRadar(int codigo, std::string mensagem) {
  std::lock_guard guard(Lock);
  RadarCode = codigo;
  RadarMessage = std::move(mensagem);
}

void FakeSoapPeer::AnswerSIVVE(int codigo, std::string detalles) {
  std::lock_guard guard(Lock);
  SIVVECode = codigo;
  SIVVEDetails = std::move(detalles);
}

PeerAnswer FakeSoapPeer::Answer(const std::string& route) const {
  std::lock_guard guard(Lock);
  const std::string contentType = "text/xml; charset=utf-8";
  // Unknown routes get 404 before the mode is looked at, so Fault mode never changes them.
  if (route != kPortalRFBPath && route != kRadarPath && route != kSIVVEPath) {
    return PeerAnswer{.Status = 404, .Body = "no such service"};
  }
  if (Current == Mode::Fault) {
    return PeerAnswer{.Status = 500,
                      .ContentType = contentType,
                      .Body = Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring xml:lang=\"en-US\">" +
                                       Escaped(FaultString) + "</faultstring></s:Fault>")};
  }
  const bool withResult = Current == Mode::Normal;
  std::string body;
  if (route == kPortalRFBPath) {
    body = std::string("<WSLeituraOCR.ExecuteResponse xmlns=\"") + kPortalRFBNamespace + "\">" +
           (withResult ? "<Passou>" + Escaped(Passou) + "</Passou>" : std::string()) +
           "</WSLeituraOCR.ExecuteResponse>";
    // In NoResult mode this route loses even its response element, while the other two keep an
    // empty response element.
    if (!withResult) body = "<Other xmlns=\"urn:other\"/>";
  } else if (route == kRadarPath) {
    body = std::string("<RegistrarResponse xmlns=\"") + kRadarNamespace + "\">";
    if (withResult) {
      // The result namespace is the Radar namespace with "Retorno" appended, and Placa is always
      // sent as xsi:nil.
      body += std::string("<r:RegistrarResult xmlns:r=\"") + kRadarNamespace + "Retorno\" xmlns:i=\"" +
              kSchemaInstanceNamespace + "\"><r:Codigo>" + std::to_string(RadarCode) + "</r:Codigo><r:Mensagem>" +
              Escaped(RadarMessage) + "</r:Mensagem><r:Placa i:nil=\"true\"/></r:RegistrarResult>";
    }
    body += "</RegistrarResponse>";
  } else {
    body = std::string("<EnviarDatosResponse xmlns=\"") + kSIVVEContractNamespace + "\">";
    if (withResult) {
      body += std::string("<a:EnviarDatosResult xmlns:a=\"") + kSIVVEDataNamespace + "\"><a:Codigo>" +
              std::to_string(SIVVECode) + "</a:Codigo><a:Detalles>" + Escaped(SIVVEDetails) +
              "</a:Detalles></a:EnviarDatosResult>";
    }
    body += "</EnviarDatosResponse>";
  }
  return PeerAnswer{.Status = 200, .ContentType = contentType, .Body = Envelope(body)};
}

}  // namespace sentrova::testing
