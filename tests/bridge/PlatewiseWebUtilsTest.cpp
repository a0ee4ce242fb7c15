/*
 * Checks the web helpers that read requests and write answers: query parameters, JSON bodies in
 * several encodings, the multipart stream, response fields and path items. WebUtilsConnection
 * stands in for a live connection and records everything written to it, with the head reduced to
 * one summary line, so the multipart test can compare the output byte for byte. Requests are built
 * directly, with only their query or body set.
 */
#include "bridge/PlatewiseWebUtils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/HttpServer.h"

namespace sentrova::bridge {
namespace {

// Captures what a handler writes to its connection.
class WebUtilsConnection : public platform::HttpConnection {
public:
  // Everything written so far, in order: heads as summary lines, raw bytes as they came.
  std::string Written;
  bool WriteHead(const platform::HttpResponse& head) override {
    // The summary keeps only the content type and the Connection header, which are the two head
    // fields the multipart test checks.
    Written += "HEAD " + head.ContentType + " | " + head.Headers.Get("Connection") + "\n";
    return true;
  }
  bool WriteRaw(std::string_view bytes) override {
    Written += bytes;
    return true;
  }
  bool IsOpen() override { return true; }
  bool WaitUntilClosed(std::chrono::milliseconds) override { return false; }
  std::stop_token StopToken() const override { return {}; }
  // Returns no stream, so the multipart test can only observe output that goes through WriteHead
  // and WriteRaw.
  std::shared_ptr<platform::HttpStream> OpenStream(const platform::HttpResponse&) override { return nullptr; }
};

platform::HttpRequest RequestWithQuery(std::string query) {
  platform::HttpRequest request;
  request.Query = std::move(query);
  return request;
}

TEST(GetParameterValue, FirstMatchIgnoringCaseOnTheRawQuery) {
  struct Case {
    const char* query;
    const char* parameter;
    bool found;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"AuthSession=5&authsession=6", "AuthSession", true, "5"},
      {"authsession=6", "AUTHSESSION", true, "6"},
      {"AuthData&AuthSession=1", "AuthData", false, ""},  // no "=": no value, never matches
      {"a=b%20c+d", "a", true, "b%20c+d"},                 // not decoded
      {"a=1=2", "a", true, "1"},                           // up to the next "="
      {"a=", "a", true, ""},
      {"&&a=7&", "a", true, "7"},
      {"", "a", false, ""},
      {"ab=1", "a", false, ""},
  };
  for (const auto& c : cases) {
    // Seeded with "stale" to show that a miss resets the value to "".
    std::string value = "stale";
    EXPECT_EQ(TPlatewiseParameters::GetParameterValue(RequestWithQuery(c.query), c.parameter, value), c.found)
        << c.query;
    EXPECT_EQ(value, c.value) << c.query;
  }
}

TEST(GetJSONBody, DecodesByMarkOrByValidity) {
  struct Case {
    std::string body;
    const char* plate;  // nullptr: no object
  };
  const std::vector<Case> cases = {
      {R"({"placa":"AÇÃO"})", "AÇÃO"},                                     // valid UTF-8 stays UTF-8
      {"{\"placa\":\"A\xC7\xC3O\"}", "AÇÃO"},                              // Windows-1252 without a mark
      {"\xEF\xBB\xBF{\"placa\":\"\xC3\x89\"}", "É"},                       // UTF-8 mark
      {std::string("\xFF\xFE{\0\"\0p\0\"\0:\0\"\0\xC9\0\"\0}\0", 20), "É"},  // UTF-16LE mark
      {std::string("\xFE\xFF\0{\0\"\0p\0\"\0:\0\"\0\xC9\0\"\0}", 20), "É"},  // UTF-16BE mark
      {"", nullptr},
      {"not json", nullptr},
      // JSON that is no object is no request body either, whatever its kind.
      {"[1,2]", nullptr},
      {R"("text")", nullptr},
      {"42", nullptr},
      {"null", nullptr},
      {"\xEF\xBB\xBF[]", nullptr},
  };
  for (const auto& c : cases) {
    platform::HttpRequest request;
    request.Body = c.body;
    std::unique_ptr<nlohmann::ordered_json> json;
    // Bodies that are malformed or are not objects must return null, not throw.
    ASSERT_NO_THROW(json = TPlatewiseRequest::GetJSONBody(request)) << c.body;
    if (!c.plate) {
      EXPECT_EQ(json, nullptr) << c.body;
      continue;
    }
    ASSERT_NE(json, nullptr) << c.body;
    const auto& object = *json;
    // The UTF-16 bodies use the short key "p" in place of "placa".
    const std::string key = object.contains("placa") ? "placa" : "p";
    EXPECT_EQ(object[key].get<std::string>(), c.plate);
  }
}

TEST(Multipart, HeaderAndPartsByteForByte) {
  platform::HttpRequest request;
  platform::HttpResponse response;
  WebUtilsConnection connection;
  TPlatewiseRequestContext context{request, response, connection};

  // The head must be written once, before any part; each part then starts with its own boundary
  // line.
  ASSERT_TRUE(TPlatewiseServerUtils::SendMultiPartResponseHeader(context));
  ASSERT_TRUE(TPlatewiseServerUtils::SendMultipartResponse("application/json", R"({"placa":"é😀"})", context));
  ASSERT_TRUE(TPlatewiseServerUtils::SendMultipartResponse("text/plain", "plain ASCII", context));
  EXPECT_EQ(connection.Written,
            "HEAD multipart/x-mixed-replace; boundary=--myBoundary | Keep-alive\n"
            "--myBoundary\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n"
            "{\"placa\":\"???\"}"  // one "?" per UTF-16 code unit: é, and the two of the emoji
            "--myBoundary\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nplain ASCII");
}

TEST(SetResponse, FillsTheAnswer) {
  platform::HttpResponse response;
  TPlatewiseServerUtils::SetResponse(404, "", "", response, "");
  EXPECT_EQ(response.Status, 404);
  // Reason is set to an empty string, not left unset.
  EXPECT_EQ(response.Reason, std::optional<std::string>(""));
  EXPECT_EQ(response.Body, "");
  EXPECT_EQ(response.ContentType, "");
  EXPECT_EQ(BoolToText(true), "TRUE");
  EXPECT_EQ(BoolToText(false), "FALSE");
  EXPECT_EQ(TWebAPIMIME::GetMediaFrameMimeType(501), "video/mxpeg");
}

TEST(PathItems, NextAndPeek) {
  TPathItems items{"Gateway", "Cortex"};
  EXPECT_EQ(TPlatewiseServerUtils::PeekNextPathItem(items), "Gateway");
  // Get removes the front item and Peek does not; once the list is empty, both return "".
  EXPECT_EQ(TPlatewiseServerUtils::GetNextPathItem(items), "Gateway");
  EXPECT_EQ(TPlatewiseServerUtils::GetNextPathItem(items), "Cortex");
  EXPECT_EQ(TPlatewiseServerUtils::GetNextPathItem(items), "");
  EXPECT_EQ(TPlatewiseServerUtils::PeekNextPathItem(items), "");
}

}  // namespace
}  // namespace sentrova::bridge
