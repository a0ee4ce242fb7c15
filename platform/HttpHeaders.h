#pragma once
// The header lines of an HTTP request or answer, shared by the server and the
// client layer.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sentrova::platform {

// Header lines in the order they were added; names are looked up without
// regard to ASCII case. Not thread-safe; each request and response has its own.
class HttpHeaders {
public:
  using Item = std::pair<std::string, std::string>;

  // Appends a line, even when one with that name exists.
  void Add(std::string name, std::string value);
  // Replaces the value of the first line with that name and removes the
  // others, or appends a line when there is none.
  void Set(std::string_view name, std::string value);
  // Removes every line with that name.
  void Remove(std::string_view name);
  // Appends a blank and text to the last line's value (an obsolete folded
  // continuation of it); nothing when there is no line.
  void ContinueLast(std::string_view text);
  // The value of the first line with that name, or nullptr.
  const std::string* Find(std::string_view name) const;
  // The value of the first line with that name, or empty.
  std::string Get(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }

  const std::vector<Item>& Items() const { return Lines; }
  bool Empty() const { return Lines.empty(); }

private:
  std::vector<Item> Lines;
};

}  // namespace sentrova::platform
