// One plate-recognition network session fed the access units of an H.264
// file as fast as it takes them, against the fake processing server on
// loopback, beside a plain socket copy of the same bytes (the reference).
//
//   recognition-session-bench FILE.h264 [ROUNDS]
//
// Prints, per road: frames per second over the wall time, and the CPU time
// of the sending thread per frame (the session's thread: framing, commands,
// queue, socket hand-over; the socket layer's I/O loop is counted separately
// as the process's other threads, which include the fake server's reader),
// and the process's voluntary context switches per frame (a thread that
// waited and was woken: a count the machine's load barely moves).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/CommCommand.h"
#include "core/Version.h"
#include "net/exec/SharedTimer.h"
#include "platform/MessageQueue.h"
#include "recognition/commands/LPRNetworkCommands.h"
#include "recognition/processing/LPRNetworkSession.h"
#include "tests/peers/FakeLPRServerPeer.h"

namespace {

using namespace sentrova;
using Bytes = std::vector<std::uint8_t>;

// One access unit as cut from the file, start codes included; Type stays 301 unless the unit holds
// a NAL of type 5 (an IDR slice), and is then 300. It is passed on as the frame type of each
// TVideoFrame.
struct Frame {
  Bytes Data;
  std::uint16_t Type = 301;
};

// Reads the whole file and records every 00 00 01 start code with its NAL type (the low five bits
// of the next byte). It then cuts the stream into access units: once the current unit holds a
// slice, an access unit delimiter (9), SEI (6), SPS (7), PPS (8) or a picture's first slice closes
// it. An empty file yields one frame with no bytes.
std::vector<Frame> ReadAccessUnits(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::size_t> starts;
  std::vector<int> types;
  // The bound keeps stream[i + 3] in range. Skipping two bytes after a match stops the scan from
  // finding the same start code again. With a four-byte start code, its leading zero stays at the
  // end of the previous unit.
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i);
      types.push_back(stream[i + 3] & 0x1F);
      i += 2;
    }
  }
  std::vector<Frame> frames;
  Frame current;
  bool slice = false;
  std::size_t begin = 0;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const int type = types[k];
    const bool isSlice = type == 1 || type == 5;
    // The top bit of the byte after the NAL header is the first bit of first_mb_in_slice's
    // Exp-Golomb code. A 1 there means the value 0, so this slice begins a new picture.
    const bool first = isSlice && starts[k] + 4 < stream.size() && (stream[starts[k] + 4] & 0x80) != 0;
    // For example, SPS, PPS, IDR slice, then a first slice: no cut at the SPS or PPS because no
    // slice has been seen yet, so the parameter sets stay with their IDR. The cut comes at the
    // next first slice.
    if (slice && (type == 9 || type == 7 || type == 8 || type == 6 || first)) {
      current.Data.assign(stream.begin() + static_cast<std::ptrdiff_t>(begin), stream.begin() + static_cast<std::ptrdiff_t>(starts[k]));
      frames.push_back(current);
      current = Frame{};
      begin = starts[k];
      slice = false;
    }
    // This runs after any cut, so the mark lands on the unit the IDR slice belongs to.
    if (type == 5) current.Type = 300;
    if (isSlice) slice = true;
  }
  // Whatever follows the last cut becomes the final unit, even if it holds no slice.
  current.Data.assign(stream.begin() + static_cast<std::ptrdiff_t>(begin), stream.end());
  frames.push_back(current);
  return frames;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Voluntary context switches of every thread of the process so far.
