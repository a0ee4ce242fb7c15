#pragma once
// Reading a SOAP 1.1 answer: the answer's XML is parsed once and read where
// it lies. TSoapAnswer owns the parsed document; TSoapNode is a view of one of
// its elements (local name, namespace with prefixes resolved, own text, nil),
// so no tree is copied and no XML type leaks into a header.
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
// The message of the ESoapError raised when the deadline passes.
inline constexpr std::string_view kSoapReadTimedOut = "Reading the answer took longer than its time-out";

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

private:
  friend class TSoapAnswer;
  TSoapNode(pugi::xml_node_struct* element, const TSoapDeadline* deadline) : Element(element), Deadline(deadline) {}

  pugi::xml_node_struct* Element = nullptr;
  const TSoapDeadline* Deadline = nullptr;  // the answer's
};

// A parsed SOAP 1.1 answer. Construction throws ESoapFault for a Fault as the
// first element of its Body, ESoapError when the text is not well-formed XML,
// not a SOAP 1.1 envelope with a Body holding an element, uses an undeclared
// namespace prefix, nests deeper than kSoapMaxDepth elements, or when deadline
// passes (kSoapReadTimedOut; lookups of its views raise it too).
class TSoapAnswer {
public:
  explicit TSoapAnswer(std::string_view xml, TSoapDeadline deadline = kNoSoapDeadline);
  ~TSoapAnswer();
  TSoapAnswer(TSoapAnswer&&) noexcept;
  TSoapAnswer& operator=(TSoapAnswer&&) noexcept;

  // The first element inside the Body.
  TSoapNode Element() const { return First; }

private:
  struct TState;
  std::unique_ptr<TState> State;  // where the views point: it stays put when the answer moves
  TSoapNode First;
};

// TSoapAnswer(xml, deadline).
TSoapAnswer ReadSoapAnswer(std::string_view xml, TSoapDeadline deadline = kNoSoapDeadline);

}  // namespace sentrova::bridge
