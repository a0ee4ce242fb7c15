// The lists of connections waiting for a request head (see HttpServerWaiters.h).
//
// A connection joins at the end of its loop's list, so each list is in the
// order of its Since. The accept path reads the first of every list and
// takes the oldest of them; a list that changed meanwhile gives its new
// first, which is then a little younger than the oldest: close enough, and
// no lock is ever held while another is taken.

#include "platform/HttpServerWaiters.h"

namespace sentrova::platform::http_server {

HeadWaiters::HeadWaiters(std::size_t loops) {
  Lists.reserve(loops);
  for (std::size_t loop = 0; loop < loops; ++loop) Lists.push_back(std::make_unique<List>());
}

void HeadWaiters::Join(std::size_t loop, HeadWaiter& waiter) {
  List& list = *Lists[loop];
  const auto now = std::chrono::steady_clock::now();
  TMutexLock lock(list.Mutex);
  if (waiter.Listed || waiter.Chosen) return;
  waiter.Since = now;
  waiter.Previous = list.Last;
  waiter.Next = nullptr;
  (list.Last ? list.Last->Next : list.First) = &waiter;
  list.Last = &waiter;
  waiter.Listed = true;
}

bool HeadWaiters::Leave(std::size_t loop, HeadWaiter& waiter) {
  List& list = *Lists[loop];
  TMutexLock lock(list.Mutex);
  if (waiter.Listed) {
    (waiter.Previous ? waiter.Previous->Next : list.First) = waiter.Next;
    (waiter.Next ? waiter.Next->Previous : list.Last) = waiter.Previous;
    waiter.Previous = waiter.Next = nullptr;
    waiter.Listed = false;
  }
  return waiter.Chosen;
}

bool HeadWaiters::Any() {
  for (auto& list : Lists) {
    TMutexLock lock(list->Mutex);
    if (list->First) return true;
  }
  return false;
}

std::optional<ChosenWaiter> HeadWaiters::ChooseOldest() {
  // A list found empty at the second look was emptied meanwhile: look again,
  // a few times at most (the accept path then waits as it does without room).
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::optional<std::size_t> oldest;
    std::chrono::steady_clock::time_point since{};
    for (std::size_t loop = 0; loop < Lists.size(); ++loop) {
      List& list = *Lists[loop];
      TMutexLock lock(list.Mutex);
      if (list.First && (!oldest || list.First->Since < since)) {
        oldest = loop;
        since = list.First->Since;
      }
    }
    if (!oldest) return std::nullopt;
    List& list = *Lists[*oldest];
    TMutexLock lock(list.Mutex);
    HeadWaiter* chosen = list.First;
    if (!chosen) continue;
    list.First = chosen->Next;
    (list.First ? list.First->Previous : list.Last) = nullptr;
    chosen->Previous = chosen->Next = nullptr;
    chosen->Listed = false;
    chosen->Chosen = true;
    return ChosenWaiter{*oldest, chosen->Connection};
  }
  return std::nullopt;
}

}  // namespace sentrova::platform::http_server
