#pragma once
// URL and header helpers of the drivers. Any thread.

#include <string>
#include <string_view>
#include <utility>

namespace sentrova::bridge {

// One header line of an outside request: name and value.
using THeaderPair = std::pair<std::string, std::string>;

// The host of URL, read with "https://" put in front when it names no scheme;
// URL itself when it cannot be read.
std::string GetHost(std::string_view URL);
// Puts "https://" in front of a URL that names no scheme, then rebuilds it from
// its parts (user information and fragment included); leaves it unchanged when
// it cannot be read.
void NormalizeURL(std::string& URL);
// "name:value": (name, value), neither trimmed, and true; the value is all
// that follows the first ':', its own colons included. False for text without ':'.
bool SplitHeader(std::string_view Text, THeaderPair& Pair);

}  // namespace sentrova::bridge
