#pragma once
// Loading the system's outside libraries.
//
// Libraries are loaded with dlopen by absolute path from the program folder
// (platform/ProgramFolder.h, which honours --home), so what gets loaded never
// depends on the current directory; the current directory is never changed,
// which makes every routine here safe to call from any thread. The platform's
// "DLL search directory" has no counterpart: a library that needs companions
// of its own folder finds them through its RUNPATH ($ORIGIN).
//
// A handle belongs to the caller, which frees it with UnloadLibrary or
// FreeLibrary.

#include <cstdint>
#include <string>
#include <string_view>

namespace sentrova::core {

// A loaded library; nullptr is the platform's 0, "not loaded".
using TModuleHandle = void*;

// The registry setting that lets a failed load from the program folder go on
// to the system's search path.
inline constexpr std::string_view kLibrariesRegistryKey = "Software\\Sentrova\\Global\\Libraries";
inline constexpr std::string_view kLoadLibrariesFromSearchPathValue = "LoadLibrariesFromSearchPath";

// Loads a library. Name is a path whose '\' are taken as '/':
// - an absolute name ("/opt/x/liba.so") is loaded as it is;
// - otherwise it is taken below the program folder: "liba.so" from the folder
//   itself, "Codecs\liba.so" from its subfolder Codecs (GetApplicationPath,
//   core/FileSystem.h).
// When that fails, the library is looked for on the system's search path
// (LD_LIBRARY_PATH, the loader's cache, the default folders) — when
// CheckSearchPathSetting is false, or when it is true and the registry value
// LoadLibrariesFromSearchPath under kLibrariesRegistryKey is true (default
// false). That second try uses the file name part of a relative Name (dlopen
// would take a relative path from the current directory, which is no search),
// and an absolute Name again as it is.
// Returns nullptr when no try loaded the library. Symbols are bound at load
// (RTLD_NOW), so a library with unresolved symbols fails here, not at a call.
TModuleHandle LoadLibraryFromFolder(std::string_view Name, bool CheckSearchPathSetting);

// Frees the library; on success sets Handle to nullptr. False for nullptr.
bool UnloadLibrary(TModuleHandle& Handle);

// Frees the library and returns the system's answer (true on success).
bool FreeLibrary(TModuleHandle Handle);

// The address of an exported symbol, nullptr when there is none.
void* GetProcAddress(TModuleHandle Handle, const char* Name);

// ---------------------------------------------------------------------------
// The localisation library of the product family.
//
// On this system the library the platform calls "QVX32Localization.dll" is the
// file kLocalizationLibraryName, looked for in the program folder (and on the
// search path only where LoadLibrariesFromSearchPath allows). It exports C
// functions; texts are NUL-terminated UTF-16, Boolean results are one byte.
inline constexpr const char* kLocalizationLibraryName = "libQVX32Localization.so";

// The version the binding accepts: 6.0, any release.
inline constexpr std::int32_t kLocalizationMajorVersion = 6;
inline constexpr std::int32_t kLocalizationMinorVersion = 0;

extern "C" {
using TGetLibraryVersion = bool (*)(std::int32_t* Major, std::int32_t* Minor, std::int32_t* Release);
using TGetLanguageCount = std::int32_t (*)();
// Fills an array of GetLanguageCount language records; their layout belongs to
// the localisation unit that reads them.
using TGetLanguageList = bool (*)(void* Languages);
using TGetDefaultLanguageID = const char16_t* (*)();
using TGetDefaultSystemLanguageID = const char16_t* (*)();
using TGetLanguageCountryFlagSize = std::int32_t (*)(const char16_t* LanguageID);
using TGetLanguageCountryFlagData = void (*)(const char16_t* LanguageID, void* Buffer);
using TGetLocalizationResourceSize = std::int32_t (*)(std::int32_t ResourceID);
using TGetLocalizationResourceData = bool (*)(std::int32_t ResourceID, void* Buffer);
}

// A bound localisation library. Plain data: the caller that bound it frees
// Handle (UnloadLibrary) when done, after which the entry points are dead.
struct TLocalizationLibrary {
  TModuleHandle Handle = nullptr;
  TGetLanguageCount GetLanguageCount = nullptr;
  TGetLanguageList GetLanguageList = nullptr;
  TGetDefaultLanguageID GetDefaultLanguageID = nullptr;
  TGetDefaultSystemLanguageID GetDefaultSystemLanguageID = nullptr;
  TGetLanguageCountryFlagSize GetLanguageCountryFlagSize = nullptr;
  TGetLanguageCountryFlagData GetLanguageCountryFlagData = nullptr;
  TGetLocalizationResourceSize GetLocalizationResourceSize = nullptr;
  TGetLocalizationResourceData GetLocalizationResourceData = nullptr;
};

// Loads the localisation library (LoadLibraryFromFolder(kLocalizationLibraryName,
// true)), checks that GetLibraryVersion exists and answers true with version
// 6.0, and resolves the eight entry points. On any failure (the library absent,
// another version, a missing entry point) the library is freed again and false
// is returned with Library cleared; on success Library holds the handle and all
// eight entry points.
bool BindLocalizationLibrary(TLocalizationLibrary& Library);

}  // namespace sentrova::core
