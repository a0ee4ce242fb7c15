#pragma once
// What a thread that waits in poll(2) on descriptors other threads watch and
// change needs: the eventfd that wakes it, and the two steps of a round over
// a list of one-shot watches (the armed ones to poll, then the ready ones,
// disarmed). A thread's message queue and net's scheduler both wait so.
//
// A watch type has Fd, Events, Armed and Ended; its owner's lock guards the
// list and the two flags, and is held around both steps (not around poll).

#include <poll.h>

#include <memory>
#include <vector>

namespace sentrova::platform {

class PollWake {
public:
  PollWake() = default;
  ~PollWake();
  PollWake(const PollWake&) = delete;
  PollWake& operator=(const PollWake&) = delete;

  // Makes the eventfd on first use (the owner's lock held); false when the
  // system gives none.
  bool Open();
  // -1 until opened.
  int Fd() const { return FFd; }
  // Wakes the thread in poll on fd; nothing for -1. Any thread, with the
  // owner's lock or not: the descriptor lives as long as its PollWake.
  static void Signal(int fd);
  void Wake() const { Signal(FFd); }

private:
  int FFd = -1;
};

// The wake-up's pollfd first, then the armed watches' (the watches in polled,
// in the same order).
template <class Watch>
void GatherArmedWatches(const PollWake& wake, const std::vector<std::shared_ptr<Watch>>& watches,
                        std::vector<std::shared_ptr<Watch>>& polled, std::vector<pollfd>& fds) {
  fds.push_back({wake.Fd(), POLLIN, 0});
  for (const auto& watch : watches) {
    if (!watch->Armed) continue;
    polled.push_back(watch);
    fds.push_back({watch->Fd, watch->Events, 0});
  }
}

// After poll answered count over the gathered fds: empties the wake-up, and
// each polled watch that is ready and still armed and not ended is disarmed
// and handed to take(watch, revents).
void DrainPollWake(const PollWake& wake, const std::vector<pollfd>& fds, int count);
template <class Watch, class Take>
void TakeReadyWatches(const PollWake& wake, const std::vector<std::shared_ptr<Watch>>& polled,
                      const std::vector<pollfd>& fds, int count, Take take) {
  if (count <= 0) return;
  DrainPollWake(wake, fds, count);
  for (std::size_t i = 1; i < fds.size(); ++i) {
    Watch& watch = *polled[i - 1];
    if (fds[i].revents == 0 || !watch.Armed || watch.Ended) continue;
    watch.Armed = false;
    take(polled[i - 1], fds[i].revents);
  }
}

}  // namespace sentrova::platform
