#include "core/JSONText.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sentrova::core {

namespace {

using TJSON = nlohmann::ordered_json;

// The bounds, counted as the text is read: nesting, values, and the members
// of each open object. Each step answers false (which stops the parser) as
// soon as a bound is passed, with Outcome saying which.
class TBoundsCounter {
public:
  explicit TBoundsCounter(const TJSONLimits& limits) : Limits(limits) { Members.reserve(16); }

  TJSONTextCheck Outcome = TJSONTextCheck::Ok;

protected:
  bool CountValue() {
    if (++Values <= Limits.MaxValues) return true;
    Outcome = TJSONTextCheck::TooManyValues;
    return false;
  }
  bool OpenContainer() {
    if (++Depth > kMaxJSONDepth) {
      Outcome = TJSONTextCheck::TooDeep;
      return false;
    }
    if (!CountValue()) return false;
    Members.push_back(0);  // arrays have none: one entry per level all the same
    return true;
  }
  bool CountMember() {
    if (++Members.back() <= Limits.MaxMembers) return true;
    Outcome = TJSONTextCheck::TooManyMembers;
    return false;
  }
  void CloseContainer() {
    Members.pop_back();
    --Depth;
  }
  void Refuse() { Outcome = TJSONTextCheck::NotJSON; }

  int Depth = 0;  // open arrays and objects

private:
  const TJSONLimits Limits;
  std::size_t Values = 0;
  std::vector<std::size_t> Members;  // per open array or object, the members of objects so far
};

// Reads without building; with a member reader it also hands on the members
// of a top-level object.
class TCountingReader final : public nlohmann::json_sax<TJSON>, public TBoundsCounter {
public:
  TCountingReader(const TJSONLimits& limits, const TJSONMemberReader* onMember)
      : TBoundsCounter(limits), OnMember(onMember) {}

  bool null() override { return Scalar([] { return TJSON(nullptr); }); }
  bool boolean(bool value) override { return Scalar([value] { return TJSON(value); }); }
  bool number_integer(number_integer_t value) override { return Scalar([value] { return TJSON(value); }); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar([value] { return TJSON(value); }); }
  bool number_float(number_float_t value, const string_t&) override {
    return Scalar([value] { return TJSON(value); });
  }
  bool string(string_t& value) override { return Scalar([&value] { return TJSON(value); }); }
  bool binary(binary_t&) override { return CountValue(); }
  bool start_object(std::size_t) override {
    if (TopLevelMember()) (*OnMember)(Name, TJSON::object());
    const bool topLevel = Depth == 0;
    if (!OpenContainer()) return false;
    if (topLevel) InObject = true;
    return true;
  }
  bool key(string_t& name) override {
    if (!CountMember()) return false;
    if (OnMember && Depth == 1) Name = name;
    return true;
  }
  bool end_object() override {
    CloseContainer();
    return true;
  }
  bool start_array(std::size_t) override {
    if (TopLevelMember()) (*OnMember)(Name, TJSON::array());
    return OpenContainer();  // a top-level array leaves InObject false
  }
  bool end_array() override {
    CloseContainer();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    Refuse();
    return false;
  }

private:
  // A value read right now is a member of the top-level object.
  bool TopLevelMember() const { return OnMember && Depth == 1 && InObject; }

  // The value is made only when it is handed on.
  template <class TMake>
  bool Scalar(const TMake& make) {
    if (!CountValue()) return false;
    if (TopLevelMember()) (*OnMember)(Name, make());
    return true;
  }

  const TJSONMemberReader* const OnMember;
  bool InObject = false;  // the top-level value is an object
  std::string Name;       // the top-level member being read (with a member reader only)
};

// Builds the value while it counts, so that text beyond a bound is never
// built further than the bound. Members are appended to their object's
// storage directly instead of through the object's own insert, which searches
// every member: a name already present (which a parsed object keeps in its
// first place, with the later value) is found through an index once an
// object has more than a few members. Building costs time in proportion to
// the text.
class TBuilder final : public nlohmann::json_sax<TJSON>, public TBoundsCounter {
public:
  explicit TBuilder(const TJSONLimits& limits) : TBoundsCounter(limits) {}

  TJSON Root;

