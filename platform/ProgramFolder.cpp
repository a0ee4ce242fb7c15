/*
 * Keeps the program folder: an override set by SetProgramFolder, or else the folder of the
 * executable found through /proc/self/exe. folderLock guards the override. Each change moves a
 * counter on, so callers can tell that paths they built earlier are stale.
 */
#include "platform/ProgramFolder.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace sentrova::platform {

namespace {
std::mutex folderLock;
std::string homeFolder;  // empty: the executable's folder
std::atomic<std::uint64_t> folderGeneration{0};  // moved on after each change of homeFolder

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}
}  // namespace

std::string GetProgramFile() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string GetProgramFolder() {
  {
    std::lock_guard guard(folderLock);
    if (!homeFolder.empty()) return homeFolder;
  }
  // An unreadable executable path gives an empty string, whose parent is empty too, so this
  // answers "/".
  return WithTrailingSlash(std::filesystem::path(GetProgramFile()).parent_path().string());
}

void SetProgramFolder(const std::string& folder) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(folder, error);
  if (error || !std::filesystem::is_directory(absolute, error)) {
    throw std::runtime_error("The program folder \"" + folder + "\" is not an existing directory");
  }
  std::lock_guard guard(folderLock);
  // Normalised after being made absolute: "logs/../data" taken from /srv becomes "/srv/data/".
  homeFolder = WithTrailingSlash(absolute.lexically_normal().string());
  folderGeneration.fetch_add(1);
}

void ResetProgramFolder() {
  std::lock_guard guard(folderLock);
  homeFolder.clear();
  folderGeneration.fetch_add(1);
}

std::uint64_t ProgramFolderGeneration() { return folderGeneration.load(); }

}  // namespace sentrova::platform
