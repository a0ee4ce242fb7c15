#pragma once
// What every API operation uses to read a request (path items, query
// parameters, a JSON body) and to write an answer (a plain answer, or the parts
// of a multipart stream). All of it runs on the calling connection's thread.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace sentrova::platform {
struct HttpRequest;
struct HttpResponse;
class HttpConnection;
}  // namespace sentrova::platform

namespace sentrova::bridge {

// One request being served: what the server hands every operation.
struct TPlatewiseRequestContext {
  const platform::HttpRequest& Request;
  platform::HttpResponse& Response;
  platform::HttpConnection& Connection;
};

// The items of a request's path below the level being dispatched.
using TPathItems = std::deque<std::string>;

class TPlatewiseServerUtils {
public:
  TPlatewiseServerUtils() = delete;

  // The first item, taken off the list; empty when there is none.
  static std::string GetNextPathItem(TPathItems& items);
  // The first item, left in the list; empty when there is none.
  static std::string PeekNextPathItem(const TPathItems& items);

  // The whole answer: status, reason (empty: the status line ends with the
  // code and one blank), body and content type (empty: the server's own label,
  // "text/html; charset=utf-8"). An empty body goes out with Content-Length 0.
  static void SetResponse(int responseNo, std::string_view contentText, std::string_view responseText,
                          platform::HttpResponse& response, std::string_view contentType);

  // Turns the connection into a multipart stream: writes the head with the
  // status already set, "multipart/x-mixed-replace; boundary=--myBoundary",
  // "Connection: Keep-alive" and no Content-Length. False when the write failed.
  static bool SendMultiPartResponseHeader(TPlatewiseRequestContext& context);
  // Writes one part: its header, then data as 7-bit text, one byte per UTF-16
  // code unit, "?" for every unit above 127, so that Content-Length (the count
  // of code units) is exactly the bytes sent. No closing boundary is ever
  // written. False when a write failed.
  static bool SendMultipartResponse(std::string_view contentType, std::string_view data,
                                    TPlatewiseRequestContext& context);
  // The head SendMultiPartResponseHeader writes, set on context.Response.
  static void PrepareMultiPartResponseHeader(TPlatewiseRequestContext& context);
  // The bytes of one part as SendMultipartResponse writes them.
  static std::string MultipartPart(std::string_view contentType, std::string_view data);
};

class TPlatewiseParameters {
public:
  TPlatewiseParameters() = delete;
  // The value of the first query item whose name equals parameter without
  // regard to case, from the raw query (not decoded): the text between the first
  // "=" and the next "=" or the end. An item without "=" never matches. Never raises.
  static bool GetParameterValue(const platform::HttpRequest& request, std::string_view parameter,
                                std::string& value);
};

class TPlatewiseRequest {
public:
  TPlatewiseRequest() = delete;
  // The body as a JSON object; null when there is no body, it is not JSON, it
  // passes the bounds of JSON from outside (core::ParseJSONText: nesting,
  // values per document, members per object; logged), or it is JSON but not
  // an object (an array, text, a number, null): every caller answers such a
  // body as the invalid request it is. The body is decoded by BodyText. Never
  // raises. senderKnown false: the request's credentials were not checked (a
  // service's callback, which anyone who reaches its port may post), so its
  // lines are logged at most once a minute (TPlatewiseLog::LogThrottled).
  static std::unique_ptr<nlohmann::ordered_json> GetJSONBody(const platform::HttpRequest& request,
                                                             bool senderKnown = true);
  // The body as UTF-8 text: a UTF-8 or UTF-16 byte-order mark decides; without
  // one it is read as UTF-8 when it is valid UTF-8, else as Windows-1252.
  static std::string BodyText(const platform::HttpRequest& request);
};

class TWebAPIMIME {
public:
  TWebAPIMIME() = delete;
  static std::string GetMediaFrameMimeType(std::uint16_t mediaFrameType);
};

// "TRUE" or "FALSE".
std::string BoolToText(bool value);

// The content type of the API's JSON answers, and the source name the
// server's own log lines carry.
inline constexpr const char* kJsonContentType = "application/json";
inline constexpr const char* kServerLogSource = "Server";

}  // namespace sentrova::bridge
