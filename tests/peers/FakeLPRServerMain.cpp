// fake-lpr-server PORT_FILE PLATE API_KEY
//
// The fake processing server (FakeLPRServerPeer) as a process of its own, for
// the tests that run a program against it (the read-plates example): it
// listens on a free loopback port, answers the login made with API_KEY, and
// reads PLATE in every key frame of a session. Once it listens it writes its
// port to PORT_FILE (whole, through a rename); it stops on SIGTERM or SIGINT,
// and by itself after two minutes, so that a test that died leaves nothing.

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/Bytes.h"
#include "core/Version.h"
#include "recognition/records/LPRData.h"
#include "tests/peers/FakeLPRServerPeer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fake-lpr-server PORT_FILE PLATE API_KEY\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the server's threads start, so that they inherit it and
  // sigtimedwait below takes the signal.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  sentrova::recognition::TLPRLicensePlateData plate;
  plate.LicensePlate = argv[2];
  const sentrova::core::TBytes block = plate.Serialize();
  sentrova::testing::FakeLPRServerOptions options;
  options.Version = sentrova::core::GetVersionText();
  options.APIKey = argv[3];
  options.Plates = sentrova::testing::FakePlateMode::KeyFrames;
  options.PlateBlob.assign(block.begin(), block.end());
  sentrova::testing::FakeLPRServerPeer server(options);

  const std::string portFile = argv[1];
  const std::string written = portFile + ".new";
  std::FILE* file = std::fopen(written.c_str(), "w");
  if (file == nullptr || std::fprintf(file, "%u\n", static_cast<unsigned>(server.Port())) < 0 ||
      std::fclose(file) != 0 || std::rename(written.c_str(), portFile.c_str()) != 0) {
    std::fprintf(stderr, "fake-lpr-server: cannot write %s\n", portFile.c_str());
    return 1;
  }
  const timespec limit{120, 0};
  sigtimedwait(&stop, nullptr, &limit);
  std::printf("fake-lpr-server: %d logins, %d frames, %d plates\n", server.GoodLogins(), server.FrameCount(),
              server.PlatesSent());
  return 0;
}
