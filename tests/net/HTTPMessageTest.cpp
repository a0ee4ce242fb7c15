// The HTTP message model and parser, and digest authentication with the RFC
// 2069/2617 vectors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http/DigestAuthentication.h"
#include "net/http/HTTPMessage.h"

namespace sentrova::net {
namespace {

// Adapts std::string to ParseHTTPMessage's pointer-and-int interface. The result is the number of
// bytes taken by the head, or -1 when the head is incomplete.
int Parse(const std::string& text, THTTPMessage& message) {
  return ParseHTTPMessage(text.data(), static_cast<int>(text.size()), &message);
}

TEST(HTTPMessage, ResponseHeaderWithEntityAndGeneralHeaders) {
  const std::string text =
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\nX-Unknown: ignored\r\n"
      "content-type: text/plain; charset=utf-8\r\n\r\nhello";
  THTTPMessage message;
  // The count covers the start line, the headers and the blank line, but not the 5-byte body
  // "hello".
  EXPECT_EQ(Parse(text, message), static_cast<int>(text.size()) - 5);
  // Kind is 2 for a response, 1 for a request (see below) and 0 when the first line is neither.
  EXPECT_EQ(message.Kind(), 2);
  EXPECT_EQ(message.Version(), 2);
  EXPECT_EQ(message.StatusCode(), 200);
  EXPECT_EQ(message.StatusClass(), 2);
  EXPECT_TRUE(message.Success());
  EXPECT_EQ(message.ReasonPhrase(), "OK");
  EXPECT_TRUE(message.IsHeaderPresent(efContentLength));
  EXPECT_EQ(message.GetHeaderValue(efContentLength), "5");
  // Header names match without regard to case: "content-type" fills efContentType.
  EXPECT_EQ(message.GetHeaderValue(efContentType), "text/plain; charset=utf-8");
  EXPECT_EQ(message.GetHeaderValue(gfConnection), "keep-alive");
  // Only Content-Length and Content-Type are entity headers. Connection is a general header, and
  // X-Unknown is stored in neither.
  EXPECT_EQ(message.EntityHeaders().size(), 2u);  // the unknown name is ignored
  // Lines counts the status line plus all four header lines, the unknown one included.
  EXPECT_EQ(message.Lines().size(), 5u);
}

TEST(HTTPMessage, StatusLineTable) {
  struct Case {
    const char* Line;
    int Version, Code, Class;
    bool Success;
    const char* Reason;
  };
  // A code must be in HTTPStatusCodes to be kept, so 299 yields -1 and class 0 and 499 is kept. An
  // HTTP/2.0 line gets version 0 and no code. The protocol name matches in any case, and a missing
  // reason gives "".
  const std::vector<Case> cases = {
      {"HTTP/1.1 299 Odd", 0, -1, 0, false, ""},  // not in the table: still a response
      {"HTTP/1.0 404 Not Found", 1, 404, 4, false, "Not Found"},
      {"HTTP/1.1 301", 2, 301, 3, false, ""},
      {"HTTP/2.0 200 OK", 0, -1, 0, false, ""},
      {"http/1.1 503 Busy now", 2, 503, 5, false, "Busy now"},
      {"HTTP/1.1 499 Made up", 2, 499, 4, false, "Made up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    THTTPMessage message;
    // The blank line is appended so the head is complete and the parse returns a positive length.
    ASSERT_GT(Parse(std::string(c.Line) + "\r\n\r\n", message), 0);
    EXPECT_EQ(message.Kind(), 2);
    EXPECT_EQ(message.Version(), c.Version);
    EXPECT_EQ(message.StatusCode(), c.Code);
    EXPECT_EQ(message.StatusClass(), c.Class);
    EXPECT_EQ(message.Success(), c.Success);
    EXPECT_EQ(message.ReasonPhrase(), c.Reason);
  }
  EXPECT_EQ(HTTPStatusCodes().size(), 42u);
}

TEST(HTTPMessage, RequestLineLineEndsAndIncompleteHeaders) {
  THTTPMessage message;
  // Lines end with bare LF here. Nothing follows the blank line, so the whole text counts as head.
  const std::string request = "GET /a%20b/caf%C3%A9?x=1+2 HTTP/1.1\nHost: h\nAccept: */*\n\n";
  EXPECT_EQ(Parse(request, message), static_cast<int>(request.size()));
  EXPECT_EQ(message.Kind(), 1);
  EXPECT_EQ(message.Method(), rmGet);
  // The URI is percent-decoded, and '+' becomes a space.
  EXPECT_EQ(message.URI(), "/a b/caf\xC3\xA9?x=1 2");
  EXPECT_EQ(message.GetHeaderValue(qfHost), "h");
  EXPECT_EQ(message.GetHeaderValue(qfAccept), "*/*");

  // Two spaces leave the URI empty. The line still counts as a request, but Method reports
  // rmUnknown.
  EXPECT_GT(Parse("POST  HTTP/1.1\r\n\r\n", message), 0);  // an empty URI
  EXPECT_EQ(message.Kind(), 1);
  EXPECT_EQ(message.Method(), rmUnknown);
  // An unrecognised first line is parsed without error, with Kind 0.
  EXPECT_GT(Parse("Garbage here\r\nX: y\r\n\r\n", message), 0);
  EXPECT_EQ(message.Kind(), 0);

  // Incomplete: -1 and a cleared message.
  for (const std::string partial : {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "HTTP/1.1 200 OK", "",
                                    "HTTP/1.1 200 OK\r\n\r"}) {
    // A complete response is parsed first so that each partial parse is seen to clear the message,
    // not just leave it empty.
    Parse("HTTP/1.1 200 OK\r\n\r\n", message);
    EXPECT_EQ(Parse(partial, message), -1) << partial;
    EXPECT_EQ(message.Kind(), 0);
    EXPECT_EQ(message.StatusCode(), -1);
  }
  // A null buffer or a null message pointer also yields -1.
  EXPECT_EQ(ParseHTTPMessage(nullptr, 3, &message), -1);
  EXPECT_EQ(ParseHTTPMessage("x", 1, nullptr), -1);
  // CR alone, LF alone and CR LF all end lines; a CR followed by more is complete.
  EXPECT_EQ(Parse("HTTP/1.1 204 No Content\r\r!", message), 25);
  EXPECT_EQ(message.StatusCode(), 204);
}

TEST(HTTPMessage, ChallengesAndTheDefault) {
  THTTPMessage message;
  Parse("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
        "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\"\r\nWWW-Authenticate: Negotiate\r\n\r\n",
        message);
  // Of the three challenges Negotiate is not counted, so Count is 2.
  ASSERT_EQ(message.Authentications().Count(), 2);
  // Default prefers Digest over Basic whatever their order, and the challenge text is what follows
  // the scheme name.
  EXPECT_EQ(message.Authentications().Default().AuthenticationType, atDigest);
  EXPECT_EQ(message.Authentications().Default().AuthenticationChallenge, "realm=\"d\", nonce=\"n\"");
  Parse("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\n\r\n", message);
  EXPECT_EQ(message.Authentications().Default().AuthenticationType, atBasic);
  // A scheme named X-Digest is also taken as Digest.
  Parse("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: X-Digest realm=\"x\", nonce=\"1\"\r\n\r\n", message);
  EXPECT_EQ(message.Authentications().Default().AuthenticationType, atDigest);
  // With no challenge Default still reports Basic, with an empty challenge.
  Parse("HTTP/1.1 401 Unauthorized\r\n\r\n", message);
  EXPECT_EQ(message.Authentications().Default().AuthenticationType, atBasic);  // none offered
  EXPECT_EQ(message.Authentications().Default().AuthenticationChallenge, "");
}

// --- Digest ---------------------------------------------------------------------

constexpr const char* kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

TEST(DigestAuthentication, WithoutQopTheRfc2069Vector) {
  TDigestAuthentication digest;
  digest.SetUsername("Mufasa");
  digest.SetPassword("CircleOfLife");
  ASSERT_TRUE(digest.SetChallenge("realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                  "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
  // A fresh challenge starts the nonce count at 1.
  EXPECT_EQ(digest.NonceCount(), 1u);
  // Without qop the value carries no qop, nc or cnonce, and opaque is echoed from the challenge.
  EXPECT_EQ(digest.MakeAuthentication("GET", "/dir/index.html"),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "uri=\"/dir/index.html\", response=\"1949323746fe6a43ef61f9606e7febea\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(DigestAuthentication, QopAuthCountsAndDerivesTheClientNonce) {
  TDigestAuthentication digest;
  digest.SetUsername("Mufasa");
  digest.SetPassword("Circle Of Life");
  // The challenge offers both "auth" and "auth-int". The value uses "auth".
  ASSERT_TRUE(digest.SetChallenge(std::string("realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"") +
                                  kNonce + "\""));
  // HA1 939e7578ed9e3c518a452acee763bce9 and HA2 39aff3a2bab6126f332b942af96d3366 of RFC 2617,
  // with the client nonce MD5(nonce ":" nc).
  EXPECT_EQ(digest.MakeAuthentication("GET", "/dir/index.html"),
            std::string("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"") + kNonce +
                "\", uri=\"/dir/index.html\", response=\"9ecbcc2228169af30a24c6963546ea75\", qop=\"auth\", "
                "nc=00000001, cnonce=\"ac626643c993f1b92047410afbe22c66\"");
  const std::string second = digest.MakeAuthentication("GET", "/dir/index.html");
  // Each MakeAuthentication raises nc by one, and the cnonce changes with it.
  EXPECT_NE(second.find("nc=00000002, cnonce=\"904eff0a928da3ab46b9c17552cd0dea\""), std::string::npos) << second;
  EXPECT_NE(second.find("response=\"3c29d00b26be297b3e8506bf0a115165\""), std::string::npos) << second;
  // Two values were made, so NonceCount is 3: it holds the count the next value will use.
  EXPECT_EQ(digest.NonceCount(), 3u);
}

TEST(DigestAuthentication, RefusedChallengesAndEdgeCases) {
  TDigestAuthentication digest;
  EXPECT_FALSE(digest.HasChallenge());
  // A challenge without a nonce, or with an algorithm other than MD5 or MD5-sess, is refused and
  // HasChallenge stays false.
  EXPECT_FALSE(digest.SetChallenge("realm=\"r\""));  // no nonce
  EXPECT_FALSE(digest.SetChallenge("realm=\"r\", nonce=\"n\", algorithm=SHA-256"));
  EXPECT_FALSE(digest.HasChallenge());
  ASSERT_TRUE(digest.SetChallenge("realm=\"r\", nonce=\"n\", algorithm=MD5"));
  EXPECT_FALSE(digest.SetChallenge("realm=\"r2\", nonce=\"n2\", algorithm=SHA-256"));
  // A refused challenge leaves the previously accepted one in place.
  EXPECT_EQ(digest.Challenge(), "realm=\"r\", nonce=\"n\", algorithm=MD5");  // the old one stays

  // qop without "auth": no value at all.
  ASSERT_TRUE(digest.SetChallenge("realm=\"r\", nonce=\"n\", qop=\"auth-int\""));
  // When qop lists only "auth-int", MakeAuthentication returns an empty string.
  EXPECT_EQ(digest.MakeAuthentication("GET", "/"), "");

  // A comma inside a quoted realm stays in the realm.
  std::string realm;
  // Parameter names match without regard to case ("Realm" for "realm"), and a comma inside quotes
  // does not end the value.
  ASSERT_TRUE(TDigestAuthentication::ReadParameter("Realm=\"a, b\", nonce=\"n\"", "realm", realm));
  EXPECT_EQ(realm, "a, b");
  ASSERT_TRUE(digest.SetChallenge("realm=\"a, b\", nonce=\"n\""));
  EXPECT_NE(digest.MakeAuthentication("GET", "/").find("realm=\"a, b\""), std::string::npos);
}

TEST(DigestAuthentication, Md5SessIsComputedWithQopOrRefused) {
  TDigestAuthentication digest;
  digest.SetUsername("Mufasa");
  digest.SetPassword("Circle Of Life");
  // Without qop there is no client nonce for the session key: refused.
  EXPECT_FALSE(digest.SetChallenge(std::string("realm=\"testrealm@host.com\", nonce=\"") + kNonce +
                                   "\", algorithm=MD5-sess"));
  // With qop the session algorithm is accepted, even with its name quoted.
  ASSERT_TRUE(digest.SetChallenge(std::string("realm=\"testrealm@host.com\", nonce=\"") + kNonce +
                                  "\", qop=\"auth\", algorithm=\"MD5-sess\""));
  // HA1 = MD5(MD5(user:realm:password) ":" nonce ":" cnonce), RFC 2617 3.2.2.2.
  const std::string value = digest.MakeAuthentication("GET", "/dir/index.html");
  EXPECT_NE(value.find("response=\"fe703465cac8d9e2bc5957a75cf708c9\""), std::string::npos) << value;
  // The algorithm goes back unquoted, after the other fields.
  EXPECT_NE(value.find(", algorithm=MD5-sess"), std::string::npos) << value;
}

}  // namespace
}  // namespace sentrova::net
