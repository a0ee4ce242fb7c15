/*
 * Hands out the single process-wide decoder options record.
 */
#include "media/DecoderOptions.h"

namespace sentrova::media {

TDecoderOptions& DecoderOptions() {
  // Built on the first call; its initialisation is thread-safe.
  static TDecoderOptions options;
  return options;
}

}  // namespace sentrova::media
