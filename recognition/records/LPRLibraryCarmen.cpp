#include "recognition/records/LPRLibraryCarmen.h"

#include <atomic>

#include "core/LibraryLoader.h"

namespace sentrova::recognition {

namespace {
// The engine library's handle: never loaded here, so it stays empty.
std::atomic<core::TModuleHandle> carmenLibrary{nullptr};
}  // namespace

void FreeCarmenLibrary() {
  core::TModuleHandle handle = carmenLibrary.exchange(nullptr);
  if (handle != nullptr) core::UnloadLibrary(handle);
}

}  // namespace sentrova::recognition
