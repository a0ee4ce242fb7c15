#pragma once
// Small routines the bridge's server, log and drivers share: comma lists, the
// flattening of an outside service's JSON answer into one level and its
// key-value array, coordinate text, and the shared format settings. Any thread
// may call these.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/FormatSettings.h"
#include "platform/HttpPeerKey.h"

namespace sentrova::bridge {

using TJSONValue = nlohmann::ordered_json;

// A flat JSON object that may hold the same name more than once, in the order
// the members were met.
using TJSONMemberList = std::vector<std::pair<std::string, TJSONValue>>;

// Items of a delimited list, counted on the trimmed text: 0 for an empty text,
// else the number of delimiters, plus one unless the text ends with one.
int CountItems(std::string_view text, char delimiter = ',');
// The items themselves, each trimmed; empty stretches between delimiters are kept.
int SplitItems(std::string_view text, std::vector<std::string>& items, char delimiter = ',');
// Whether the trimmed text equals one of the trimmed items, ignoring ASCII case.
bool ItemInList(const std::vector<std::string>& items, std::string_view text);
// Splits at the first separator into trimmed key and value; false when absent.
bool SplitKeyValue(std::string_view text, char separator, std::string& key, std::string& value);

// Longest joined name flattening may make. Real answers join a few names of
// tens of bytes; an answer of 100 KB nesting long names could otherwise join
// them into every one of thousands of leaves (gigabytes).
inline constexpr std::size_t kMaxFlattenedKeyBytes = 4096;

// What flattening may make of one value: each joined name at most MaxKeyBytes,
// and names and leaf texts together at most MaxBytes.
struct TFlattenLimits {
  std::size_t MaxKeyBytes = kMaxFlattenedKeyBytes;
  std::size_t MaxBytes = 8u * 1024u * 1024u;
};

// Flattens value into one level (see the .cpp for the rules): nested names are
// joined without separator, array elements are named by their 1-based position.
// Nothing when the result would pass limits; refusal, when given, then says
// which bound ("a flattened name is longer than 4096 bytes"). Memory stays
// within the limits' bytes plus what the result holds.
std::optional<TJSONMemberList> FlattenJSON(const TJSONValue& value, const TFlattenLimits& limits = {},
                                           std::string* refusal = nullptr);

// One {"Key": name, "Value": value} object per member, in order, keeping only
// the members named in filter (comma-separated, ignoring case) when it names any.
// A null object gives an empty array. An object that is not a JSON object gives
// an empty array too.
TJSONValue JSONToKeyValueArray(const TJSONMemberList* members, std::string_view filter);
TJSONValue JSONToKeyValueArray(const TJSONValue* object, std::string_view filter);

// Compact JSON text of value; invalid UTF-8 from a peer is replaced rather
// than failing the whole text.
std::string CompactJSONText(const TJSONValue& value);

// CompactJSONText(JSONToKeyValueArray(&members, filter)), written straight
// from the members without building the array first.
std::string KeyValueArrayText(const TJSONMemberList& members, std::string_view filter);

// The compact JSON text of a string value (what CompactJSONText writes for it).
std::string QuotedJSONText(std::string_view text);

// Six decimals with '.' as separator, from the value of the 32-bit float.
std::string CoordinateToText(float value);
// The value rounded to 9 significant digits, then to 6 decimals.
double RoundCoordinate(float value);

// The shared format settings used for the log's time text. Empty until
// InitFormatSettings runs (a start-up routine the programs register), so that
// the time text then loses its separators as it would without them.
core::TFormatSettings PlatewiseFormatSettings();
void InitFormatSettings();
void ReleaseFormatSettings();

// The key by which a client's address counts where a share is counted, as
// the server layer weighs a sender (platform::HttpPeerKey: an IPv4 address
// whole, an IPv6 one by its /64); the key of no address (all zero) for a
// text that is no IP address.
platform::HttpPeerKey ClientAddressKey(std::string_view address);
// The sender that key names, as an operator writes it in a rule: an IPv4
// address (an IPv4-mapped one too) as such, an IPv6 one as its /64
// ("2001:db8:1:2::/64"), so that every address one key counts reads the
// same; a text that is no IP address as it is.
std::string ClientSenderName(std::string_view address);

// Registers this unit's start-up routine with the process-wide registry.
void RegisterPlatewiseServerUtilsRoutines();

}  // namespace sentrova::bridge