double ProcessWaits() {
  // RUSAGE_SELF sums all threads, so this includes the socket layer and the fake server's reader.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw);
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Per-frame figures for one road; OtherCpuPerFrameUs is the process CPU minus the calling
// thread's, divided by the frame count.
struct Result {
  double Fps = 0;
  double ThreadCpuPerFrameUs = 0;
  double OtherCpuPerFrameUs = 0;
  double WaitsPerFrame = 0;
};

void Print(const char* road, const Result& r) {
  std::printf("%-10s %9.1f frames/s   sending thread %8.1f us/frame   other threads %8.1f us/frame   %5.2f waits/frame\n",
              road, r.Fps, r.ThreadCpuPerFrameUs, r.OtherCpuPerFrameUs, r.WaitsPerFrame);
}

// The session must be Initialized after Connect before CreateSession is called, and Created before
// frames go in. The pump lambda drives this thread's message queue until each state is reached.
Result RunSession(const std::vector<Frame>& frames, int rounds) {
  testing::FakeLPRServerOptions options;
  options.Version = core::GetVersionText();
  options.APIKey = "bench";
  options.Plates = testing::FakePlateMode::None;
  testing::FakeLPRServerPeer server(options);
  server.SetKeepFrameBytes(false);
  auto engine = recognition::TLPRConfigurationEngineData::Create(recognition::lprCarmen);
  recognition::TLPRNetworkSession session("bench", recognition::lprCarmen, engine.get());
  session.SetHost("127.0.0.1");
  session.SetPort(server.Port());
  session.SetAPIKey("bench");
  const auto queue = platform::ThreadMessageQueue::Current();
  const auto pump = [&](auto done) {
    while (!done()) queue->WaitAndProcess(std::chrono::milliseconds(1));
  };
  session.Connect();
  pump([&] { return session.Initialized(); });
  session.CreateSession();
  pump([&] { return session.Created(); });

  const std::size_t total = frames.size() * static_cast<std::size_t>(rounds);
  const double thread0 = ThreadCpuSeconds(), process0 = ProcessCpuSeconds(), waits0 = ProcessWaits();
  const auto wall0 = std::chrono::steady_clock::now();
  std::size_t fed = 0;
  double second = 0;
  // The timing ends only when the fake server has counted every frame, not when the last one is
  // queued. This way the measured time covers delivery.
  while (static_cast<std::size_t>(server.FrameCount()) < total) {
    // As fast as it takes them: a new frame whenever the queue is short.
    while (fed < total && session.QueuedItems() < 4) {
      const Frame& frame = frames[fed % frames.size()];
      // Each frame is stamped 0.04 s after the one before, and the seconds are divided by 86400
      // into a day fraction. After 25 frames, second is 1.0, so the stamp grows by 1/86400.
      second += 0.04;
      session.InputVideoFrame(core::TVideoFrame{frame.Data.data(), static_cast<int>(frame.Data.size()),
                                                46000.0 + second / 86400.0, frame.Type});
      ++fed;
    }
    // Lets the session's queued events and socket hand-overs run on this thread between feeds.
    queue->WaitAndProcess(std::chrono::milliseconds(1));
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double thread = ThreadCpuSeconds() - thread0, process = ProcessCpuSeconds() - process0;
  if (session.LostFramesLocal() != 0) std::printf("(session lost %d frames locally)\n", session.LostFramesLocal());
  const double waits = ProcessWaits() - waits0;
  // For example, 1000 frames in 2 s of wall time gives 500 frames/s, and 0.5 s of thread CPU gives
  // 500 us/frame.
  return {static_cast<double>(total) / wall, thread / static_cast<double>(total) * 1e6,
          (process - thread) / static_cast<double>(total) * 1e6, waits / static_cast<double>(total)};
}

// The address is left zeroed, so bind gets port 0 and the kernel picks one. getsockname then
// writes that port back into address for the connect below.
Result RunPlainCopy(const std::vector<Frame>& frames, int rounds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::size_t expected = 0;
  for (const Frame& frame : frames) expected += frame.Data.size();
  expected *= static_cast<std::size_t>(rounds);
  // The reader accepts one connection and drains it in 64 KiB reads until the expected byte count
  // arrives or recv returns 0 or an error.
  std::thread reader([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::vector<std::uint8_t> chunk(1 << 16);
    std::size_t got = 0;
    while (got < expected) {
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const std::size_t total = frames.size() * static_cast<std::size_t>(rounds);
  const double thread0 = ThreadCpuSeconds(), process0 = ProcessCpuSeconds(), waits0 = ProcessWaits();
  const auto wall0 = std::chrono::steady_clock::now();
  // Frames repeat in order for every round, and partial sends are retried. MSG_NOSIGNAL turns a
  // closed peer into an error return instead of SIGPIPE.
  for (std::size_t i = 0; i < total; ++i) {
    const Bytes& data = frames[i % frames.size()].Data;
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  // Joining before reading the clocks makes the wall time cover the receiver getting every byte,
  // not just the send buffers filling.
  reader.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double thread = ThreadCpuSeconds() - thread0, process = ProcessCpuSeconds() - process0;
  ::close(fd);
  ::close(listener);
  const double waits = ProcessWaits() - waits0;
  return {static_cast<double>(total) / wall, thread / static_cast<double>(total) * 1e6,
          (process - thread) / static_cast<double>(total) * 1e6, waits / static_cast<double>(total)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.h264 [ROUNDS]\n", argv[0]);
    return 2;
  }
  // A ROUNDS of 0 or text that atoi reads as 0 becomes 1; without the argument the default is 4.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  const std::vector<Frame> frames = ReadAccessUnits(argv[1]);
  std::size_t bytes = 0;
  for (const Frame& frame : frames) bytes += frame.Data.size();
  std::printf("%zu access units, %.1f KiB on average, %d rounds\n", frames.size(),
              static_cast<double>(bytes) / static_cast<double>(frames.size()) / 1024.0, rounds);
  // The LPR commands are registered and the shared timer started before the session runs. The
  // plain copy runs first and does not use either.
  recognition::RegisterLPRNetworkCommands();
  net::StartSharedTimerScheduler();
  const Result plain = RunPlainCopy(frames, rounds);
  const Result session = RunSession(frames, rounds);
  Print("plain copy", plain);
  Print("session", session);
  // Values above 1x mean the session is faster in frame rate, or costlier in sending-thread CPU
  // per frame.
  std::printf("session / plain copy: %.2fx the frame rate, %.2fx the sending thread's CPU per frame\n",
              session.Fps / plain.Fps, session.ThreadCpuPerFrameUs / plain.ThreadCpuPerFrameUs);
  net::StopSharedTimerScheduler();
  return 0;
}