  bool null() override { return Value(TJSON(nullptr)); }
  bool boolean(bool value) override { return Value(TJSON(value)); }
  bool number_integer(number_integer_t value) override { return Value(TJSON(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Value(TJSON(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Value(TJSON(value)); }
  bool string(string_t& value) override { return Value(TJSON(std::move(value))); }
  bool binary(binary_t&) override {
    Refuse();  // JSON text holds none
    return false;
  }
  bool start_object(std::size_t) override { return Container(TJSON::object()); }
  bool key(string_t& name) override {
    if (!CountMember()) return false;
    PendingKey = std::move(name);
    return true;
  }
  bool end_object() override {
    Open.pop_back();
    CloseContainer();
    return true;
  }
  bool start_array(std::size_t) override { return Container(TJSON::array()); }
  bool end_array() override {
    Open.pop_back();
    CloseContainer();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    Refuse();
    return false;
  }

private:
  // Objects of up to this many members are searched for a name given again;
  // larger ones get an index.
  static constexpr std::size_t kSearchedMembers = 16;

  struct TOpen {
    TJSON* Value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> Index;  // name -> place, for large objects
  };

  bool Container(TJSON empty) {
    if (!OpenContainer()) return false;
    TJSON* added = Add(std::move(empty));
    Open.push_back({added, nullptr});
    return true;
  }

  bool Value(TJSON value) {
    if (!CountValue()) return false;
    Add(std::move(value));
    return true;
  }

  // Places value in the innermost open array or object (under PendingKey),
  // or as the root; answers where it now lives. The innermost container's
  // parents are not changed while it is open, so pointers to them hold.
  TJSON* Add(TJSON value) {
    if (Open.empty()) {
      Root = std::move(value);
      return &Root;
    }
    TOpen& parent = Open.back();
    if (parent.Value->is_array()) {
      auto& elements = parent.Value->get_ref<TJSON::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    auto& object = parent.Value->get_ref<TJSON::object_t&>();
    auto& members = static_cast<TJSON::object_t::Container&>(object);
    if (const auto place = Find(parent, members)) {
      members[*place].second = std::move(value);
      return &members[*place].second;
    }
    members.emplace_back(PendingKey, std::move(value));
    if (parent.Index) parent.Index->emplace(std::move(PendingKey), members.size() - 1);
    return &members.back().second;
  }

  // The place of PendingKey among an object's members, if it is there.
  std::optional<std::size_t> Find(TOpen& parent, const TJSON::object_t::Container& members) {
    if (!parent.Index && members.size() < kSearchedMembers) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == PendingKey) return i;
      }
      return std::nullopt;
    }
    if (!parent.Index) {
      parent.Index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < members.size(); ++i) parent.Index->emplace(members[i].first, i);
    }
    const auto found = parent.Index->find(PendingKey);
    if (found == parent.Index->end()) return std::nullopt;
    return found->second;
  }

  std::vector<TOpen> Open;
  std::string PendingKey;
};

TJSONTextCheck Read(std::string_view text, const TJSONLimits& limits, const TJSONMemberReader* onMember) {
  TCountingReader reader(limits, onMember);
  try {
    const bool complete = TJSON::sax_parse(text, &reader);
    if (!complete && reader.Outcome == TJSONTextCheck::Ok) return TJSONTextCheck::NotJSON;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return TJSONTextCheck::NotJSON;  // the reader asks for no exceptions; a fault of the parser lands here
  }
  return reader.Outcome;
}

}  // namespace

std::string JSONTextCheckText(TJSONTextCheck check, const TJSONLimits& limits) {
  switch (check) {
    case TJSONTextCheck::Ok: return {};
    case TJSONTextCheck::NotJSON: return "it is not JSON";
    case TJSONTextCheck::TooDeep: return "it nests deeper than " + std::to_string(kMaxJSONDepth) + " levels";
    case TJSONTextCheck::TooManyValues: return "it holds more than " + std::to_string(limits.MaxValues) + " JSON values";
    case TJSONTextCheck::TooManyMembers:
      return "it holds a JSON object of more than " + std::to_string(limits.MaxMembers) + " members";
  }
  return {};
}

TJSONTextCheck CheckJSONText(std::string_view text, const TJSONLimits& limits) {
  return Read(text, limits, nullptr);
}

TJSON ParseJSONText(std::string_view text, const TJSONLimits& limits, TJSONTextCheck* outcome) {
  TJSONTextCheck check = TJSONTextCheck::Ok;
  TJSON value(TJSON::value_t::discarded);
  {
    TBuilder builder(limits);
    try {
      const bool complete = TJSON::sax_parse(text, &builder);
      check = !complete && builder.Outcome == TJSONTextCheck::Ok ? TJSONTextCheck::NotJSON : builder.Outcome;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      check = TJSONTextCheck::NotJSON;  // as in Read
    }
    if (check == TJSONTextCheck::Ok) value = std::move(builder.Root);
  }
  if (outcome) *outcome = check;
  return value;
}

TJSONTextCheck ReadJSONTopMembers(std::string_view text, const TJSONLimits& limits, const TJSONMemberReader& onMember) {
  return Read(text, limits, &onMember);
}

}  // namespace sentrova::core
