/*
 * Keeps header lines in one vector in the order they came and compares names by ASCII case through
 * SameTextAscii; every look-up is a linear scan, and Find stops at the first match, so Get and
 * Contains always see the earliest line of a repeated name.
 */
#include "platform/HttpHeaders.h"

#include <algorithm>
#include <iterator>

#include "platform/AsciiText.h"

namespace sentrova::platform {

void HttpHeaders::Add(std::string name, std::string value) {
  Lines.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::Set(std::string_view name, std::string value) {
  auto first = std::find_if(Lines.begin(), Lines.end(),
                            [&](const Item& line) { return SameTextAscii(line.first, name); });
  if (first == Lines.end()) {
    Lines.emplace_back(std::string(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  // Only the lines after the first match are erased, so the kept line stays where it was: with "A:
  // 1", "B: 2", "a: 3", Set("A", "x") leaves "A: x", "B: 2".
  Lines.erase(std::remove_if(std::next(first), Lines.end(),
                             [&](const Item& line) { return SameTextAscii(line.first, name); }),
              Lines.end());
}

void HttpHeaders::Remove(std::string_view name) {
  Lines.erase(std::remove_if(Lines.begin(), Lines.end(),
                             [&](const Item& line) { return SameTextAscii(line.first, name); }),
              Lines.end());
}

void HttpHeaders::ContinueLast(std::string_view text) {
  if (Lines.empty()) return;
  std::string& value = Lines.back().second;
  value += ' ';
  value += text;
}

const std::string* HttpHeaders::Find(std::string_view name) const {
  for (const auto& line : Lines) {
    if (SameTextAscii(line.first, name)) return &line.second;
  }
  return nullptr;
}

std::string HttpHeaders::Get(std::string_view name) const {
  const std::string* value = Find(name);
  return value ? *value : std::string();
}

}  // namespace sentrova::platform
