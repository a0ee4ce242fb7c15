#include "platform/ThreadName.h"

#include <pthread.h>
#include <unistd.h>

namespace sentrova::platform {

namespace {
thread_local std::string currentThreadName;
constexpr std::size_t kernelNameLimit = 15;  // TASK_COMM_LEN less the terminating zero
}  // namespace

std::string KernelThreadName(std::string_view name) {
  if (name.size() <= kernelNameLimit) return std::string(name);
  std::size_t cut = kernelNameLimit;
  // Step back over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void SetCurrentThreadName(std::string_view name) {
  // Handlers name the thread they run on for every request; only a change
  // costs a system call.
  if (!currentThreadName.empty() && currentThreadName == name) return;
  currentThreadName.assign(name);
  // The main thread's kernel name is the process's name: it stays the program's.
  if (gettid() == getpid()) return;
  pthread_setname_np(pthread_self(), KernelThreadName(name).c_str());
}

const std::string& GetCurrentThreadName() { return currentThreadName; }

}  // namespace sentrova::platform
