// Library loading from a temporary program folder with the fixture libraries
// built next to this test, the search-path rule, and the localisation binding.

#include "core/LibraryLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "tests/support/TempFolder.h"

namespace sentrova::core {
namespace {

namespace fs = std::filesystem;
using platform::RegistryValue;

// On every glibc system and not in the program folder: only the search path
// finds it.
constexpr const char* SystemLibrary = "libm.so.6";

// Each test gets a fresh temporary folder as the program folder and an in-memory registry store
// for its scope, and TearDown resets the program folder afterwards. Members are built in
// declaration order, so Store must stay above StoreScope, whose initializer reads it.
class LibraryLoaderTest : public ::testing::Test {
protected:
  void SetUp() override { platform::SetProgramFolder(Folder.Path.string()); }
  void TearDown() override { platform::ResetProgramFolder(); }

  // Creates any missing subfolders first. std::filesystem::copy_file with default options fails if
  // the target already exists, so each relative path can be placed only once per test.
  void Place(const char* fixture, const fs::path& relative) {
    fs::create_directories((Folder.Path / relative).parent_path());
    fs::copy_file(fixture, Folder.Path / relative);
  }

  // Writes a DWORD of 1 or 0 through the Store member. After a test reassigns Store, the setting
  // goes into the newly installed store.
  void AllowSearchPath(bool allowed) {
    Store->WriteValue(platform::RegistryHive::LocalMachine, kLibrariesRegistryKey,
                      kLoadLibrariesFromSearchPathValue, RegistryValue::FromDWord(allowed ? 1 : 0));
  }

  testing::TempFolder Folder;
  std::shared_ptr<platform::MemoryRegistryStore> Store =
      std::make_shared<platform::MemoryRegistryStore>();
  platform::ScopedRegistryStore StoreScope{Store};
};

// The program folder is the temporary one, given with a trailing separator. The file name still
// comes from the running test binary, as an absolute path.
TEST_F(LibraryLoaderTest, ProgramFileAndFolder) {
  EXPECT_EQ(GetApplicationPath(), Folder.WithSlash());
  EXPECT_EQ(fs::path(GetApplicationFileName()).filename(), "core_tests");
  EXPECT_TRUE(fs::path(GetApplicationFileName()).is_absolute());
}

// Backslash separators, forward slashes and absolute paths all resolve to the same placed fixture.
// A successful UnloadLibrary also sets the caller's handle to nullptr.
TEST_F(LibraryLoaderTest, LoadsFromTheProgramFolderItsSubfoldersAndAbsolutePaths) {
  Place(LOCALIZATION_FIXTURE_V60, "liba.so");
  Place(LOCALIZATION_FIXTURE_V60, "Codecs/Sub/libb.so");
  const std::vector<std::string> names = {
      "liba.so", "Codecs\\Sub\\libb.so", "Codecs/Sub/libb.so",
      (Folder.Path / "Codecs" / "Sub" / "libb.so").string()};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TModuleHandle handle = LoadLibraryFromFolder(name, true);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(GetProcAddress(handle, "GetLibraryVersion"), nullptr);
    EXPECT_EQ(GetProcAddress(handle, "NoSuchExport"), nullptr);
    EXPECT_TRUE(UnloadLibrary(handle));
    EXPECT_EQ(handle, nullptr);
  }
  TModuleHandle none = nullptr;
  EXPECT_FALSE(UnloadLibrary(none));
  EXPECT_EQ(LoadLibraryFromFolder("libb.so", false), nullptr);  // not in the folder itself
}

// The second argument decides whether the registry setting is consulted. Unchecked, the search
// path is always tried. Checked, only a stored 1 allows it, and a missing value counts as 0. A
// name with a folder part falls back to its bare file name on the search path, but an absolute
// path is tried only as given.
TEST_F(LibraryLoaderTest, TheSearchPathOnlyWhereAllowed) {
  struct Case {
    std::string name;
    bool checkSetting;
    std::optional<bool> setting;  // nullopt: no value (default false)
    bool loads;
  };
  const std::vector<Case> cases = {
      {SystemLibrary, false, std::nullopt, true},
      {SystemLibrary, true, std::nullopt, false},
      {SystemLibrary, true, false, false},
      {SystemLibrary, true, true, true},
      {std::string("Codecs\\") + SystemLibrary, true, std::nullopt, false},
      {std::string("Codecs\\") + SystemLibrary, true, true, true},  // searched by its file name
      {std::string("/nonexistent/") + SystemLibrary, false, std::nullopt, false},  // again as given
      {"libnothing-here.so", false, std::nullopt, false},
      {"", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.checkSetting ? " checked" : " unchecked"));
    // Each case starts from an empty store so that a setting from the previous case cannot carry
    // over. Reassigning Store also lets AllowSearchPath write into the store just installed.
    Store = std::make_shared<platform::MemoryRegistryStore>();
    platform::InstallRegistryStore(Store);
    if (c.setting) AllowSearchPath(*c.setting);
    TModuleHandle handle = LoadLibraryFromFolder(c.name, c.checkSetting);
    EXPECT_EQ(handle != nullptr, c.loads);
    if (handle) {
      EXPECT_TRUE(FreeLibrary(handle));
    }
  }
}

// Only the 6.0 fixture binds. A 6.1 library and one lacking an entry point are both refused.
TEST_F(LibraryLoaderTest, LocalizationBinding) {
  struct Case {
    const char* name;
    const char* fixture;  // nullptr: no library in the folder
    bool binds;
  };
  const std::vector<Case> cases = {
      {"absent", nullptr, false},
      {"version 6.0", LOCALIZATION_FIXTURE_V60, true},
      {"version 6.1", LOCALIZATION_FIXTURE_V61, false},
      {"an entry point missing", LOCALIZATION_FIXTURE_PARTIAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    // Each case has its own folder as the program folder, so a library copied in one case is not
    // seen by the next.
    platform::SetProgramFolder(folder.Path.string());
    const fs::path file = folder.Path / kLocalizationLibraryName;
    if (c.fixture) fs::copy_file(c.fixture, file);

    TLocalizationLibrary library;
    // Presetting a non-null value lets the test see that a failed bind writes nullptr rather than
    // leaving the field unchanged.
    library.Handle = reinterpret_cast<TModuleHandle>(1);  // cleared on failure too
    EXPECT_EQ(BindLocalizationLibrary(library), c.binds);
    if (c.binds) {
      ASSERT_NE(library.Handle, nullptr);
      EXPECT_TRUE(library.GetLanguageCount && library.GetLanguageList && library.GetDefaultLanguageID &&
                  library.GetDefaultSystemLanguageID && library.GetLanguageCountryFlagSize &&
                  library.GetLanguageCountryFlagData && library.GetLocalizationResourceSize &&
                  library.GetLocalizationResourceData);
      // The fixture library answers 42 for resource 1.
      EXPECT_EQ(library.GetLocalizationResourceSize(1), 42);
      EXPECT_TRUE(UnloadLibrary(library.Handle));
    } else {
      EXPECT_EQ(library.Handle, nullptr);
      EXPECT_EQ(library.GetLocalizationResourceSize, nullptr);
      // A refused library has been freed again.
      if (c.fixture) {
        // With RTLD_NOLOAD, dlopen returns null unless the file is already loaded, so null here
        // shows the refused library was unloaded again.
        EXPECT_EQ(::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace sentrova::core
