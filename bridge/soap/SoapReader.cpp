#include "bridge/soap/SoapReader.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/AsciiText.h"

namespace sentrova::bridge {

struct TSoapReading {
  TSoapDeadline Deadline = kNoSoapDeadline;
  std::string What;  // "answer", "WSDL"
};

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The deadline of one walk, looked at every kStride steps (an element or an
// attribute passed), so that the clock costs nothing next to the walk; and
// what the document is, for the texts of its errors.
class TBudget {
public:
  explicit TBudget(const TSoapReading* reading) : Reading(reading) {}

  void Step() {
    if (!Reading || Reading->Deadline == kNoSoapDeadline || ++Steps % kStride != 0) return;
    if (std::chrono::steady_clock::now() >= Reading->Deadline) {
      throw ESoapError("Reading the " + What() + " took longer than its time-out");
    }
  }

  std::string What() const { return Reading ? Reading->What : std::string("answer"); }

private:
  static constexpr unsigned kStride = 4096;
  const TSoapReading* const Reading;
  unsigned Steps = 0;
};

std::string_view PrefixOf(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

std::string_view LocalOf(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The prefix an attribute declares ("" for the default namespace), or none
// when it is no declaration.
bool DeclaredPrefix(std::string_view attributeName, std::string_view& prefix) {
  if (attributeName == "xmlns") {
    prefix = {};
    return true;
  }
  if (attributeName.substr(0, 6) == "xmlns:") {
    prefix = attributeName.substr(6);
    return true;
  }
  return false;
}

[[noreturn]] void Undeclared(std::string_view prefix, const TBudget& budget) {
  throw ESoapError("The " + budget.What() + " uses the undeclared namespace prefix " + std::string(prefix));
}

// The prefixes in scope at one element, each with its nearest declaration.
// Built in one walk up the ancestors, so that many lookups in one scope cost
// one pass over its declarations rather than one pass each.
class TScope {
public:
  TScope(pugi::xml_node element, TBudget& budget) : Budget(budget) {
    std::size_t level = 0;
    for (pugi::xml_node node = element; node.type() == pugi::node_element; node = node.parent(), ++level) {
      for (const pugi::xml_attribute& attribute : node.attributes()) {
        budget.Step();
        std::string_view prefix;
        if (!DeclaredPrefix(attribute.name(), prefix)) continue;
        // A nearer element's declaration stands; within one element the last one does.
        const auto [it, inserted] = Bindings.try_emplace(prefix, TBound{attribute.value(), level});
        if (!inserted && it->second.Level == level) it->second.Uri = attribute.value();
      }
    }
  }

  // The URI bound to prefix; "" for an unprefixed name outside any default
  // namespace. The document has been checked: a prefix in use is bound.
  std::string_view Resolve(std::string_view prefix) const {
    if (prefix == "xml") return kXmlNamespace;
    const auto found = Bindings.find(prefix);
    if (found != Bindings.end()) return found->second.Uri;
    if (!prefix.empty()) Undeclared(prefix, Budget);
    return {};
  }

private:
  struct TBound {
    std::string_view Uri;
    std::size_t Level;  // 0: the element itself, 1: its parent, ...
  };
  std::unordered_map<std::string_view, TBound> Bindings;
  const TBudget& Budget;
};

// The URI that element's own declarations bind to prefix, when they do.
bool OwnBinding(pugi::xml_node element, std::string_view prefix, std::string_view& uri, TBudget& budget) {
  bool found = false;
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    budget.Step();
    std::string_view declared;
    if (DeclaredPrefix(attribute.name(), declared) && declared == prefix) {
      uri = attribute.value();
      found = true;  // a repeated declaration: the last one, as a full scope would have it
    }
  }
  return found;
}

// The URI bound to prefix at element, searched outwards; one pass over the
// declarations of the element and its ancestors.
std::string_view ResolveAt(pugi::xml_node element, std::string_view prefix, TBudget& budget) {
  if (prefix == "xml") return kXmlNamespace;
  for (pugi::xml_node node = element; node.type() == pugi::node_element; node = node.parent()) {
    std::string_view uri;
    if (OwnBinding(node, prefix, uri, budget)) return uri;
  }
  if (!prefix.empty()) Undeclared(prefix, budget);
  return {};
}

bool IsNilAttribute(std::string_view name) { return LocalOf(name) == "nil" && !PrefixOf(name).empty(); }

// Walks the whole document once, without recursion: every prefix an element
// name or a nil attribute uses must be declared, and elements may nest at
// most kSoapMaxDepth deep. Each declaration is pushed when its element is
// entered and popped when it is left, so a lookup costs one hash, whatever
// the number of declarations in scope.
void CheckDocument(pugi::xml_node root, TBudget& budget) {
  struct TBinding {
    std::string_view Prefix;
    std::size_t Hidden;  // the binding of the same prefix it hides; kNone when none
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<TBinding> bindings;
  std::unordered_map<std::string_view, std::size_t> current;  // prefix -> its binding in force
  std::vector<std::size_t> firstOfLevel;                      // bindings.size() when each open element was entered

  const auto bound = [&](std::string_view prefix) {
    return prefix.empty() || prefix == "xml" || current.contains(prefix);
  };
  const auto enter = [&](pugi::xml_node element) {
    if (firstOfLevel.size() > static_cast<std::size_t>(kSoapMaxDepth)) {
      throw ESoapError("The " + budget.What() + " nests its elements too deeply");
    }
    budget.Step();
    firstOfLevel.push_back(bindings.size());
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      budget.Step();
      std::string_view prefix;
      if (!DeclaredPrefix(attribute.name(), prefix)) continue;
      const auto [it, inserted] = current.try_emplace(prefix, bindings.size());
      bindings.push_back({prefix, inserted ? kNone : it->second});
      it->second = bindings.size() - 1;
    }
    if (const std::string_view prefix = PrefixOf(element.name()); !bound(prefix)) Undeclared(prefix, budget);
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      if (!IsNilAttribute(attribute.name())) continue;
      if (const std::string_view prefix = PrefixOf(attribute.name()); !bound(prefix)) Undeclared(prefix, budget);
    }
  };
  const auto leave = [&] {
    const std::size_t first = firstOfLevel.back();
    firstOfLevel.pop_back();
    while (bindings.size() > first) {
      const TBinding& binding = bindings.back();
      if (binding.Hidden == kNone) {
        current.erase(binding.Prefix);
      } else {
        current[binding.Prefix] = binding.Hidden;
      }
      bindings.pop_back();
    }
  };
  const auto firstElement = [](pugi::xml_node node) {
    pugi::xml_node child = node.first_child();
    while (child && child.type() != pugi::node_element) child = child.next_sibling();
    return child;
  };
  const auto nextElement = [](pugi::xml_node node) {
    pugi::xml_node sibling = node.next_sibling();
    while (sibling && sibling.type() != pugi::node_element) sibling = sibling.next_sibling();
    return sibling;
  };

  pugi::xml_node node = root;
  enter(node);
  for (;;) {
    if (pugi::xml_node child = firstElement(node)) {
      node = child;
      enter(node);
      continue;
    }
    // Leave elements until one has a next sibling, or the root is left.
    for (;;) {
      leave();
      if (node == root) return;
      if (pugi::xml_node sibling = nextElement(node)) {
        node = sibling;
        enter(node);
        break;
      }
      node = node.parent();
    }
  }
}

pugi::xml_node NodeOf(pugi::xml_node_struct* element) { return pugi::xml_node(element); }

// The first element from first on (first and its next siblings, children of
// parent) of that local name in that namespace; a null node when none.
pugi::xml_node FindElementFrom(pugi::xml_node parent, pugi::xml_node first, std::string_view localName,
                               std::string_view ns, TBudget& budget) {
  std::unique_ptr<TScope> scope;  // the parent's, made when an element needs it
  for (pugi::xml_node node = first; node; node = node.next_sibling()) {
    budget.Step();
    if (node.type() != pugi::node_element || LocalOf(node.name()) != localName) continue;
    const std::string_view prefix = PrefixOf(node.name());
    std::string_view uri = kXmlNamespace;  // "xml" is bound for good, whatever a declaration says
    if (prefix != "xml" && !OwnBinding(node, prefix, uri, budget)) {
      if (!scope) scope = std::make_unique<TScope>(parent, budget);
      uri = scope->Resolve(prefix);
    }
    if (uri == ns) return node;
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------

ESoapFault::ESoapFault(std::string faultCode, const std::string& faultString)
    : ESoapError(faultString.empty() ? (faultCode.empty() ? std::string("SOAP fault") : faultCode) : faultString),
      Code(std::move(faultCode)) {}

std::string_view TSoapNode::LocalName() const { return Element ? LocalOf(NodeOf(Element).name()) : std::string_view(); }

std::string_view TSoapNode::Namespace() const {
  if (!Element) return {};
  const pugi::xml_node element = NodeOf(Element);
  TBudget budget(Reading);
  return ResolveAt(element, PrefixOf(element.name()), budget);
}

std::string TSoapNode::Text() const {
  std::string text;
  if (!Element) return text;
  for (const pugi::xml_node& child : NodeOf(Element).children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

bool TSoapNode::Nil() const {
  if (!Element) return false;
  const pugi::xml_node element = NodeOf(Element);
  TBudget budget(Reading);
  bool nil = false;
  std::unique_ptr<TScope> scope;  // made at the first prefixed nil attribute, for all of them
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    budget.Step();
    const std::string_view name = attribute.name();
    if (!IsNilAttribute(name)) continue;
    if (!scope) scope = std::make_unique<TScope>(element, budget);
    if (scope->Resolve(PrefixOf(name)) != kXmlSchemaInstanceNamespace) continue;
    const std::string_view value = platform::TrimBlanks(attribute.value());
    nil = value == "true" || value == "1";
  }
  return nil;
}

TSoapNode TSoapNode::Child(std::string_view localName, std::string_view ns) const {
  if (!Element) return {};
  const pugi::xml_node parent = NodeOf(Element);
  TBudget budget(Reading);
  const pugi::xml_node found = FindElementFrom(parent, parent.first_child(), localName, ns, budget);
  return found ? TSoapNode(found.internal_object(), Reading) : TSoapNode();
}

TSoapNode TSoapNode::Next(std::string_view localName, std::string_view ns) const {
  if (!Element) return {};
  const pugi::xml_node element = NodeOf(Element);
  TBudget budget(Reading);
  const pugi::xml_node found = FindElementFrom(element.parent(), element.next_sibling(), localName, ns, budget);
  return found ? TSoapNode(found.internal_object(), Reading) : TSoapNode();
}

std::string_view TSoapNode::Attribute(std::string_view name) const {
  if (!Element) return {};
  TBudget budget(Reading);
  for (const pugi::xml_attribute& attribute : NodeOf(Element).attributes()) {
    budget.Step();
    if (attribute.name() == name) return attribute.value();
  }
  return {};
}

struct TSoapDocument::TState {
  pugi::xml_document Document;
  TSoapReading Reading;
};

TSoapDocument::TSoapDocument(std::string_view xml, std::string_view what, TSoapDeadline deadline)
    : State(std::make_unique<TState>()) {
  State->Reading.Deadline = deadline;
  State->Reading.What = what;
  const pugi::xml_parse_result parsed =
      State->Document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    throw ESoapError("The " + State->Reading.What + " is not well-formed XML: " + parsed.description());
  }
  TBudget budget(&State->Reading);
  CheckDocument(State->Document.document_element(), budget);
}

TSoapDocument::~TSoapDocument() = default;
TSoapDocument::TSoapDocument(TSoapDocument&&) noexcept = default;
TSoapDocument& TSoapDocument::operator=(TSoapDocument&&) noexcept = default;

TSoapNode TSoapDocument::Root() const {
  return TSoapNode(State->Document.document_element().internal_object(), &State->Reading);
}

TSoapAnswer::TSoapAnswer(std::string_view xml, TSoapDeadline deadline) : Document(xml, "answer", deadline) {
  const TSoapNode envelope = Document.Root();
  if (envelope.LocalName() != "Envelope" || envelope.Namespace() != kSoapEnvelopeNamespace) {
    throw ESoapError("The answer is not a SOAP 1.1 envelope");
  }
  const TSoapNode body = envelope.Child("Body", kSoapEnvelopeNamespace);
  if (!body) throw ESoapError("The answer's envelope has no Body");
  pugi::xml_node first = NodeOf(body.Element).first_child();
  while (first && first.type() != pugi::node_element) first = first.next_sibling();
  if (!first) throw ESoapError("The answer's Body is empty");
  First = TSoapNode(first.internal_object(), body.Reading);
  if (First.LocalName() == "Fault" && First.Namespace() == kSoapEnvelopeNamespace) {
    // SOAP 1.1 writes the fault's children unqualified.
    const TSoapNode code = First.Child("faultcode", "");
    const TSoapNode text = First.Child("faultstring", "");
    throw ESoapFault(code ? std::string(platform::TrimBlanks(code.Text())) : std::string(),
                     text ? text.Text() : std::string());
  }
}

TSoapAnswer::~TSoapAnswer() = default;
TSoapAnswer::TSoapAnswer(TSoapAnswer&&) noexcept = default;
TSoapAnswer& TSoapAnswer::operator=(TSoapAnswer&&) noexcept = default;

TSoapAnswer ReadSoapAnswer(std::string_view xml, TSoapDeadline deadline) { return TSoapAnswer(xml, deadline); }

TSoapDeadline SoapReadDeadline(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return kNoSoapDeadline;
  const auto now = std::chrono::steady_clock::now();
  return timeout >= kNoSoapDeadline - now ? kNoSoapDeadline : now + timeout;
}

}  // namespace sentrova::bridge
