// The frames between the companion's main process and its database workers:
// what one side writes the other reads back whole, and a payload that is cut,
// padded or sized past its bytes is refused rather than read as something
// else (the side that reads it ends the stream).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database_service/DatabaseWorkerFrames.h"
#include "tests/support/RawBlock.h"

namespace sentrova::dbsvc {
namespace {

TWorkerAnswer SampleAnswer() {
  TWorkerAnswer answer;
  answer.Result = 1;
  answer.Motive = "Success";
  answer.Diagnostic = std::string("a\0b", 3);
  answer.HasRow = true;
  answer.WrittenBytes = 42;
  answer.Fields = {{"plate", "DEF5678", true}, {"note", "", false}, {"n\xC3\xA4me", std::string(70000, 'x'), true}};
  return answer;
}

TWorkerRequest SampleRequest() {
  TWorkerRequest request;
  request.Params = {"ODBC", "name", "source", "A=1", "user", "pw", "SELECT 1"};
  request.Peer = "127.0.0.2";
  request.PeerKey[15] = 7;
  request.DeadlineMs = 60000;
  request.LogActive = true;
  return request;
}

TWorkerRequest SampleEndSessions() {
  TWorkerRequest request = SampleRequest();
  request.Params.Query.clear();
  request.Sessions = {{4242, 1765900000123456}, {-1, 0}};
  return request;
}

TEST(DatabaseWorkerFrames, EachKindReadsBackWhole) {
  const auto answer = DecodeAnswer(EncodeAnswer(SampleAnswer()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Diagnostic, std::string("a\0b", 3));
  ASSERT_EQ(answer->Fields.size(), 3u);
  EXPECT_EQ(answer->Fields[2].Value.size(), 70000u);
  EXPECT_FALSE(answer->Fields[1].Readable);
  EXPECT_EQ(answer->WrittenBytes, 42u);

  const auto request = DecodeRequest(EncodeRequest(SampleRequest()));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Params.Query, "SELECT 1");
  EXPECT_EQ(request->Params.Password, "pw");
  EXPECT_EQ(request->PeerKey[15], 7);
  EXPECT_TRUE(request->Sessions.empty());
  const auto ending = DecodeRequest(EncodeRequest(SampleEndSessions()));
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->Sessions, SampleEndSessions().Sessions);

  const auto line = DecodeLogLine(EncodeLogLine({"text"}));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Text, "text");
}

// The bytes as they go on the socket, written out by hand field by field in
// the order the header states (the head, then fixed-size integers and texts
// each after its length), so that a field that the writer and the reader
// both drop or both misplace shows.
TEST(DatabaseWorkerFrames, RequestAndAnswerFramesAreTheBytesTheFormatStates) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the blocks below are little-endian";
  using namespace sentrova::testing::raw_block;
  const auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::string bytes;
    for (const auto& part : parts) bytes.append(part.begin(), part.end());
    return bytes;
  };
  const auto text = [&](std::string_view value) {
    return cat({LE32(static_cast<std::uint32_t>(value.size())), Text(value)});
  };
  const auto bytes = [](std::string_view value) { return std::vector<std::uint8_t>(value.begin(), value.end()); };
  const auto frame = [&](std::uint8_t kind, std::uint64_t request, const std::string& payload) {
    return cat({LE32(static_cast<std::uint32_t>(payload.size())), {kind}, LE64(request), bytes(payload)});
  };

  TWorkerRequest request;
  request.Params = {"ODBC", "name", "source", "A=1", "user", "pw", "SELECT 1"};
  request.Peer = "127.0.0.2";
  request.PeerKey[0] = 0xFE;
  request.PeerKey[15] = 7;
  request.DeadlineMs = 60000;
  request.LogActive = true;
  std::vector<std::uint8_t> peerKey(request.PeerKey.size(), 0);
  peerKey.front() = 0xFE;
  peerKey.back() = 7;
  const std::string requestPayload = text("ODBC") + text("name") + text("source") + text("A=1") + text("user") +
                                     text("pw") + text("SELECT 1") + text("127.0.0.2") +
                                     cat({peerKey, LE64(60000), {1}, LE32(0)});
  EXPECT_EQ(FrameBytes(TWorkerFrameKind::Query, 0x0102030405060708ull, EncodeRequest(request)),
            frame(2, 0x0102030405060708ull, requestPayload));

  TWorkerAnswer answer;
  answer.Result = 3;
  answer.Connected = true;
  answer.WorkerEnds = false;
  answer.Motive = "Not found";
  answer.Diagnostic = std::string("a\0b", 3);
  answer.HasRow = true;
  answer.WrittenBytes = 0x1122334455ull;
  answer.Fields = {{"plate", "DEF5678", true}, {"note", "", false}};
  const std::string answerPayload = cat({{3}, {1}, {0}}) + text("Not found") + text(std::string("a\0b", 3)) +
                                    cat({{1}, LE64(0x1122334455ull), LE32(2)}) + text("plate") + text("DEF5678") +
                                    cat({{1}}) + text("note") + text("") + cat({{0}});
  EXPECT_EQ(FrameBytes(TWorkerFrameKind::Answer, 9, EncodeAnswer(answer)), frame(17, 9, answerPayload));
}

