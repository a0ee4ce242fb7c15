#pragma once
// What the loop client (LoopHttpClient.cpp) writes and reads on the wire, as
// libcurl does for the same request: the request's bytes, and the answer read
// through the one answer reader (HttpAnswerReader.h) with libcurl's rules on
// top of it (status line, interim answers, Content-Length and
// Transfer-Encoding as libcurl reads them) and libcurl's codes and wording
// for what fails.
//
// Includes libcurl's types (CurlTransfer.h): for the loop client's .cpp files
// only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CurlTransfer.h"
#include "platform/HttpAnswerReader.h"
#include "platform/HttpClientTypes.h"
#include "platform/HttpExchange.h"

namespace sentrova::platform::loop_http {

// The whole request, head and body, as libcurl sends it; empty with why in
// invalid when it cannot be sent.
std::string RequestBytes(const HttpClientRequest& request, const curl::Target& where, std::string& invalid);

// How a failure reads: the code libcurl would have ended with, and the detail
// it would have written into its error buffer (empty: the code's own text).
struct Failure {
  CURLcode Code = CURLE_OK;
  std::string Detail;
};

// Reads an answer fed in the order it arrives, into the exchange.
class AnswerReader final : private HttpAnswerReader::Policy {
public:
  enum class Step { More, Complete, Failed };

  AnswerReader(http_client::HttpExchange& exchange, bool head);

  // Takes bytes; Failed sets Why.
  Step Feed(std::string_view data);
  // The connection has closed after what was fed.
  Step AtEnd();

  // The final answer's status line has arrived (an answer to stop sending for).
  int FinalStatus() const { return FinalSeen ? Status : 0; }

  Failure Why;

private:
  bool HeadLine(std::string_view line) override;
  bool HeadEnded(HttpBodyPlan& plan) override;
  bool Body(std::string_view part) override;
  bool Trailer(std::string_view line) override;

  Step Outcome(HttpAnswerReader::Step step);
  bool Fail(CURLcode code, std::string detail);
  bool StatusLine(std::string_view line);
  bool ReadLength(std::string_view line);
  void ReadCodings(std::string_view line);
  bool ToExchange(std::string_view line);

  http_client::HttpExchange& Exchange;
  const bool Head;
  HttpAnswerReader Reader;
  bool AtStatusLine = true;
  int Status = 0;
  bool Interim = false;
  bool FinalSeen = false;
  std::optional<std::uint64_t> Length;
  bool Chunked = false;
  bool OtherCoding = false;
  std::string Framed;  // a line with its end, as the exchange takes it
};

}  // namespace sentrova::platform::loop_http
