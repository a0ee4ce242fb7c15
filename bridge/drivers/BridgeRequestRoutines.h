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

// The path of a file that a service definition names (a certificate, a key):
// a file of the program folder or below it, backslashes taken as separators.
// False, with the reason in error, for an empty name, an absolute path or a
// ".." step, so that a posted service cannot pick any file of the machine.
// what names the file in the reason ("certificate file (CertFile)").
bool ProgramFolderFile(std::string_view name, std::string_view what, std::string& path, std::string& error);

}  // namespace sentrova::bridge
