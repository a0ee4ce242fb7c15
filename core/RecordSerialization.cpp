/*
 * Out-of-line helpers for the serialiser templates: character and encrypted-string conversions,
 * case-insensitive member-name matching, and the no-object error. Also class-name demangling and
 * TSerializableObject's block forms. Serialize keeps whatever SaveParams wrote before raising,
 * while Deserialize turns any exception into false.
 */
#include "core/RecordSerialization.h"

#include <cxxabi.h>

#include <cstdlib>

#include "core/FuncoesCrypt.h"
#include "core/Utf16.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"

namespace sentrova::core {

namespace detail {

// Compares each comma-separated item exactly, so case matters.
bool NameInList(std::string_view list, std::string_view name) {
  for (const std::string& item : SplitText(list, ',')) {
    if (item == name) return true;
  }
  return false;
}

std::string AnsiCharToText(char c) { return platform::Windows1252ToUtf8(std::string_view(&c, 1)); }

// Only the first Windows-1252 byte of the text is kept. For example, "é" gives 0xE9, and empty
// text gives the null character.
char TextToAnsiChar(const std::string& text) {
  const std::string ansi = platform::Utf8ToWindows1252(text);
  return ansi.empty() ? '\0' : ansi.front();
}

std::string WideCharToText(char16_t c) { return Utf16ToUtf8(std::u16string_view(&c, 1)); }

// Only the first UTF-16 unit is kept, so a character outside the Basic Multilingual Plane loads as
// its high surrogate alone.
char16_t TextToWideChar(const std::string& text) {
  const std::u16string units = Utf8ToUtf16(text);
  return units.empty() ? u'\0' : units.front();
}

std::string EncryptSafeString(const TSafeString& value) { return TSimpleConfigCrypt::EncryptValue(value.AsString()); }

TSafeString DecryptSafeString(const std::string& text) { return TSafeString(TSimpleConfigCrypt::DecryptValue(text)); }

bool SameMemberName(std::string_view a, std::string_view b) { return platform::SameTextAscii(a, b); }

void RaiseNoObject(const std::string& fieldName) {
  throw std::invalid_argument("Field " + fieldName + " holds no object");
}

}  // namespace detail

std::string UnqualifiedClassName(const std::type_info& type) {
  int status = 0;
  // The demangled buffer is allocated with malloc, hence std::free below. When demangling fails,
  // the mangled name is used as it is.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  // Drop the namespaces in front of the class's own name (template arguments
  // keep theirs).
  const std::size_t templateStart = name.find('<');
  // Searching backwards from the first '<' skips any "::" inside template arguments. For example,
  // "sentrova::core::TList<sentrova::core::TItem>" becomes "TList<sentrova::core::TItem>". With no
  // '<', templateStart is npos and the whole name is searched.
  const std::size_t lastColon = name.rfind("::", templateStart);
  if (lastColon != std::string::npos) name.erase(0, lastColon + 2);
  return name;
}

TBytes TSerializableObject::Serialize() {
  const TConfigValueKeyScope keyScope;  // one reading of the passphrase for the object's secrets
  TCommParams params;
  try {
    SaveParams(params);
  } catch (const std::exception&) {
    // What was written before the failure stays in the block.
  }
  return params.ReleaseBlock();
}

bool TSerializableObject::Deserialize(const TBytes& Data) {
  try {
    // Created inside the try, so a failure in the key scope itself also answers false.
    const TConfigValueKeyScope keyScope;
    TCommParams params;
    params.Deserialize(Data);
    // The answer is LoadParams's own, which the base class gives as false.
    return LoadParams(params);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace sentrova::core
