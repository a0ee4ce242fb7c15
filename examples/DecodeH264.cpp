// decode-h264 FILE.264 [FOLDER]
//
// Decodes a raw H.264 stream (Annex B: NAL units behind start codes, as
// `ffmpeg ... -c:v libx264 -f h264 FILE.264` writes it) into 24-bit pictures
// with the media library, prints one line per picture and, when FOLDER is
// given, writes each picture there as picture-NNNN.bmp.
//
// What a program of its own does around the libraries (README.md, "Using the
// libraries"): it registers the start-up entries of the libraries it links,
// lowest layer first (media sits on core), runs the start-up list once, works,
// and runs the shutdown list at the end. A decoder is used by one thread at a
// time; here everything runs on the main thread.

#include <cstdio>
#include <memory>
#include <string>

#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "core/Types.h"
#include "examples/H264File.h"
#include "media/BitmapFile.h"
#include "media/H264.h"
#include "media/MediaRoutines.h"
#include "media/VideoDecoding.h"
#include "media/VideoFrameTypes.h"

using namespace sentrova;

namespace {

void ReportFailure(const std::string& routine, const std::string& message) {
  std::fprintf(stderr, "decode-h264: routine \"%s\" failed: %s\n", routine.c_str(), message.c_str());
}

int Decode(const examples::TBytes& stream, const std::string& folder) {
  // The H.264 decoder over Debian's FFmpeg (bound by name at start-up); the
  // caller owns it.
  std::unique_ptr<media::TVideoDecoder> decoder = media::CreateVideoDecoder(media::TVideoDecoderType::vdH264FFMPEG);
  if (decoder == nullptr || !decoder->IsReady()) {
    std::fprintf(stderr, "decode-h264: no H.264 decoder (FFmpeg's libavcodec is not installed)\n");
    return 1;
  }

  // The parser hands each coded picture on as a frame with its frame type
  // (kH264KeyFrame or kH264PFrame here); it pairs field pictures into one
  // frame and puts the stored parameter sets in front of a key frame that
  // came without them.
  media::TH264StreamParser parser;
  media::TFastDIB picture;
  int frames = 0, pictures = 0;
  parser.OnFrame = [&](media::TH264StreamParser*, const core::TVideoFrame& frame) {
    ++frames;
    // drNotEnoughData: the decoder keeps the picture back until later frames
    // come (B pictures are shown before the P picture they were coded after).
    if (decoder->DecodeVideoFrame(frame, &picture) != media::TDecodeResult::drOK) return;
    ++pictures;
    std::printf("picture %d: %dx%d, given with frame %d (type %u)\n", pictures, picture.Width(), picture.AbsHeight(),
                frames, frame.FrameType);
    if (!folder.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/picture-%04d.bmp", pictures);
      if (!media::SaveBitmapToFile(picture, folder + name)) {
        std::fprintf(stderr, "decode-h264: cannot write %s%s\n", folder.c_str(), name);
      }
    }
  };

  for (const examples::TAccessUnit& unit : examples::SplitAccessUnits(stream)) {
    // A timestamp of 0 lets the parser stamp the frame with the current time.
    parser.AddH264Frame(unit.Data, unit.Len, 0, unit.FrameKind);
  }

  // The decoders have no call that drains them: a camera stream never ends,
  // so a picture the decoder keeps back comes out with a later frame. At the
  // end of a file the pictures still kept back stay in the decoder.
  std::printf("%d frames, %d pictures", frames, pictures);
  if (pictures < frames) {
    std::printf(" (the last %d stay in the decoder: nothing follows to push them out)", frames - pictures);
  }
  std::printf("\n");
  return pictures > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: decode-h264 FILE.264 [FOLDER]\n");
    return 2;
  }
  examples::TBytes stream;
  if (!examples::ReadWholeFile(argv[1], stream)) {
    std::fprintf(stderr, "decode-h264: cannot read %s\n", argv[1]);
    return 2;
  }

  // Start-up: the entries of the linked libraries, lowest layer first, then
  // the start-up list once (it binds the codec libraries and registers the
  // decoders). Main thread.
  core::RegisterCoreRoutines();
  media::RegisterMediaRoutines();
  core::RunInitializationProcs(ReportFailure);

  const int status = Decode(stream, argc == 3 ? argv[2] : "");

  // Shutdown: the list, newest first, once everything made above is gone.
  core::RunFinalizationProcs(ReportFailure);
  return status;
}
