#pragma once
// Small URL routines of the transport: splitting a URL into its parts, the host
// text for a socket address or a Host header, relative against absolute
// references, the port with its scheme's default, and the encoding of request
// paths. The HTTP client uses them for requests and redirects, the HTTP message
// parser for request URIs.
//
// The splitting is lenient, as the transport has always been: a URL without a
// scheme parses with an empty Protocol, backslashes in the path count as
// slashes, and nothing is refused. Any thread may call everything here.

#include <string>
#include <string_view>

namespace sentrova::net {

enum class TIPVersion { Id_IPv4, Id_IPv6 };

struct TURLData {
  std::string Protocol;
  std::string Address;  // the host, without brackets
  std::string Port;     // the port text; empty when absent
  std::string Username;
  std::string Password;
  TIPVersion IPVersion = TIPVersion::Id_IPv4;
  // The path and document, then "?" and the query when the query is not empty.
  std::string Params;
};

// Before parsing, a URL that starts with "//" gets ":" in front, and one that
// holds no "://" gets "://" in front.
TURLData ParseURL(std::string_view url);
std::string GetURLProtocol(std::string_view url);
std::string GetURLPort(std::string_view url);
std::string GetURLParams(std::string_view url);

// The host ready for a socket or a Host header: an IPv4 literal in its
// canonical dotted form, an IPv6 literal in its canonical form within "[" "]",
// else the URL's host (in brackets when it is an IPv6 host).
std::string GetURLAddress(std::string_view text);

// Whether text is an IPv4 or IPv6 address literal (an IPv6 one may be given
// in brackets); blanks around it are ignored.
bool IsIPAddressLiteral(std::string_view text);

bool IsHTTPSURL(std::string_view url);

// False when text has a scheme: it does not start with "//", its first
// character lies between "A" and "z" in code order, and the characters before
// its first ":" are all letters ("A" to "z" in code order), digits, "+", "-"
// or "."; true otherwise (the empty text, every text starting with "//", a
// text without ":", a scheme part holding any other character).
bool IsRelativeURL(std::string_view text);

// The port as a number; when it is absent (or not a number), 443 for the
// "https" scheme (any case) and 80 for any other.
int GetURLPortNumber(std::string_view url);

// Copies every character but "<", ">", the double quote, characters at or
// below the blank and characters at or above code 128, which are written as
// "%" and two upper-case hexadecimal digits per byte of their UTF-8 form.
std::string URLEncode(std::string_view text);
// Every "+" becomes a blank, then "%XX" escapes are decoded (the bytes read as
// UTF-8 when they are valid UTF-8, else as Windows-1252).
std::string URLDecode(std::string_view text);

}  // namespace sentrova::net
