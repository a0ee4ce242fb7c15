#pragma once
// URL and header helpers of the drivers. Any thread.

#include <cstddef>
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
// ".." step, so that a posted service cannot pick any file of the machine;
// for a symbolic link in the file's place or on its way below the program
// folder; and for one of the program's own TLS files (its server key store,
// SSLKey, SSLCert and SSLRootCert, and the client certificate and key of
// [Requests] DatabaseClient...), found by device and inode whatever the name,
// so that a service never has the bridge present or sign with the program's
// own key; and for a file in a folder the drivers write clients' data into
// (ClientDataFolders.h: an event's image written there may be a PEM key),
// that folder found whatever the case of its name and under any other name
// of it. A file that cannot be opened passes, for its reader to report.
// what names the file in the reason ("certificate file (CertFile)").
bool ProgramFolderFile(std::string_view name, std::string_view what, std::string& path, std::string& error);

enum class TProgramFolderFileRead { Read, Refused, CannotOpen, CannotRead, TooLarge };
// The same checks, then the whole file into bytes, read from the very file
// that was checked (Refused: the reason in error; the other failures leave
// error as it was, for the caller to word). At most maxBytes.
TProgramFolderFileRead ReadProgramFolderFile(std::string_view name, std::string_view what, std::size_t maxBytes,
                                             std::string& bytes, std::string& error);

}  // namespace sentrova::bridge
