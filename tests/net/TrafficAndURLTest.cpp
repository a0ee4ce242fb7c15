// Network settings, the traffic meter and the URL helpers.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/exec/TCPIPConfig.h"
#include "net/socket/Trafego.h"
#include "net/socket/URLHelpers.h"

namespace sentrova::net {
namespace {

// Expects these values from TCPIPConfig() before any test changes it; the other tests here never
// touch the settings.
TEST(TCPIPConfig, DefaultsAreInForce) {
  const TTCPIPConfigBlock& config = TCPIPConfig().Config();
  EXPECT_EQ(config.SocketThreads, 2);
  EXPECT_EQ(config.SocketThreadPriority, core::TThreadPriority::tpNormal);
  EXPECT_EQ(config.PoolWorkers, 1);
  EXPECT_EQ(config.PoolPriority, core::TThreadPriority::tpTimeCritical);
  EXPECT_FALSE(config.KeepNagle);
  EXPECT_EQ(config.UDPPortFirst, 3000);
  EXPECT_EQ(config.UDPPortLast, 5000);
  EXPECT_EQ(config.TCPPortFirst, 3000);
  EXPECT_EQ(config.TCPPortLast, 5000);
  EXPECT_EQ(TCPIPConfig().DefaultConfig().FirstValue, 4000);
  EXPECT_EQ(TCPIPConfig().Root(), "HKEY_CURRENT_USER");
}

// Negative and zero amounts leave the count at 0. Three adds of 2000000000 then reach 6000000000,
// so the input total has to be wider than 32 bits.
TEST(Trafego, IgnoresNegativeAmountsAndCarriesPast32Bits) {
  TTrafego meter;
  meter.IncInputTraffic(-5);
  meter.IncInputTraffic(0);
  EXPECT_EQ(meter.InputTraffic(), 0u);
  for (int i = 0; i < 3; ++i) meter.IncInputTraffic(2000000000);
  EXPECT_EQ(meter.InputTraffic(), 6000000000ull);  // above 4294967295
  meter.IncOutputTraffic(7);
  EXPECT_EQ(meter.OutputTraffic(), 7u);
}

// The meter is global, so it is freed first to make sure the count made before CreateTrafego has
// nowhere to go. Four threads each add 3 ten thousand times, which should give 4 × 10000 × 3 =
// 120000 if no increment is lost. Every output amount of -1 is ignored, so the output total stays
// 0.
TEST(Trafego, CountsFromManyThreadsAndOnlyBetweenItsRoutines) {
  FreeTrafego();
  CountInputTraffic(100);  // no meter: dropped
  CreateTrafego();
  const auto meter = Trafego();
  ASSERT_NE(meter, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) {
        CountInputTraffic(3);
        CountOutputTraffic(-1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(meter->InputTraffic(), 120000u);
  EXPECT_EQ(meter->OutputTraffic(), 0u);
  FreeTrafego();
  EXPECT_EQ(Trafego(), nullptr);
  CountOutputTraffic(5);  // harmless once freed
}

// One row of the parse table, holding a URL and the field values ParseURL is expected to give for
// it.
struct ParseCase {
  const char* Url;
  const char* Protocol;
  const char* Address;
  const char* Port;
  const char* Params;
  TIPVersion Version;
};

// The rows pin these rules: Params is "/" when there is no path, brackets are stripped from an
// IPv6 host and set Id_IPv6, a fragment and a bare trailing "?" are dropped, and backslashes
// become slashes in the path but not in the query.
TEST(URLHelpers, ParseURLTable) {
  const std::vector<ParseCase> cases = {
      {"http://example.com", "http", "example.com", "", "/", TIPVersion::Id_IPv4},
      {"https://user:pw@example.com:8443/a/b/c.jpg?x=1&y=2#frag", "https", "example.com", "8443", "/a/b/c.jpg?x=1&y=2",
       TIPVersion::Id_IPv4},
      {"host:8080/x", "", "host", "8080", "/x", TIPVersion::Id_IPv4},
      {"//cdn.example.com/img.png", "", "cdn.example.com", "", "/img.png", TIPVersion::Id_IPv4},
      {"http://[::1]:8080/p?q", "http", "::1", "8080", "/p?q", TIPVersion::Id_IPv6},
      {"http://[fe80::1]/", "http", "fe80::1", "", "/", TIPVersion::Id_IPv6},
      {"http://h/dir\\file?a\\b", "http", "h", "", "/dir/file?a\\b", TIPVersion::Id_IPv4},
      {"http://h/p#only-fragment", "http", "h", "", "/p", TIPVersion::Id_IPv4},
      {"http://h/p?", "http", "h", "", "/p", TIPVersion::Id_IPv4},
      {"", "", "", "", "/", TIPVersion::Id_IPv4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    const TURLData data = ParseURL(c.Url);
    EXPECT_EQ(data.Protocol, c.Protocol);
    EXPECT_EQ(data.Address, c.Address);
    EXPECT_EQ(data.Port, c.Port);
    EXPECT_EQ(data.Params, c.Params);
    EXPECT_EQ(data.IPVersion, c.Version);
  }
  // The credentials are split at the first colon only, so "ana:s:e" gives the user "ana" and the
  // password "s:e".
  const TURLData user = ParseURL("ftp://ana:s:e@host/");
  EXPECT_EQ(user.Username, "ana");
  EXPECT_EQ(user.Password, "s:e");
  EXPECT_EQ(ParseURL("http://:pw@host/").Password, "");  // a password without a user is dropped
}

TEST(URLHelpers, AddressPortAndRelativeTables) {
  const std::vector<std::pair<const char*, const char*>> addresses = {
      {"::1", "[::1]"},
      {"0:0:0:0:0:0:0:1", "[::1]"},
      {"127.000.000.001", "127.0.0.1"},
      {"10.0.0.7", "10.0.0.7"},
      {"http://www.example.com:81/x", "www.example.com"},
      {"http://[2001:DB8::0:1]:81/x", "[2001:db8::1]"},
      {"example.com/path", "example.com"},
      {"256.1.1.1", "256.1.1.1"},  // not an address: a host name
  };
  for (const auto& [text, expected] : addresses) EXPECT_EQ(GetURLAddress(text), expected) << text;

  // The https scheme gives 443 whatever its case, an explicit numeric port wins, and a missing or
  // non-numeric port falls back to 80.
  EXPECT_EQ(GetURLPortNumber("https://secure.example.com/x"), 443);
  EXPECT_EQ(GetURLPortNumber("HTTPS://secure.example.com/x"), 443);
  EXPECT_EQ(GetURLPortNumber("host:8080/x"), 8080);
  EXPECT_EQ(GetURLPortNumber("host/x"), 80);
  EXPECT_EQ(GetURLPortNumber("http://host:nope/x"), 80);
  EXPECT_TRUE(IsHTTPSURL("HtTpS://a/"));
  EXPECT_FALSE(IsHTTPSURL("http://a/"));

  // A scheme counts as one only when the text starts with a letter and runs on through letters,
  // digits, "+", "." or "-" to a colon. A space or a leading digit therefore makes the text
  // relative, and so does the empty string.
  const std::vector<std::pair<const char*, bool>> relative = {
      {"/path", true},         {"//x/y", true},       {"http://h/", false}, {"a+b.c-d:rest", false},
      {"ht tp://h/", true},    {"", true},            {"page.html", true},  {"1http://h", true},
      {"mailto:ana@x", false}, {"../up/one", true},
  };
  for (const auto& [text, expected] : relative) EXPECT_EQ(IsRelativeURL(text), expected) << text;
}

// Encoding escapes spaces, quotes, angle brackets, control bytes and bytes above 127 as uppercase
// %XX, and keeps "%?#&/" as they are. Decoding turns "+" into a space and leaves a lone trailing
// "%" alone.
TEST(URLHelpers, EncodeAndDecode) {
  EXPECT_EQ(URLEncode("a b/\xC3\xA9"), "a%20b/%C3%A9");
  EXPECT_EQ(URLEncode("<\"x\">%?#&/"), "%3C%22x%22%3E%?#&/");
  EXPECT_EQ(URLEncode("tab\there\r\n"), "tab%09here%0D%0A");
  EXPECT_EQ(URLEncode("\xF0\x9F\x98\x80"), "%F0%9F%98%80");  // one character outside the BMP: four bytes
  EXPECT_EQ(URLDecode("a+b%20c%2Fd"), "a b c/d");
  EXPECT_EQ(URLDecode("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(URLDecode("%E9"), "\xC3\xA9");  // not UTF-8: read as Windows-1252
  EXPECT_EQ(URLDecode("100%"), "100%");
  EXPECT_EQ(URLDecode(URLEncode("caf\xC3\xA9 com leite")), "caf\xC3\xA9 com leite");
}

}  // namespace
}  // namespace sentrova::net
