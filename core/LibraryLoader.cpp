/*
 * Loads shared libraries with dlopen and binds their entry points. LoadLibraryFromFolder tries the
 * application folder (or an absolute path) first, and then, if allowed, lets the system search for
 * the bare file name. GetProcAddress wraps dlsym. BindLocalizationLibrary uses both to bind the
 * localization library on an all-or-nothing basis.
 */
#include "core/LibraryLoader.h"

#include "core/Config.h"
#include "core/FileSystem.h"

#include <algorithm>

#include <dlfcn.h>

namespace sentrova::core {

namespace {

// RTLD_NOW resolves every undefined symbol at load, so a library that lacks one fails here rather
// than at a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
TModuleHandle Open(const std::string& path) {
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename T>
T Resolve(TModuleHandle handle, const char* name) {
  return reinterpret_cast<T>(GetProcAddress(handle, name));
}

}  // namespace

// Backslashes become slashes first. For example, relative "plug\x.so" tries GetApplicationPath() +
// "plug/x.so", then, if the search is allowed, "x.so". An empty name answers nullptr.
TModuleHandle LoadLibraryFromFolder(std::string_view Name, bool CheckSearchPathSetting) {
  std::string name(Name);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty()) return nullptr;

  const bool absolute = name.front() == '/';
  // A name ending in '/' names no file; dlopen would take the folder.
  if (name.back() != '/') {
    if (TModuleHandle handle = Open(absolute ? name : GetApplicationPath() + name)) {
      return handle;
    }
  }

  // With CheckSearchPathSetting, the search is used only when the registry value is true; an
  // absent value counts as false.
  if (CheckSearchPathSetting &&
      !ReadRegistryBoolean(kLibrariesRegistryKey, kLoadLibrariesFromSearchPathValue, false)) {
    return nullptr;
  }
  // A bare file name (no '/') is what makes dlopen search; a relative path
  // would be taken from the current directory instead.
  const std::string searched = absolute ? name : name.substr(name.rfind('/') + 1);
  // A relative name ending in '/' leaves an empty file name here, which answers nullptr.
  return searched.empty() ? nullptr : Open(searched);
}

// Handle is cleared only when dlclose succeeds, so on failure it keeps its value.
bool UnloadLibrary(TModuleHandle& Handle) {
  if (Handle == nullptr || !FreeLibrary(Handle)) return false;
  Handle = nullptr;
  return true;
}

bool FreeLibrary(TModuleHandle Handle) {
  return Handle != nullptr && ::dlclose(Handle) == 0;
}

void* GetProcAddress(TModuleHandle Handle, const char* Name) {
  if (Handle == nullptr || Name == nullptr) return nullptr;
  return ::dlsym(Handle, Name);
}

// Library is emptied at once and set only on full success. The version must match in major and
// minor, and the release number is not compared. All eight entry points must then resolve;
// otherwise the handle is closed again.
bool BindLocalizationLibrary(TLocalizationLibrary& Library) {
  Library = TLocalizationLibrary{};
  TLocalizationLibrary bound;
  bound.Handle = LoadLibraryFromFolder(kLocalizationLibraryName, true);
  if (bound.Handle == nullptr) return false;

  bool ok = false;
  if (const auto getVersion = Resolve<TGetLibraryVersion>(bound.Handle, "GetLibraryVersion")) {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t release = 0;
    ok = getVersion(&major, &minor, &release) && major == kLocalizationMajorVersion &&
         minor == kLocalizationMinorVersion;
  }
  if (ok) {
    bound.GetLanguageCount = Resolve<TGetLanguageCount>(bound.Handle, "GetLanguageCount");
    bound.GetLanguageList = Resolve<TGetLanguageList>(bound.Handle, "GetLanguageList");
    bound.GetDefaultLanguageID = Resolve<TGetDefaultLanguageID>(bound.Handle, "GetDefaultLanguageID");
    bound.GetDefaultSystemLanguageID =
        Resolve<TGetDefaultSystemLanguageID>(bound.Handle, "GetDefaultSystemLanguageID");
    bound.GetLanguageCountryFlagSize =
        Resolve<TGetLanguageCountryFlagSize>(bound.Handle, "GetLanguageCountryFlagSize");
    bound.GetLanguageCountryFlagData =
        Resolve<TGetLanguageCountryFlagData>(bound.Handle, "GetLanguageCountryFlagData");
    bound.GetLocalizationResourceSize =
        Resolve<TGetLocalizationResourceSize>(bound.Handle, "GetLocalizationResourceSize");
    bound.GetLocalizationResourceData =
        Resolve<TGetLocalizationResourceData>(bound.Handle, "GetLocalizationResourceData");
    ok = bound.GetLanguageCount && bound.GetLanguageList && bound.GetDefaultLanguageID &&
         bound.GetDefaultSystemLanguageID && bound.GetLanguageCountryFlagSize &&
         bound.GetLanguageCountryFlagData && bound.GetLocalizationResourceSize &&
         bound.GetLocalizationResourceData;
  }
  if (!ok) {
    UnloadLibrary(bound.Handle);
    return false;
  }
  Library = bound;
  return true;
}

}  // namespace sentrova::core
