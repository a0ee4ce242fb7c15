/*
 * Helpers that read a request and write its answer for the API's operations. Path items are taken
 * off a deque one at a time, and query values are found by scanning the raw query. A body is
 * decoded to UTF-8 and then parsed under the JSON bounds for outside text. Multipart parts are
 * built as text and written raw to the connection after a head written once.
 */
#include "bridge/PlatewiseWebUtils.h"
#include "bridge/shared/PlatewiseServerUtils.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "bridge/shared/PlatewiseLog.h"
#include "core/JSONText.h"
#include "core/Utf16.h"
#include "media/HTTPMediaMime.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/HttpServer.h"

namespace sentrova::bridge {

// Moves the front item out rather than copying it, so the caller's list shrinks by one on each
// call.
std::string TPlatewiseServerUtils::GetNextPathItem(TPathItems& items) {
  if (items.empty()) return {};
  std::string item = std::move(items.front());
  items.pop_front();
  return item;
}

std::string TPlatewiseServerUtils::PeekNextPathItem(const TPathItems& items) {
  return items.empty() ? std::string() : items.front();
}

void TPlatewiseServerUtils::SetResponse(int responseNo, std::string_view contentText, std::string_view responseText,
                                        platform::HttpResponse& response, std::string_view contentType) {
  response.Status = responseNo;
  response.Reason = std::string(responseText);
  response.Body = std::string(contentText);
  response.ContentType = std::string(contentType);
}

void TPlatewiseServerUtils::PrepareMultiPartResponseHeader(TPlatewiseRequestContext& context) {
  context.Response.ContentType = "multipart/x-mixed-replace; boundary=--myBoundary";
  context.Response.Headers.Set("Connection", "Keep-alive");
  context.Response.Body.clear();
}

// Status and Reason are left as the caller set them, so they must be set before this call.
bool TPlatewiseServerUtils::SendMultiPartResponseHeader(TPlatewiseRequestContext& context) {
  PrepareMultiPartResponseHeader(context);
  return context.Connection.WriteHead(context.Response);
}

std::string TPlatewiseServerUtils::MultipartPart(std::string_view contentType, std::string_view data) {
  // Beyond ASCII, each UTF-16 code unit becomes a '?'; ASCII text (what the
  // answers mostly are) stays as it is without the detour.
  std::string ascii;
  // Fast path: when every byte is below 128, the text is already 7-bit and needs no conversion.
  if (!std::all_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) < 128; })) {
    const std::u16string units = core::Utf8ToUtf16(data);
    ascii.reserve(units.size());
    for (char16_t unit : units) ascii += unit < 128 ? static_cast<char>(unit) : '?';
    // data now views ascii, which lives until the return. For example, "é" (two UTF-8 bytes)
    // becomes one unit, then one "?", so Content-Length counts 1.
    data = ascii;
  }
  const std::string length = std::to_string(data.size());
  std::string part;
  part.reserve(48 + contentType.size() + length.size() + data.size());
  part.append("--myBoundary\r\nContent-Type: ").append(contentType).append("\r\nContent-Length: ").append(length);
  part.append("\r\n\r\n").append(data);
  return part;
}

bool TPlatewiseServerUtils::SendMultipartResponse(std::string_view contentType, std::string_view data,
                                                  TPlatewiseRequestContext& context) {
  return context.Connection.WriteRaw(MultipartPart(contentType, data));
}

bool TPlatewiseParameters::GetParameterValue(const platform::HttpRequest& request, std::string_view parameter,
                                             std::string& value) {
  value.clear();
  // Items are split on "&". Empty items such as the one between "&&" are skipped, as are items
  // without "=".
  std::string_view rest = request.Query;
  while (!rest.empty()) {
    const auto ampersand = rest.find('&');
    const std::string_view item = rest.substr(0, ampersand);
    rest = ampersand == std::string_view::npos ? std::string_view() : rest.substr(ampersand + 1);
    const auto equals = item.find('=');
    if (item.empty() || equals == std::string_view::npos) continue;
    if (!platform::SameTextAscii(item.substr(0, equals), parameter)) continue;
    const std::string_view afterName = item.substr(equals + 1);
    // For the query "a=1&Name=x=y" and the parameter "name", this yields "x". The first match
    // returns at once, so any later duplicate is never seen.
    value = std::string(afterName.substr(0, afterName.find('=')));
    return true;
  }
  return false;
}

namespace {

// The body as UTF-8 text: a byte-order mark decides; without one, UTF-8 when
// the bytes are valid UTF-8, else Windows-1252.
std::string DecodeBody(std::string_view bytes) {
  // Starts at index 2 to skip the two mark bytes. When the length is odd, the last byte is dropped
  // because a unit needs both of its bytes. For example, FF FE 41 00 decodes to "A".
  const auto utf16 = [&](bool littleEndian) {
    std::u16string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto low = static_cast<unsigned char>(bytes[littleEndian ? i : i + 1]);
      const auto high = static_cast<unsigned char>(bytes[littleEndian ? i + 1 : i]);
      units += static_cast<char16_t>(low | (high << 8));
    }
    return core::Utf16ToUtf8(units);
  };
  if (bytes.starts_with("\xFF\xFE")) return utf16(true);
  if (bytes.starts_with("\xFE\xFF")) return utf16(false);
  // With no FF FE or FE FF mark, DecodeTextBytes picks between UTF-8 and Windows-1252.
  return platform::DecodeTextBytes(bytes);
}

}  // namespace

std::unique_ptr<nlohmann::ordered_json> TPlatewiseRequest::GetJSONBody(const platform::HttpRequest& request,
                                                                       bool senderKnown) {
  // Callers whose credentials were not checked get a throttled line, so that anyone who can post
  // cannot flood the log.
  if (senderKnown) {
    TPlatewiseLog::LogResultData("Server", "Request GetJSONBody");
  } else {
    TPlatewiseLog::LogResultDataThrottled("Server", "Request GetJSONBody");
  }
  // An empty body returns null before any decoding or parsing.
  if (request.Body.empty()) return nullptr;
  const core::TJSONLimits limits;
  core::TJSONTextCheck outcome = core::TJSONTextCheck::Ok;
  auto value = core::ParseJSONText(DecodeBody(request.Body), limits, &outcome);
  // NotJSON is left unlogged because a body that is simply not JSON is answered as invalid anyway.
  // Only bodies that break a bound are logged, and only while the log is active.
  if (outcome != core::TJSONTextCheck::Ok && outcome != core::TJSONTextCheck::NotJSON && TPlatewiseLog::Active()) {
    const std::string line = "The body of " + request.Method + " " + request.Document + " from " +
                             request.PeerAddress + " was not read: " + core::JSONTextCheckText(outcome, limits);
    if (senderKnown) {
      TPlatewiseLog::Log("Server", line);
    } else {
      TPlatewiseLog::LogThrottled("Server", line);
    }
  }
  // A parse that failed gives a discarded value, and arrays, text, numbers and null are refused
  // here as well.
  if (value.is_discarded() || !value.is_object()) return nullptr;
  return std::make_unique<nlohmann::ordered_json>(std::move(value));
}

std::string TPlatewiseRequest::BodyText(const platform::HttpRequest& request) { return DecodeBody(request.Body); }

std::string TWebAPIMIME::GetMediaFrameMimeType(std::uint16_t mediaFrameType) {
  return media::TMediaMIME::GetVideoCompressionMimeType(mediaFrameType);
}

std::string BoolToText(bool value) { return value ? "TRUE" : "FALSE"; }

}  // namespace sentrova::bridge
