#pragma once
// Weaves a picture that holds its first field in the top half and its second
// field in the bottom half into one interlaced picture: rows 0, Half, 1,
// Half + 1, ... (in memory order). The buffer lives on between frames and is
// resized only when the frame's size or depth changes.
//
// Belongs to one decoder, used by one thread at a time.

#include "media/FastDIB.h"

namespace sentrova::media {

class TFrameInterlacing {
public:
  void Interlace(TFastDIB& bitmap);

  TFastDIB Buffer;
};

}  // namespace sentrova::media
