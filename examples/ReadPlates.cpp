// read-plates HOST PORT API_KEY FILE.264
//
// Runs one plate-recognition session on a processing server: logs in with
// the API key, creates the session, sends the pictures of a raw H.264 file as
// a camera would, one after the other, and prints every plate the server
// reads in them. Ends with a line of counts.
//
// What a program of its own does around the libraries (README.md, "Using the
// libraries"):
// - it registers the start-up entries of the libraries it links, lowest layer
//   first (recognition sits on model, net and media, which sit on core), runs
//   the start-up list once, and the shutdown list at the end;
// - the session belongs to the thread that made it (here the main thread):
//   its socket's events, its timers and its answers arrive as messages on
//   that thread's queue, so the thread pumps its queue while it waits
//   (PumpUntil below); nothing happens between two pumps.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "core/Types.h"
#include "examples/H264File.h"
#include "media/H264.h"
#include "media/MediaRoutines.h"
#include "model/ModelRoutines.h"
#include "net/NetRoutines.h"
#include "platform/MessageQueue.h"
#include "recognition/records/LPRData.h"
#include "recognition/records/LPRLibrary.h"
#include "recognition/processing/LPRNetworkSession.h"
#include "recognition/RecognitionRoutines.h"

using namespace sentrova;

namespace {

void ReportFailure(const std::string& routine, const std::string& message) {
  std::fprintf(stderr, "read-plates: routine \"%s\" failed: %s\n", routine.c_str(), message.c_str());
}

// Runs this thread's message queue until done() holds; false when the time
// runs out first.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto queue = platform::ThreadMessageQueue::Current();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    queue->WaitAndProcess(std::chrono::milliseconds(10));
  }
  return true;
}

int ReadPlates(const std::string& host, int port, const std::string& apiKey, const examples::TBytes& stream) {
  // The engine settings the session is created with; the session only
  // refers to them: they must outlive it.
  const std::unique_ptr<recognition::TLPRConfigurationEngineData> engine =
      recognition::TLPRConfigurationEngineData::Create(recognition::lprCarmen);
  recognition::TLPRNetworkSession session("read-plates", recognition::lprCarmen, engine.get());
  session.SetHost(host);
  session.SetPort(port);
  session.SetAPIKey(apiKey);

  // Plates arrive on this thread, while it pumps. The record belongs to the
  // session and is gone after the call: copy what is kept.
  int plates = 0;
  session.OnLicensePlateData = [&plates](recognition::TCustomLPRNetworkClient*, const std::string& name,
                                         recognition::TLPRLicensePlateData* plate) {
    ++plates;
    std::printf("plate %s in session %s\n", plate->LicensePlate.c_str(), name.c_str());
  };

  // Connect, log in, and wait for the server's first health report.
  session.Connect();
  if (!PumpUntil([&] { return session.Initialized(); })) {
    std::fprintf(stderr, "read-plates: no login on %s:%d\n", host.c_str(), port);
    return 1;
  }
  session.CreateSession();
  if (!PumpUntil([&] { return session.Created(); })) {
    std::fprintf(stderr, "read-plates: the server made no session\n");
    return 1;
  }

  // Frames from the parser, each sent as the one before has left: a session
  // drops queued video that falls more than two key-frame groups behind.
  media::TH264StreamParser parser;
  int sent = 0;
  parser.OnFrame = [&](media::TH264StreamParser*, const core::TVideoFrame& frame) {
    session.InputVideoFrame(frame);  // the session copies the bytes
    ++sent;
    PumpUntil([&] { return session.QueuedItems() == 0; });
  };
  for (const examples::TAccessUnit& unit : examples::SplitAccessUnits(stream)) {
    parser.AddH264Frame(unit.Data, unit.Len, 0, unit.FrameKind);
  }

  // Every frame answered (processed, lost or failed), then a moment for the
  // plates that follow the last answers.
  const auto answered = [&] {
    return session.ProcessedFrames() + session.LostFramesServer() + session.ErrorFrames() + session.LostFramesLocal() +
               session.IgnoredFrames() >= sent;
  };
  PumpUntil(answered);
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));

  std::printf("%d frames sent, %d processed, %d plates\n", sent, session.ProcessedFrames(), plates);
  session.DeleteSession();
  PumpUntil([&] { return !session.Created(); }, std::chrono::seconds(2));
  return plates > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: read-plates HOST PORT API_KEY FILE.264\n");
    return 2;
  }
  examples::TBytes stream;
  if (!examples::ReadWholeFile(argv[4], stream)) {
    std::fprintf(stderr, "read-plates: cannot read %s\n", argv[4]);
    return 2;
  }

  // Start-up: the entries of the linked libraries, lowest layer first, then
  // the start-up list once (it registers the network commands and makes the
  // schedulers the session's timers and sockets run on). Main thread.
  core::RegisterCoreRoutines();
  net::RegisterNetRoutines();
  model::RegisterModelRoutines();
  media::RegisterMediaRoutines();
  recognition::RegisterRecognitionRoutines();
  core::RunInitializationProcs(ReportFailure);

  // The session and everything it made are gone before the shutdown list runs.
  const int status = ReadPlates(argv[1], std::stoi(argv[2]), argv[3], stream);

  core::RunFinalizationProcs(ReportFailure);
  return status;
}
