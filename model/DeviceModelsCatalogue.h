#pragma once
// What the device-model catalogues (media devices, IO devices, edge analytics
// servers, and the edge plate-recognition servers of the recognition library)
// share: the ready signal and the loader thread that fills
// a catalogue, and the reader of the catalogue file.
//
// Ready signal. A catalogue is filled once, by a loader on a thread of its own,
// and then marked ready; lookups wait for that. A catalogue that no loader was
// given is ready at once (there is nothing to wait for), and a wait is bounded
// (kCatalogueReadyTimeout): a lookup that meets a loader still running after
// it answers "not found" instead of hanging its caller. After ready the
// catalogue is not changed any more and needs no lock to be read.
//
// Catalogue file (text, UTF-8, one entry a line; our own format):
//   # a comment, and blank lines, are skipped
//   media | <model> | <firmware> | lpr=<driver class> | analytics=<driver class>
//   io    | <model> | <firmware> | driver=<class> | inputs=<n> | outputs=<n> | maker=<iodm...>
//   edge  | <model> | <version>  | analytics=<driver class>
//   lpredge | <model> | <version> | lpr=<driver class>
// Fields are trimmed; the kind is matched ignoring case; a model's entries keep
// the order of their lines, models are sorted by name once loaded. Driver
// classes are named, to be resolved by the driver families that register them;
// an absent one is empty. The file is read with a size bound; lines it cannot
// use are skipped.
//
// Threads: the loader runs on its own thread (core's thread class, named after
// the catalogue); CheckReady and the lookups may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ProcessInstance.h"
#include "platform/ThreadSafety.h"

namespace sentrova::model {

// How long a lookup waits for a running loader, in milliseconds.
inline constexpr std::uint32_t kCatalogueReadyTimeout = 30000;

// The file name the start-up routines look for: in the program's folder,
// else in the folders a program adds with AddCatalogueFolder.
inline constexpr std::string_view kDeviceModelsCatalogueFileName = "DeviceModels.catalogue";
// Files larger than this are not read (the shipped catalogue is a few kB).
inline constexpr std::size_t kMaxCatalogueFileSize = 4 * 1024 * 1024;

using TCatalogueLoadProc = std::function<void()>;

class TCatalogueLoaderThread;

class TDeviceModelsCatalogue {
public:
  explicit TDeviceModelsCatalogue(std::string LoaderName);
  // Waits for a loader that still runs.
  ~TDeviceModelsCatalogue();
  TDeviceModelsCatalogue(const TDeviceModelsCatalogue&) = delete;
  TDeviceModelsCatalogue& operator=(const TDeviceModelsCatalogue&) = delete;

  // Starts the loader thread, which runs Load and then marks the catalogue
  // ready (also when Load throws: the catalogue then holds what it added). One
  // loader per catalogue; a second call, or a call once ready, does nothing.
  void ThreadedLoad(TCatalogueLoadProc Load);
  void SetReady();
  bool Ready() const { return FReady.load(); }
  // True once ready; at once when no loader was started (which makes the
  // catalogue ready); otherwise waits for the loader up to TimeoutMs.
  bool CheckReady(std::uint32_t TimeoutMs = kCatalogueReadyTimeout);
  // Waits until the loader, if any, has ended.
  void WaitForLoader();

private:
  const std::string FLoaderName;
  std::atomic<bool> FReady{false};
  platform::TMutex FLock;
  std::condition_variable FReadyChanged;
  std::unique_ptr<TCatalogueLoaderThread> FLoader GUARDED_BY(FLock);
};

// One usable line of the catalogue file: its kind ("media", "io", "edge", in
// lower case), model, firmware or version, and its key=value fields.
struct TCatalogueLine {
  std::string Kind;
  std::string Model;
  std::string Version;
  std::map<std::string, std::string> Values;  // keys in lower case

  std::string Value(std::string_view Key) const;
};

// The lines of FileName whose kind is Kind, in file order; false when the file
// cannot be read or is larger than kMaxCatalogueFileSize.
bool ReadCatalogueFile(const std::string& FileName, std::string_view Kind, std::vector<TCatalogueLine>& Lines);

// Adds a folder (with a trailing '/') where the start-up routines look for the
// catalogue file when the program's folder holds none: a program adds the
// folders it is installed with (beside its executable, its data folder).
// Before the start-up list runs, on the main thread; tests add none.
void AddCatalogueFolder(std::string Folder);
void ClearCatalogueFolders();

// The catalogue file the start-up routines load: the program folder's when it
// has one, else the first added folder's that has one, else the program
// folder's name (which does not exist: the catalogues are then empty).
std::string DefaultCatalogueFileName();

// DefaultCatalogueFileName() when that file exists, else empty: what a
// catalogue made at start-up loads.
std::string CatalogueFileToLoad();

// The process-wide slot of one catalogue, under the singleton rule (a create
// and a free routine that the start-up entry registers, core/ProcessInstance.h).
// Create makes the catalogue and starts loading CatalogueFileToLoad() on its
// loader thread; Free takes it out of the slot and frees it, which waits for
// the loader. Get answers a plain pointer, null outside the two routines:
// lookups happen between them. TManager has ThreadedLoad and LoadFromFile.
template <class TManager>
class TCatalogueSlot {
public:
  constexpr TCatalogueSlot() = default;

  TManager* Get() const { return Slot.Get().get(); }

  void Create() {
    Free();
    auto made = std::make_shared<TManager>();
    if (std::string fileName = CatalogueFileToLoad(); !fileName.empty()) {
      TManager* const target = made.get();
      target->ThreadedLoad([target, fileName = std::move(fileName)] { target->LoadFromFile(fileName); });
    }
    Slot.Exchange(std::move(made));
  }

  void Free() { Slot.Release(); }

private:
  core::TProcessInstance<TManager> Slot;
};

}  // namespace sentrova::model