TEST(DatabaseWorkerFrames, APayloadCutPaddedOrSizedPastItsBytesIsRefused) {
  struct Case {
    const char* kind;
    std::string payload;
    std::function<bool(std::string_view)> decodes;
  };
  const std::vector<Case> cases = {
      {"answer", EncodeAnswer(SampleAnswer()), [](std::string_view p) { return DecodeAnswer(p).has_value(); }},
      {"request", EncodeRequest(SampleRequest()), [](std::string_view p) { return DecodeRequest(p).has_value(); }},
      {"sessions' end", EncodeRequest(SampleEndSessions()),
       [](std::string_view p) { return DecodeRequest(p).has_value(); }},
      {"setup", EncodeSetup({}), [](std::string_view p) { return DecodeSetup(p).has_value(); }},
      {"log line", EncodeLogLine({"text"}), [](std::string_view p) { return DecodeLogLine(p).has_value(); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.decodes(c.payload)) << c.kind;
    EXPECT_FALSE(c.decodes(c.payload + 'x')) << c.kind << " with a byte more";
    // Every cut, the large value's among them (a step for speed inside it).
    for (std::size_t size = 0; size < c.payload.size(); size += size < 200 ? 1 : 997) {
      EXPECT_FALSE(c.decodes(std::string_view(c.payload).substr(0, size))) << c.kind << " cut at " << size;
    }
  }
  // A field count that the payload cannot hold sizes nothing.
  TWorkerAnswer empty;
  std::string payload = EncodeAnswer(empty);
  const std::uint32_t huge = 0xFFFFFFFFu;
  std::memcpy(payload.data() + payload.size() - sizeof huge, &huge, sizeof huge);
  EXPECT_FALSE(DecodeAnswer(payload));
}

TEST(DatabaseWorkerFrames, AStreamReadsFrameByFrameAndAHeadPastTheBoundEndsIt) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string big(3 * 1024 * 1024, 'q');
  // The large frame is read while its writer is still writing it.
  std::thread writer([&] {
    EXPECT_TRUE(WriteWorkerBytes(pair[0], FrameBytes(TWorkerFrameKind::Query, 9, "small") +
                                              FrameBytes(TWorkerFrameKind::Answer, 10, big)));
  });
  TWorkerFrame frame;
  ASSERT_TRUE(ReadWorkerFrame(pair[1], frame));
  EXPECT_EQ(frame.Kind, TWorkerFrameKind::Query);
  EXPECT_EQ(frame.Request, 9u);
  EXPECT_EQ(frame.Payload, "small");
  ASSERT_TRUE(ReadWorkerFrame(pair[1], frame));
  EXPECT_EQ(frame.Request, 10u);
  EXPECT_EQ(frame.Payload.size(), big.size());
  writer.join();

  std::string head = FrameBytes(TWorkerFrameKind::Answer, 11, "");
  const auto past = static_cast<std::uint32_t>(kMaxWorkerFrameBytes + 1);
  std::memcpy(head.data(), &past, sizeof past);
  ASSERT_TRUE(WriteWorkerBytes(pair[0], head));
  EXPECT_FALSE(ReadWorkerFrame(pair[1], frame));
  ::close(pair[0]);
  EXPECT_FALSE(ReadWorkerFrame(pair[1], frame));
  ::close(pair[1]);
}

TEST(DatabaseWorkerFrames, AnAnswerWrittenFromItsRowIsTheFrameOfItsEncodedAnswer) {
  // Small values copied with the frame, large ones (several MB, read while
  // still being written) from where the row holds them, and a row of many
  // of those: the bytes on the socket are the same either way.
  const std::string large(5 * 1024 * 1024, 'v');
  const std::string middle(70000, 'm');
  // Two pieces a value: past the most one call writes (IOV_MAX).
  std::vector<std::string> many(600, std::string(65537, 'c'));
  std::vector<std::vector<TWorkerFieldView>> rows = {
      {},
      {{"plate", "DEF5678", true}, {"note", "", false}},
      {{"a", large, true}, {"b", "x", true}, {"c", middle, true}, {"d", large, false}},
  };
  rows.emplace_back();
  for (const auto& value : many) rows.back().push_back({"n", value, true});
  for (const auto& row : rows) {
    TWorkerAnswer answer = SampleAnswer();
    answer.Fields.clear();
    TWorkerAnswer whole = answer;
    for (const auto& field : row) whole.Fields.push_back({std::string(field.Name), std::string(field.Value), field.Readable});
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread writer([&] { EXPECT_TRUE(WriteAnswerFrame(pair[0], 12, answer, row)); });
    TWorkerFrame frame;
    ASSERT_TRUE(ReadWorkerFrame(pair[1], frame));
    writer.join();
    EXPECT_EQ(frame.Kind, TWorkerFrameKind::Answer);
    EXPECT_EQ(frame.Request, 12u);
    EXPECT_TRUE(frame.Payload == EncodeAnswer(whole)) << row.size() << " fields";
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

}  // namespace
}  // namespace sentrova::dbsvc
