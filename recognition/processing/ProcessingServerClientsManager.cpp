/*
 * Picks which processing server gets a camera's frames: the load rule below, then one pass over
 * the list starting from the current choice.
 */
#include "recognition/processing/ProcessingServerClientsManager.h"

namespace sentrova::recognition {

// Example: Best 85 needs a Challenger below 65, so 60 replaces it and 70 does not.
bool ServerLoadPrefers(double Best, double Challenger) {
  if (Best >= 95) return Best > Challenger + 10;
  if (Best >= 80) return Best > Challenger + 20;
  return Best > Challenger + 30;
}

std::optional<std::size_t> SelectBestServer(const std::vector<TServerChoice>& Servers,
                                             std::optional<std::size_t> Current) {
  // Starting from Current means even an ineligible current server is kept unless some eligible one
  // beats its load by the margin.
  std::optional<std::size_t> best = Current;
  for (std::size_t i = 0; i < Servers.size(); ++i) {
    if (!Servers[i].Eligible) continue;
    if (!best) {
      best = i;
    } else if (ServerLoadPrefers(Servers[*best].Load, Servers[i].Load)) {
      best = i;
    }
  }
  return best;
}

}  // namespace sentrova::recognition
