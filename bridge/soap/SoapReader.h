#pragma once
// Reading a SOAP 1.1 answer, or another XML document of the SOAP layer (the
// WSDL a proxy binds through): the XML is parsed once and read where it lies.
// TSoapDocument owns the parsed document and TSoapAnswer an answer's; TSoapNode
// is a view of one of its elements (local name, namespace with prefixes
// resolved, own text, nil, unprefixed attributes, siblings by name), so no
// tree is copied and no XML type leaks into a header.
//
// Cost: the parse and one check of the whole answer (every prefix declared,
// nesting at most kSoapMaxDepth) take time linear in the answer's size, with
// however many namespace declarations it carries; a Child lookup is linear in
// the children it passes and the declarations in scope. Memory is the parsed
// document (about 64 bytes per element) and nothing per element besides.
// A reading may also be given a deadline (the driver's [Requests] Timeout):
// the check and every lookup raise ESoapError once it has passed, so no answer
// holds its reader longer than that whatever its size.
//
// Any thread; an answer and its views are used by one thread at a time.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace sentrova::bridge {

inline constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kXmlSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// Elements nested deeper than this make an answer an error.
inline constexpr int kSoapMaxDepth = 64;

// When a reading must have ended; kNoSoapDeadline for none.
using TSoapDeadline = std::chrono::steady_clock::time_point;
inline constexpr TSoapDeadline kNoSoapDeadline = TSoapDeadline::max();
// timeout from now; none for a timeout of 0 or less.
TSoapDeadline SoapReadDeadline(std::chrono::milliseconds timeout);
// The message of the ESoapError raised when the deadline of an answer's
// reading passes ("Reading the <what> took longer than its time-out" for
// another document).
inline constexpr std::string_view kSoapReadTimedOut = "Reading the answer took longer than its time-out";

// What a document's views share: its deadline and what it is, for the texts
// of the errors its lookups raise. Defined in the reader.
struct TSoapReading;

class ESoapError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A soap:Fault; what() is the fault string (the fault code when the string is empty).
class ESoapFault : public ESoapError {
public:
  ESoapFault(std::string faultCode, const std::string& faultString);
  const std::string& FaultCode() const { return Code; }

private:
  std::string Code;
};

// One element of an answer, or none (false in a test). A view: valid while
// the TSoapAnswer it came from lives.
class TSoapNode {
public:
  TSoapNode() = default;

  explicit operator bool() const { return Element != nullptr; }

  std::string_view LocalName() const;
  // The namespace URI of the element's prefix (or of the default namespace
  // for an unprefixed name); empty outside any namespace.
  std::string_view Namespace() const;
  // The element's own character data: its text and CDATA children, joined.
  std::string Text() const;
  // Set by xsi:nil="true" (or "1").
  bool Nil() const;
  // The first child of that local name in that namespace; none when there is none.
  TSoapNode Child(std::string_view localName, std::string_view ns) const;
  // The next sibling of that local name in that namespace; none when there is none.
  TSoapNode Next(std::string_view localName, std::string_view ns) const;
  // The value of the element's attribute of that name without a prefix
  // ("name", "location"); empty when it has none.
  std::string_view Attribute(std::string_view name) const;

private:
  friend class TSoapDocument;
  friend class TSoapAnswer;
  TSoapNode(pugi::xml_node_struct* element, const TSoapReading* reading) : Element(element), Reading(reading) {}

  pugi::xml_node_struct* Element = nullptr;
  const TSoapReading* Reading = nullptr;  // the document's
};

// A parsed XML document. Construction throws ESoapError when the text is not
// well-formed XML, uses an undeclared namespace prefix, nests deeper than
// kSoapMaxDepth elements, or when deadline passes (lookups of its views raise
// that too). what names the document in those texts: "answer" gives "The
// answer is not well-formed XML: ...", "WSDL" "The WSDL is not ...".
class TSoapDocument {
public:
  TSoapDocument(std::string_view xml, std::string_view what, TSoapDeadline deadline = kNoSoapDeadline);
  ~TSoapDocument();
  TSoapDocument(TSoapDocument&&) noexcept;
  TSoapDocument& operator=(TSoapDocument&&) noexcept;

  // The document element.
  TSoapNode Root() const;

private:
  struct TState;
  std::unique_ptr<TState> State;  // where the views point: it stays put when the document moves
};

// A parsed SOAP 1.1 answer. Construction throws ESoapFault for a Fault as the
// first element of its Body, ESoapError as TSoapDocument does (what: "answer";
// kSoapReadTimedOut when the deadline passes) and when the document is not a
// SOAP 1.1 envelope with a Body holding an element.
class TSoapAnswer {
public:
  explicit TSoapAnswer(std::string_view xml, TSoapDeadline deadline = kNoSoapDeadline);
  ~TSoapAnswer();
  TSoapAnswer(TSoapAnswer&&) noexcept;
  TSoapAnswer& operator=(TSoapAnswer&&) noexcept;

  // The first element inside the Body.
  TSoapNode Element() const { return First; }

private:
  TSoapDocument Document;
  TSoapNode First;
};

// TSoapAnswer(xml, deadline).
TSoapAnswer ReadSoapAnswer(std::string_view xml, TSoapDeadline deadline = kNoSoapDeadline);

}  // namespace sentrova::bridge
