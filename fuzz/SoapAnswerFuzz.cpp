// libFuzzer target for the SOAP reader: answers of outside SOAP services as
// they come off the wire, read with ReadSoapAnswer and then looked through as
// the proxies look (Child by local name and namespace, Text, Nil, Namespace).
// Built and run by scripts/fuzz-soap.sh with address and undefined-behaviour
// checks; it is not part of the test build.
//
// Besides "no crash, no read past the input, no exception but ESoapError",
// every answer is read a second time by a plain reference reader (the whole
// tree copied, prefixes looked up in a list): the two must agree on whether the
// answer is refused, on the fault, and on every element the lookups reach. The
// reference is quadratic, so only inputs up to kReferenceBytes are compared;
// larger ones still run through the reader, whose time libFuzzer's -timeout
// and memory its -rss_limit_mb bound.

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/soap/SoapReader.h"
#include "platform/AsciiText.h"

namespace {

using namespace sentrova::bridge;

constexpr std::size_t kReferenceBytes = 64 * 1024;
constexpr int kMaxVisits = 20000;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "SoapAnswerFuzz: %s\n", what.c_str());
  std::abort();
}

// --- the reference: the tree copied, scopes as a list ------------------------

struct TRefNode {
  std::string Local, Namespace, Text;
  bool Nil = false;
  std::vector<TRefNode> Children;
};

using TRefScope = std::vector<std::pair<std::string, std::string>>;

std::string_view Prefix(std::string_view q) {
  const auto c = q.find(':');
  return c == std::string_view::npos ? std::string_view() : q.substr(0, c);
}

std::string_view Local(std::string_view q) {
  const auto c = q.find(':');
  return c == std::string_view::npos ? q : q.substr(c + 1);
}

std::string RefResolve(std::string_view prefix, const TRefScope& scope) {
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
    if (it->first == prefix) return it->second;
  }
  if (!prefix.empty()) throw ESoapError("undeclared");
  return {};
}

TRefNode RefConvert(const pugi::xml_node& element, TRefScope& scope, int depth) {
  if (depth > kSoapMaxDepth) throw ESoapError("too deep");
  std::size_t declared = 0;
  for (const pugi::xml_attribute& a : element.attributes()) {
    const std::string_view name = a.name();
    if (name == "xmlns" || name.substr(0, 6) == "xmlns:") {
      scope.emplace_back(name == "xmlns" ? std::string() : std::string(name.substr(6)), a.value());
      ++declared;
    }
  }
  TRefNode node;
  node.Local = std::string(Local(element.name()));
  node.Namespace = RefResolve(Prefix(element.name()), scope);
  for (const pugi::xml_attribute& a : element.attributes()) {
    const std::string_view name = a.name();
    if (Local(name) != "nil" || Prefix(name).empty()) continue;
    if (RefResolve(Prefix(name), scope) != kXmlSchemaInstanceNamespace) continue;
    const std::string_view v = sentrova::platform::TrimBlanks(a.value());
    node.Nil = v == "true" || v == "1";
  }
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      node.Text += child.value();
    } else if (child.type() == pugi::node_element) {
      node.Children.push_back(RefConvert(child, scope, depth + 1));
    }
  }
  scope.resize(scope.size() - declared);
  return node;
}

// What the reference makes of an answer: the body's first element, or the
// fault, or a refusal.
struct TRefAnswer {
  enum { Refused, Fault, Element } Kind = Refused;
  std::string FaultCode, FaultText;
  TRefNode First;
};

const TRefNode* RefChild(const TRefNode& node, std::string_view local, std::string_view ns) {
  for (const TRefNode& child : node.Children) {
    if (child.Local == local && child.Namespace == ns) return &child;
  }
  return nullptr;
}

