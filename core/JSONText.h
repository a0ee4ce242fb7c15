#pragma once
// Reading JSON text that comes from outside the process (request bodies,
// gateway callbacks, answers of outside services and token endpoints, the
// companion's bodies). Every reader of such text goes through here, so that
// one set of bounds holds for all of them. Any thread.
//
// Nesting, values and the members of each object are counted as the text is
// read, and reading stops at the first bound passed: nothing beyond a bound is
// ever built. nlohmann's order-keeping object searches its members linearly
// on every insert, so building an object of n members through it costs n²/2
// comparisons (60,000 members, a 780 KB body: about 5 s of one core); the
// reader here appends members directly and finds a name given again through
// an index, so building costs time in proportion to the text. The member
// bound still matters to whoever reads the result: every find() on an object
// searches its members one by one.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sentrova::core {

// The deepest nesting of arrays and objects accepted in JSON from outside.
// Deeper text is refused before it is parsed: parsing, copying and writing
// such a value recurse once per level and would overflow a thread's stack.
inline constexpr int kMaxJSONDepth = 100;

// Members of one object (a name given twice counts twice). Records that
// services, clients and the companion exchange have tens of members.
inline constexpr std::size_t kMaxJSONObjectMembers = 1000;

// Values of one document that has no bound of its own: request bodies,
// gateway callbacks, the companion's requests. Every number, text, literal,
// array and object counts one; member names do not. A posted event with
// dozens of services holds a few thousand; images are one value each, however
// long. Answers of outside services have their own bound, [Requests]
// MaxAnswerValues (10000 unless set).
inline constexpr std::size_t kMaxJSONValues = 100000;

struct TJSONLimits {
  std::size_t MaxValues = kMaxJSONValues;
  std::size_t MaxMembers = kMaxJSONObjectMembers;
};

enum class TJSONTextCheck {
  Ok,
  NotJSON,         // not one JSON value (nothing, trailing text, invalid UTF-8 in a string)
  TooDeep,         // nesting deeper than kMaxJSONDepth
  TooManyValues,   // more values than TJSONLimits::MaxValues
  TooManyMembers,  // an object of more members than TJSONLimits::MaxMembers
};

// Why text was refused, for the log ("it holds a JSON object of more than
// 1000 members"); empty for Ok.
std::string JSONTextCheckText(TJSONTextCheck check, const TJSONLimits& limits);

// Reads text from outside without building it: whether it is one JSON value
// within limits and kMaxJSONDepth. Memory stays within the longest text or
// name of the text, and time linear in its length. Never throws.
TJSONTextCheck CheckJSONText(std::string_view text, const TJSONLimits& limits);

// Parses JSON text from outside, in one pass that counts as CheckJSONText
// does: a discarded value (is_discarded()) for text that CheckJSONText would
// not answer Ok; outcome, when given, receives that answer. The value equals
// what nlohmann's own parser makes of the text (a name given again keeps its
// first place and takes the last value). Time linear in the text. Never
// throws, except std::bad_alloc when memory runs out.
nlohmann::ordered_json ParseJSONText(std::string_view text, const TJSONLimits& limits = {},
                                     TJSONTextCheck* outcome = nullptr);

// For a reader that needs only a few members of a top-level object (the
// credentials of a request): reads text as CheckJSONText does and builds
// nothing but the top-level members' scalar values, handing each member to
// onMember in order, with its value when that is a scalar (a text, number,
// literal) and an empty array or object of its kind otherwise. Members are
// handed as they are read: when the answer is not Ok, forget what was handed.
// A text that is JSON but no object hands nothing and answers Ok.
using TJSONMemberReader = std::function<void(const std::string& name, const nlohmann::ordered_json& value)>;
TJSONTextCheck ReadJSONTopMembers(std::string_view text, const TJSONLimits& limits, const TJSONMemberReader& onMember);

}  // namespace sentrova::core
