#include "platform/HttpServerInput.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/AsciiText.h"
#include "platform/HttpServerHeads.h"

namespace sentrova::platform::http_server {

namespace http = boost::beast::http;

struct RequestInput::Parser {
  std::optional<http::request_parser<http::string_body>> Current;
};

RequestInput::RequestInput() : State(std::make_unique<Parser>()) {}

RequestInput::~RequestInput() = default;

void RequestInput::Begin() {
  auto& parser = State->Current.emplace();
  parser.header_limit(static_cast<std::uint32_t>(kHttpMaxHeaderBytes));
  parser.body_limit(static_cast<std::uint64_t>(kHttpMaxBodyBytes));
  HeadChecked = false;
}

void RequestInput::End() { State->Current.reset(); }

RequestInput::Step RequestInput::Take(std::string_view input, std::size_t& used) {
  used = 0;
  auto& parser = *State->Current;
  // The parser is not eager: each call takes one piece (the head, a chunk's
  // line, part of the body) and returns.
  while (used < input.size() && !parser.is_done()) {
    boost::system::error_code ec;
    const std::size_t taken = parser.put(boost::asio::buffer(input.data() + used, input.size() - used), ec);
    used += taken;
    if (ec == http::error::need_more) break;
    if (ec == http::error::body_limit) return Step::TooLarge;
    if (ec) return Step::Malformed;
    if (parser.is_header_done() && !HeadChecked) {
      HeadChecked = true;
      return CheckCodings();
    }
    if (taken == 0) break;
  }
  if (parser.is_done()) return Step::Done;
  // The parser waits for the end of a line it keeps whole (it never takes
  // part of one): without this bound a line that never ends is read for ever.
  // The head has its own bound, which the parser keeps.
  if (parser.is_header_done() && input.size() - used > kHttpMaxFramingBytes) return Step::Malformed;
  return Step::NeedMore;
}

RequestInput::Step RequestInput::CheckCodings() const {
  const auto& message = State->Current->get();
  const auto lines = message.equal_range(http::field::transfer_encoding);
  if (lines.first == lines.second) return Step::HeadRead;
  // Only chunked is read, once and last; the parser itself refuses it beside
  // a Content-Length, and takes any other last coding for a request without
  // a body, whose bytes would then be read as the next request.
  if (message.version() < 11) return Step::Malformed;
  int codings = 0;
  int chunked = 0;
  bool lastChunked = false;
  for (auto line = lines.first; line != lines.second; ++line) {
    std::string_view rest(line->value().data(), line->value().size());
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view element = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (TrimBlanks(element).empty()) continue;  // empty elements of a list count for nothing
      // A coding may carry parameters after a ';'.
      const std::string_view coding = TrimBlanks(element.substr(0, element.find(';')));
      ++codings;
      lastChunked = SameTextAscii(coding, "chunked");
      if (lastChunked) ++chunked;
    }
  }
  if (codings == 0 || !lastChunked || chunked > 1) return Step::Malformed;
  if (codings > 1) return Step::UnknownCoding;
  return Step::HeadRead;
}

void RequestInput::LimitBody(std::size_t limit) { State->Current->body_limit(static_cast<std::uint64_t>(limit)); }

std::optional<std::uint64_t> RequestInput::DeclaredLength() const {
  const auto length = State->Current->content_length();
  if (!length) return std::nullopt;
  return static_cast<std::uint64_t>(*length);
}

bool RequestInput::Chunked() const { return State->Current->chunked(); }

std::size_t RequestInput::BodyBytes() const { return State->Current->get().body().size(); }

bool RequestInput::ExpectsContinue() const {
  const auto& message = State->Current->get();
  return message.version() >= 11 && SameTextAscii(TrimBlanks(message[http::field::expect]), "100-continue");
}

bool RequestInput::KeepAlive() const { return State->Current->get().keep_alive(); }

void RequestInput::FillHead(HttpRequest& request) const {
  const auto& message = State->Current->get();
  request.Method = std::string(message.method_string());
  request.Target = std::string(message.target());
  SplitTarget(request.Target, request.Document, request.Query);
  for (const auto& field : message) request.Headers.Add(std::string(field.name_string()), std::string(field.value()));
  request.Version = static_cast<int>(message.version());
}

std::string RequestInput::TakeBody() { return std::move(State->Current->get().body()); }

}  // namespace sentrova::platform::http_server
