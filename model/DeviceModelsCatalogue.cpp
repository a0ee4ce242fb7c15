/*
 * Implements the catalogue ready signal and the catalogue-file reader. ThreadedLoad creates the
 * loader thread under FLock, and its Execute runs the load procedure and then calls SetReady,
 * which sets FReady under the same lock and wakes every CheckReady waiter. WaitForLoader, which
 * the destructor also runs, takes the thread out of FLoader under the lock and joins it outside.
 * ReadCatalogueFile turns the file into the lines of one kind, and DefaultCatalogueFileName
 * searches the folder list, under its own mutex, after the program folder.
 */
#include "model/DeviceModelsCatalogue.h"

#include <chrono>
#include <exception>

#include "core/FileSystem.h"
#include "core/StringHelpers.h"
#include "core/Threads.h"
#include "platform/AsciiText.h"

namespace sentrova::model {

// Runs one catalogue's loading procedure, then marks the catalogue ready.
class TCatalogueLoaderThread final : public core::TSimpleThread {
public:
  TCatalogueLoaderThread(std::string_view name, TCatalogueLoadProc load, TDeviceModelsCatalogue& catalogue)
      : core::TSimpleThread(true, name), FLoad(std::move(load)), FCatalogue(catalogue) {}
  ~TCatalogueLoaderThread() override { TerminateAndWait(); }

protected:
  void Execute() override {
    try {
      FLoad();
    } catch (...) {
      // A loader that fails leaves what it added; lookups must not wait for ever.
    }
    // Reached whether FLoad returned or threw, so a CheckReady waiter is always woken once the
    // loader ends.
    FCatalogue.SetReady();
  }

private:
  TCatalogueLoadProc FLoad;
  TDeviceModelsCatalogue& FCatalogue;
};

TDeviceModelsCatalogue::TDeviceModelsCatalogue(std::string LoaderName) : FLoaderName(std::move(LoaderName)) {}

TDeviceModelsCatalogue::~TDeviceModelsCatalogue() { WaitForLoader(); }

void TDeviceModelsCatalogue::ThreadedLoad(TCatalogueLoadProc Load) {
  platform::TMutexLock guard(FLock);
  // A loader already made, or a catalogue already ready, drops this Load; FLoader is emptied only
  // by WaitForLoader, which leaves the catalogue ready.
  if (FLoader || FReady.load()) return;
  FLoader = std::make_unique<TCatalogueLoaderThread>(FLoaderName, std::move(Load), *this);
  FLoader->Start();
}

void TDeviceModelsCatalogue::SetReady() {
  {
    platform::TMutexLock guard(FLock);
    // Stored under FLock although atomic: a CheckReady that tested the predicate under the lock
    // cannot miss this store and its notify between its test and its wait.
    FReady.store(true);
  }
  FReadyChanged.notify_all();
}

bool TDeviceModelsCatalogue::CheckReady(std::uint32_t TimeoutMs) {
  // The shown code never stores false, so once true this lock-free test stays true.
  if (FReady.load()) return true;
  platform::TUniqueLock guard(FLock);
  if (!FLoader) {
    // Nothing will fill it: a catalogue without a loader is ready as it is.
    FReady.store(true);
    return true;
  }
  // The predicate is checked again after every wakeup. On a timeout FReady is read again, so for
  // example 30000 ms with the loader still running gives false.
  FReadyChanged.wait_for(guard.Native(), std::chrono::milliseconds(TimeoutMs), [this] { return FReady.load(); });
  return FReady.load();
}

void TDeviceModelsCatalogue::WaitForLoader() {
  std::unique_ptr<TCatalogueLoaderThread> loader;
  {
    platform::TMutexLock guard(FLock);
    // Emptying FLoader means a second WaitForLoader, or the destructor after one, has nothing to
    // join.
    if (FLoader) loader.swap(FLoader);
  }
  // Joined outside the lock: the loader's last step takes it to set ready.
  if (loader) loader->WaitFor();
  // The loader is gone; keep the catalogue from counting as one without loader.
  if (loader) SetReady();
}

std::string TCatalogueLine::Value(std::string_view Key) const {
  // Keys were lowered when the line was read, so the lookup lowers Key too; an absent key answers
  // an empty string.
  const auto found = Values.find(platform::ToLowerAscii(Key));
  return found == Values.end() ? std::string() : found->second;
}

bool ReadCatalogueFile(const std::string& FileName, std::string_view Kind, std::vector<TCatalogueLine>& Lines) {
  Lines.clear();
  const std::unique_ptr<core::TOBXFileHandle> file = core::OpenFileHandle(FileName, core::fmReadShared);
  if (!file) return false;
  const std::int64_t size = file->GetSize();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxCatalogueFileSize) return false;
  std::string text(static_cast<std::size_t>(size), '\0');
  // The int32 cast holds because size is at most kMaxCatalogueFileSize. A short read fails, and
  // Lines stays empty from the clear above.
  if (size > 0 && file->Read(text.data(), static_cast<std::int32_t>(size), false) != size) return false;

