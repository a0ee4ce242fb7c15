// The one HTTP answer reader (platform/HttpAnswerReader) beside Boost.Beast's
// parser (http::basic_parser, the engine under http::response_parser), both
// reading the same kept-alive answers in the same run: a stream of answers
// back to back, fed in reads of 16 KiB as a socket hands them over, each
// answer's status, fields and body bytes handed to a callback that counts
// them. Three kinds of answer, each on its own:
//   small:   a JSON answer of 120 bytes, Content-Length, 8 header lines;
//   1 KiB:   a 1,024-byte body, Content-Length, 8 header lines;
//   chunked: a 16 KiB body in four chunks of 4 KiB, 6 header lines.
// The readers alternate in rounds, so that a noisy neighbour hits both; the
// figure is nanoseconds per answer, and the ratio (ours / Beast) is what
// counts.
//
//   answer-reader-bench [ROUNDS] [ANSWERS]      (defaults 5 and 20000)

#include <boost/beast/http/basic_parser.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/HttpAnswerReader.h"

namespace {

namespace http = boost::beast::http;
using namespace sentrova::platform;
using Clock = std::chrono::steady_clock;

struct Tally {
  std::size_t Answers = 0;
  std::size_t Fields = 0;
  std::size_t BodyBytes = 0;
  long Statuses = 0;
};

// Our reader with the smallest policy: status and fields read with the shared
// line readers, framing by Content-Length or chunked.
class OurReader final : private HttpAnswerReader::Policy {
public:
  explicit OurReader(Tally& tally) : Counts(tally), Reader(*this, HttpAnswerBounds()) {}

  bool Read(std::string_view data) {
    while (!data.empty()) {
      const auto step = Reader.Feed(data);
      data.remove_prefix(Reader.Consumed());
      if (step == HttpAnswerReader::Step::Failed) return false;
      if (step == HttpAnswerReader::Step::Complete) {
        ++Counts.Answers;
        Reader.Reset();
        First = true;
        Length = 0;
        Chunked = false;
      }
    }
    return true;
  }

private:
  bool HeadLine(std::string_view line) override {
    if (First) {
      First = false;
      HttpStatusLine status;
      if (!ReadHttpStatusLine(line, status)) return false;
      Counts.Statuses += status.Status;
      return true;
    }
    std::string_view name;
    std::string_view value;
    if (!SplitHttpHeaderLine(line, name, value)) return false;
    ++Counts.Fields;
    if (SameTextAscii(name, "Content-Length")) Length = std::strtoull(std::string(value).c_str(), nullptr, 10);
    if (SameTextAscii(name, "Transfer-Encoding")) Chunked = SameTextAscii(value, "chunked");
    return true;
  }
  bool HeadEnded(HttpBodyPlan& plan) override {
    plan.Framing = Chunked ? HttpFraming::Chunked : HttpFraming::Length;
    plan.Length = Length;
    return true;
  }
  bool Body(std::string_view part) override {
    Counts.BodyBytes += part.size();
    return true;
  }
  bool Trailer(std::string_view) override { return true; }

  Tally& Counts;
  HttpAnswerReader Reader;
  bool First = true;
  std::uint64_t Length = 0;
  bool Chunked = false;
};

// Beast's parser engine with the same callbacks.
class BeastCounter final : public http::basic_parser<false> {
public:
  explicit BeastCounter(Tally& tally) : Counts(tally) {
    header_limit(300 * 1024);
    body_limit(boost::none);
  }

private:
  void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int,
                       boost::beast::error_code&) override {}
  void on_response_impl(int code, boost::beast::string_view, int, boost::beast::error_code&) override {
    Counts.Statuses += code;
  }
  void on_field_impl(http::field, boost::beast::string_view, boost::beast::string_view,
                     boost::beast::error_code&) override {
    ++Counts.Fields;
  }
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
    Counts.BodyBytes += body.size();
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code&) override {
    Counts.BodyBytes += body.size();
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  Tally& Counts;
};

