#include "media/VideoPostProcessing.h"

#include "media/ImageRoutines.h"

namespace sentrova::media {

void TVideoPostProcessing::ApplyPostProcessing(TFastDIB& bitmap, TFastDIB& buffer,
                                               const TVideoPostProcessingFilters& filters) {
  const bool rotating = filters.HasRotation();
  if (filters.Contains(TVideoPostProcessingFilter::pfFrameInterlace)) Interlacing.Interlace(rotating ? buffer : bitmap);
  if (rotating) RotateFrame(bitmap, buffer, filters);
}

void TVideoPostProcessing::RotateFrame(TFastDIB& bitmap, const TFastDIB& buffer,
                                       const TVideoPostProcessingFilters& filters) {
  using enum TVideoPostProcessingFilter;
  const bool cw = filters.Contains(pfRotate90CW);
  if (cw || filters.Contains(pfRotate90CCW)) {
    // The routines turn in memory order, which runs the other way up in a
    // top-down picture: the turn a viewer asked for takes the other routine there.
    const bool topDown = buffer.TopDown();
    if (cw != topDown) {
      RotateBitmap90CW(buffer, bitmap);
    } else {
      RotateBitmap90CCW(buffer, bitmap);
    }
    if (topDown) bitmap.NegateHeight();
  } else if (filters.Contains(pfRotate180)) {
    RotateBitmap180(buffer, bitmap);
  }
}

}  // namespace sentrova::media