  const std::string kind = platform::ToLowerAscii(Kind);
  std::size_t start = 0;
  // The '<=' also handles the text after the last newline. For "a\nb": "a" gives start 2, then "b"
  // ends at size 3 and start 4 stops the loop; for an empty file, one empty line is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = platform::TrimBlanksCopy(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const core::TStringArray fields = core::SplitText(line, '|');
    if (fields.size() < 3 || platform::ToLowerAscii(fields[0]) != kind || fields[1].empty()) continue;
    TCatalogueLine entry{kind, fields[1], fields[2], {}};
    for (std::size_t i = 3; i < fields.size(); ++i) {
      const std::size_t equals = fields[i].find('=');
      // A field without '=' is dropped. For a repeated key the later field wins; "lpr = X" gives
      // key "lpr", value "X".
      if (equals == std::string::npos) continue;
      entry.Values[platform::ToLowerAscii(platform::TrimBlanksCopy(std::string_view(fields[i]).substr(0, equals)))] =
          platform::TrimBlanksCopy(std::string_view(fields[i]).substr(equals + 1));
    }
    Lines.push_back(std::move(entry));
  }
  return true;
}

namespace {
platform::TMutex catalogueFoldersLock;
std::vector<std::string> catalogueFolders GUARDED_BY(catalogueFoldersLock);
}  // namespace

void AddCatalogueFolder(std::string Folder) {
  platform::TMutexLock guard(catalogueFoldersLock);
  catalogueFolders.push_back(std::move(Folder));
}

void ClearCatalogueFolders() {
  platform::TMutexLock guard(catalogueFoldersLock);
  catalogueFolders.clear();
}

std::string DefaultCatalogueFileName() {
  const std::string own = core::GetApplicationPath() + std::string(kDeviceModelsCatalogueFileName);
  if (core::FileExistsOnDisk(own)) return own;
  std::vector<std::string> folders;
  {
    platform::TMutexLock guard(catalogueFoldersLock);
    // Copied under the lock so that the disk probes below run without holding it.
    folders = catalogueFolders;
  }
  for (const std::string& folder : folders) {
    std::string candidate = folder + std::string(kDeviceModelsCatalogueFileName);
    if (core::FileExistsOnDisk(candidate)) return candidate;
  }
  // Returned even when missing; CatalogueFileToLoad tells that case apart by testing the file
  // again.
  return own;
}

std::string CatalogueFileToLoad() {
  std::string fileName = DefaultCatalogueFileName();
  // An empty name makes TCatalogueSlot::Create skip starting a loader, so the catalogue becomes
  // ready, and empty, at its first CheckReady.
  return core::FileExistsOnDisk(fileName) ? fileName : std::string();
}

}  // namespace sentrova::model