// Beast's way with a kept-alive stream: a parser per answer, the bytes it has
// not taken kept for the next put.
class BeastReader {
public:
  explicit BeastReader(Tally& tally) : Counts(tally) { Parser.emplace(tally); }

  bool Read(std::string_view data) {
    Pending.append(data);
    std::size_t at = 0;
    while (at < Pending.size()) {
      boost::beast::error_code ec;
      const std::size_t used = Parser->put(boost::asio::buffer(Pending.data() + at, Pending.size() - at), ec);
      at += used;
      if (ec == http::error::need_more) break;
      if (ec) return false;
      if (Parser->is_done()) {
        ++Counts.Answers;
        Parser.emplace(Counts);
      } else if (used == 0) {
        break;
      }
    }
    Pending.erase(0, at);
    return true;
  }

private:
  Tally& Counts;
  boost::optional<BeastCounter> Parser;
  std::string Pending;
};

std::string Answer(const std::string& kind) {
  const std::string head =
      "Server: nginx/1.22.1\r\nDate: Tue, 15 Dec 2026 10:00:00 GMT\r\nConnection: keep-alive\r\n"
      "Cache-Control: no-store\r\nX-Request-Id: 4f1c2d3e5a6b7c8d\r\n";
  if (kind == "small") {
    const std::string body(120, 'j');
    return "HTTP/1.1 200 OK\r\n" + head + "Content-Type: application/json\r\nVary: Accept\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  if (kind == "1k") {
    const std::string body(1024, 'k');
    return "HTTP/1.1 200 OK\r\n" + head + "Content-Type: application/octet-stream\r\nVary: Accept\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string answer = "HTTP/1.1 200 OK\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 4; ++i) answer += "1000\r\n" + std::string(4096, 'c') + "\r\n";
  return answer + "0\r\n\r\n";
}

template <class Reader>
double Run(const std::string& stream, std::size_t answers, Tally& tally) {
  Reader reader(tally);
  constexpr std::size_t kRead = 16 * 1024;
  const auto start = Clock::now();
  for (std::size_t at = 0; at < stream.size(); at += kRead) {
    if (!reader.Read(std::string_view(stream).substr(at, kRead))) {
      std::fprintf(stderr, "a reader refused the stream\n");
      std::exit(1);
    }
  }
  const auto took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (tally.Answers != answers) {
    std::fprintf(stderr, "read %zu answers of %zu\n", tally.Answers, answers);
    std::exit(1);
  }
  return took / static_cast<double>(answers);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t answers = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
  std::printf("%-8s %12s %12s %8s   (ns per answer, best of %d rounds of %zu kept-alive answers, 16 KiB reads)\n",
              "answers", "ours", "Beast", "ratio", rounds, answers);
  for (const std::string kind : {"small", "1k", "chunked"}) {
    std::string stream;
    const std::string one = Answer(kind);
    stream.reserve(one.size() * answers);
    for (std::size_t i = 0; i < answers; ++i) stream += one;
    double ours = 1e18;
    double beast = 1e18;
    Tally ourTally;
    Tally beastTally;
    for (int round = 0; round < rounds; ++round) {
      Tally a;
      Tally b;
      // Each goes first in every other round.
      if (round % 2 == 0) {
        ours = std::min(ours, Run<OurReader>(stream, answers, a));
        beast = std::min(beast, Run<BeastReader>(stream, answers, b));
      } else {
        beast = std::min(beast, Run<BeastReader>(stream, answers, b));
        ours = std::min(ours, Run<OurReader>(stream, answers, a));
      }
      ourTally = a;
      beastTally = b;
    }
    if (ourTally.Fields != beastTally.Fields || ourTally.BodyBytes != beastTally.BodyBytes ||
        ourTally.Statuses != beastTally.Statuses) {
      std::fprintf(stderr, "%s: the readers disagree (fields %zu/%zu, body %zu/%zu)\n", kind.c_str(), ourTally.Fields,
                   beastTally.Fields, ourTally.BodyBytes, beastTally.BodyBytes);
      return 1;
    }
    std::printf("%-8s %12.1f %12.1f %8.2f\n", kind.c_str(), ours, beast, ours / beast);
  }
  return 0;
}