TRefAnswer RefRead(std::string_view xml) {
  TRefAnswer answer;
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto)) return answer;
  TRefScope scope;
  TRefNode envelope;
  try {
    envelope = RefConvert(document.document_element(), scope, 0);
  } catch (const ESoapError&) {
    return answer;
  }
  if (envelope.Local != "Envelope" || envelope.Namespace != kSoapEnvelopeNamespace) return answer;
  const TRefNode* body = RefChild(envelope, "Body", kSoapEnvelopeNamespace);
  if (!body || body->Children.empty()) return answer;
  const TRefNode& first = body->Children.front();
  if (first.Local == "Fault" && first.Namespace == kSoapEnvelopeNamespace) {
    answer.Kind = TRefAnswer::Fault;
    const TRefNode* code = RefChild(first, "faultcode", "");
    const TRefNode* text = RefChild(first, "faultstring", "");
    if (code) answer.FaultCode = std::string(sentrova::platform::TrimBlanks(code->Text));
    answer.FaultText = text ? text->Text : std::string();
    return answer;
  }
  answer.Kind = TRefAnswer::Element;
  answer.First = first;
  return answer;
}

// --- the comparison ----------------------------------------------------------

void Compare(const TRefNode& expected, const TSoapNode& node, int& visits) {
  if (++visits > kMaxVisits) return;
  if (node.LocalName() != expected.Local) Fail("local name differs");
  if (node.Namespace() != expected.Namespace) Fail("namespace differs: " + expected.Namespace);
  if (node.Text() != expected.Text) Fail("text differs");
  if (node.Nil() != expected.Nil) Fail("nil differs");
  std::set<std::pair<std::string, std::string>> looked;
  for (const TRefNode& child : expected.Children) {
    if (!looked.emplace(child.Local, child.Namespace).second) continue;
    const TSoapNode found = node.Child(child.Local, child.Namespace);
    if (!found) Fail("child not found: " + child.Local);
    Compare(*RefChild(expected, child.Local, child.Namespace), found, visits);
  }
  if (node.Child("no such element", expected.Namespace)) Fail("found a child that is not there");
}

// The lookups of the proxies, on answers that are not small enough to compare.
void LookAsTheProxiesDo(const TSoapNode& first) {
  static const std::pair<const char*, const char*> kLookups[] = {
      {"RegistrarResult", "http://www.policiamilitar.sp.gov.br/2014/07/Retorno"},
      {"EnviarDatosResult", "http://schemas.datacontract.org/2004/07/WsPULPR"},
      {"Passou", "PortalRFB"},
  };
  (void)first.LocalName();
  (void)first.Namespace();
  for (const auto& [name, ns] : kLookups) {
    const TSoapNode result = first.Child(name, ns);
    if (!result) continue;
    (void)result.Nil();
    (void)result.Text();
    for (const char* member : {"Codigo", "Mensagem", "Placa", "Detalles"}) {
      if (const TSoapNode value = result.Child(member, ns)) (void)(value.Nil() ? std::string() : value.Text());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::optional<TRefAnswer> expected;
  if (size <= kReferenceBytes) expected = RefRead(xml);
  try {
    const TSoapAnswer answer = ReadSoapAnswer(xml);
    if (expected && expected->Kind != TRefAnswer::Element) Fail("read an answer the reference refuses");
    LookAsTheProxiesDo(answer.Element());
    if (expected) {
      int visits = 0;
      Compare(expected->First, answer.Element(), visits);
    }
  } catch (const ESoapFault& fault) {
    if (expected) {
      if (expected->Kind != TRefAnswer::Fault) Fail("a fault the reference does not see");
      if (fault.FaultCode() != expected->FaultCode) Fail("fault code differs");
      const std::string text = expected->FaultText.empty()
                                   ? (expected->FaultCode.empty() ? std::string("SOAP fault") : expected->FaultCode)
                                   : expected->FaultText;
      if (fault.what() != text) Fail("fault text differs");
    }
  } catch (const ESoapError&) {
    if (expected && expected->Kind != TRefAnswer::Refused) Fail("refused an answer the reference reads");
  }
  return 0;
}
