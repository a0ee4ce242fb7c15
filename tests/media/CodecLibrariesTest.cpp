// The outside libraries bound by name: version gates, the choice of decoder
// entries, SRTP (Debian's libsrtp2 and a vendor library of the same
// entries), NVML, and the Intel JPEG Library's CPU setting. Vendor libraries
// that no Debian package provides are stood in for by small modules of
// tests/media/fakes that carry a version and entry names, nothing more.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "MediaTestSupport.h"
#include "media/CodecLibraries.h"
#include "media/FFmpegLibraries.h"
#include "media/QVXNVML.h"
#include "media/SRTPLibrary.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TempFolder.h"

namespace sentrova::media {
namespace {

namespace fs = std::filesystem;

// A program folder of its own, into which fakes are copied under the names
// the bindings look for; everything bound is let go afterwards.
class LibraryFolder {
public:
  LibraryFolder() { platform::SetProgramFolder(Folder.Path.string()); }
  ~LibraryFolder() {
    UnloadSRTP();
    UnbindNVML();
    ClearDecoderSelection();
    UnbindCodecLibraries();
    platform::ResetProgramFolder();
  }
  void Put(const char* fake, const std::string& windowsName) { PutFile(fake, LibraryFileName(windowsName)); }
  void PutFile(const char* fake, const std::string& fileName) {
    std::string relative = fileName;
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    const fs::path target = Folder.Path / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(MEDIA_FAKES_DIR) / (std::string(fake) + ".so"), target);
  }
  std::string Path(const std::string& name) const { return (Folder.Path / name).string(); }

private:
  test::TTestRegistry Registry;  // LoadLibrariesFromSearchPath is read from it
  testing::TempFolder Folder;
};

TEST(CodecLibraries, LinuxFileNames) {
  EXPECT_EQ(LibraryFileName("QVX32CodecH264.dll"), "libQVX32CodecH264.so");
  EXPECT_EQ(LibraryFileName("IJL15fix.DLL"), "libIJL15fix.so");
  EXPECT_EQ(LibraryFileName("Fisheye\\32bit\\QVX32DewarpAxis1.dll"), "Fisheye\\32bit\\libQVX32DewarpAxis1.so");
  EXPECT_EQ(LibraryFileName("nvml"), "libnvml.so");
}

TEST(CodecLibraries, VersionGates) {
  struct Case {
    const char* Fake;  // nullptr: no file
    TVersionGate Gate;
    bool Kept;
  };
  const TVersionGate imageUtils{TVersionGate::vgVersionOrNoVersion, 1, 2, {}};
  const TVersionGate codecs{TVersionGate::vgVersion, 4, 0, {}};
  const TVersionGate h264{TVersionGate::vgVersion, 1, 1, {}};
  const std::vector<Case> cases = {
      {nullptr, {}, false},
      {"fake_no_version", imageUtils, true},
      {"fake_1_1", imageUtils, false},
      {"fake_1_2", imageUtils, true},
      {"fake_3_9", codecs, false},
      {"fake_4_1", codecs, true},
      {"fake_1_0", h264, false},
      {"fake_1_1", h264, true},
      {"fake_no_version", h264, false},  // a version check without a version
      {"fake_1_0", {}, true},
      {"fake_1_0", {TVersionGate::vgAllEntries, 0, 0, {}}, true},
      {"fake_3_9", {TVersionGate::vgAllEntries, 0, 0, {}}, false},  // lacks H264CreateDecoder
      {"fake_4_1", {TVersionGate::vgEntries, 0, 0, {"H264DecodeData", "Missing"}}, false},
  };
  for (const Case& c : cases) {
    LibraryFolder folder;
    if (c.Fake) folder.Put(c.Fake, "QVX32Test.dll");
    TLibraryBinding binding;
    const bool kept = BindLibrary(binding, "QVX32Test.dll", {"H264CreateDecoder", "H264DecodeData"}, c.Gate);
    EXPECT_EQ(kept, c.Kept) << (c.Fake ? c.Fake : "no file") << " " << static_cast<int>(c.Gate.Kind);
    EXPECT_EQ(binding.Loaded(), c.Kept);
    EXPECT_EQ(binding.Entry("H264DecodeData") != nullptr, c.Kept);
    UnbindLibrary(binding);
    EXPECT_FALSE(binding.Loaded());
  }
}

TEST(CodecLibraries, DecoderEntriesComeFromTheCodecLibraryThenTheDecodersLibraryThenFFmpeg) {
  {
    // H.264's own library is too old; the decoders library serves.
    LibraryFolder folder;
    folder.Put("fake_1_0", "QVX32CodecH264.dll");
    folder.Put("fake_4_1", "QVXDecoders.dll");
    folder.Put("fake_1_1", "QVX32CodecMPEG4.dll");
    BindCodecLibraries();
    SelectH263DecoderAPI();
    SelectH264CodecAPI();
    SelectMPEG4CodecAPI();
    EXPECT_FALSE(IsCodecH264Loaded());
    EXPECT_TRUE(IsDecodersLoaded());
    EXPECT_TRUE(IsCodecMPEG4Loaded());
    EXPECT_EQ(GetH264DecoderLibrary(), "QVXDecoders.dll");
    EXPECT_EQ(GetH263DecoderLibrary(), "QVXDecoders.dll");
    EXPECT_EQ(GetMPEG4DecoderLibrary(), "QVX32CodecMPEG4.dll");
    EXPECT_FALSE(IsH264EncoderAvailable());
    EXPECT_TRUE(IsMPEG4EncoderAvailable());
    ASSERT_NE(H264DecoderAPI(), nullptr);
    EXPECT_NE(H264DecoderAPI()->ChangeVideoDecodingSpeed, nullptr);
  }
  {
    // None of the maker's libraries: FFmpeg serves, and the wrapper's and the
    // image utilities' roles too; QuickSync has no stand-in.
    LibraryFolder folder;
    folder.Put("fake_3_9", "QVX32Codecs.dll");  // too old: unloaded
    BindCodecLibraries();
    SelectH264CodecAPI();
    ASSERT_TRUE(ffmpeg::Bind()) << "Debian's libavcodec, libavutil and libswscale are needed";
    EXPECT_FALSE(FindLibraryBinding("QVX32Codecs.dll")->Loaded());
    EXPECT_EQ(GetH264DecoderLibrary(), ffmpeg::CodecLibraryName());
    EXPECT_EQ(GetH264DecoderLibrary().rfind("libavcodec.so.", 0), 0u);
    EXPECT_TRUE(IsH264DecoderAvailable());
    EXPECT_FALSE(IsH264EncoderAvailable());
    EXPECT_TRUE(IsCodecsLoaded());
    EXPECT_EQ(CodecsAPI()->CreateVideoDecoder, &ffmpeg::CreateVideoDecoder);
    EXPECT_TRUE(IsImageUtilsLoaded());
    EXPECT_TRUE(IsCodecMxPEGLoaded());
    EXPECT_TRUE(IsCodecJPEGLoaded());
    EXPECT_TRUE(IsIJLLoaded());
    EXPECT_FALSE(IsQuickSyncLoaded());
    EXPECT_FALSE(IsCodecH263Loaded());
    // Not chosen at all: unavailable.
    ClearDecoderSelection();
    EXPECT_FALSE(IsH264DecoderAvailable());
    EXPECT_EQ(GetH264DecoderLibrary(), "");
  }
}

TEST(CodecLibraries, TheWrappersGuardedCalls) {
  LibraryFolder folder;
  BindCodecLibraries();
  void* codec = CodecsCreateVideoDecoder(TVideoCodecType::vcH264, TVideoCodecOptions());
  ASSERT_NE(codec, nullptr);
  CodecsFreeAVCodec(codec);
  CodecsFreeAVCodec(nullptr);
  // Without NVIDIA's driver the CUDA codecs do not open.
  EXPECT_EQ(CodecsCreateVideoDecoder(TVideoCodecType::vcH264Cuda, TVideoCodecOptions()), nullptr);
  EXPECT_TRUE(IsCudaCodec(TVideoCodecType::vcH265Cuda));
  EXPECT_FALSE(IsCudaCodecType(TVideoCodecType::vcH265));
  TVideoCodecOptions options{4, 1, 2};
  InitVideoCodecOptions(options);
  EXPECT_EQ(options.ThreadCount, 1);
  EXPECT_EQ(options.CudaLatency, 0);
  EXPECT_EQ(options.GPUIndex, 0);
}

TEST(CodecLibraries, SrtpIsBoundOnlyWithEveryEntryAndASuccessfulInit) {
  struct Case {
    const char* Fake;
    const char* File;  // the file that ends up bound
    bool InitCalled;
  };
  const std::vector<Case> cases = {
      {nullptr, "libsrtp2.so.1", false},
      {"fake_srtp", "libQVX32SRTP.so", true},
      {"fake_srtp_missing_one", "libsrtp2.so.1", false},  // unloaded before srtp_init
      {"fake_srtp_init_fails", "libsrtp2.so.1", true},
  };
  EXPECT_EQ(SRTPEntryNames().size(), 48u);
  for (const Case& c : cases) {
    LibraryFolder folder;
    if (c.Fake) folder.Put(c.Fake, "QVX32SRTP.dll");
    const std::string marker = folder.Path("marker");
    ::setenv("FAKE_LIBRARY_MARKER", marker.c_str(), 1);
    // The start binds only the family's library; Debian's waits for a caller.
    BindFamilySRTP();
    EXPECT_EQ(SRTPLibraryFile(), std::string(c.File) == "libQVX32SRTP.so" ? c.File : "") << (c.Fake ? c.Fake : "none");
    LoadSRTP();
    ::unsetenv("FAKE_LIBRARY_MARKER");
    EXPECT_TRUE(IsSRTPLoaded()) << (c.Fake ? c.Fake : "none");
    EXPECT_EQ(SRTPLibraryFile(), c.File) << (c.Fake ? c.Fake : "none");
    EXPECT_EQ(fs::exists(marker), c.InitCalled) << (c.Fake ? c.Fake : "none");
    LoadSRTP();  // bound already: nothing
    EXPECT_EQ(SRTPLibraryFile(), c.File);
    UnloadSRTP();
    EXPECT_FALSE(IsSRTPLoaded());
    EXPECT_EQ(SRTPLibraryFile(), "");
  }
}

TEST(CodecLibraries, NvmlQueries) {
  {
    LibraryFolder folder;
    BindNVML();
    if (!IsNVMLLoaded()) {  // a host with NVIDIA's driver binds the real library
      TNVMLQuery query;
      TNVMLData data;
      EXPECT_EQ(query.GetUsage(data), TNVMLQueryResult::qrErrorOpeningLibrary);
      EXPECT_FALSE(query.FInitialized);
    }
  }
  LibraryFolder folder;
  folder.PutFile("fake_nvml", kNVMLLibraryFile);
  BindNVML();
  ASSERT_TRUE(IsNVMLLoaded());
  ::setenv("FAKE_NVML_GPUS", "", 1);
  {
    TNVMLQuery query;
    TNVMLData data;
    EXPECT_TRUE(query.FInitialized);
    EXPECT_EQ(query.GetUsage(data), TNVMLQueryResult::qrErrorNoNVidiaGPUFound);
  }
  // 1/8 is 12.5 % and 3/8 37.5 %: rounded half to even, 12 and 38.
  ::setenv("FAKE_NVML_GPUS", "1/8:30:70;3/8:90:10;0/0:0:0", 1);
  {
    TNVMLQuery query;
    TNVMLData data;
    ASSERT_EQ(query.GetUsage(data), TNVMLQueryResult::qrOK);
    ASSERT_EQ(data.GPUs.size(), 3u);
    EXPECT_EQ(data.GPUs[0].MemoryUsage, 12);
    EXPECT_EQ(data.GPUs[0].DecoderUsage, 30);
    EXPECT_EQ(data.GPUs[0].ProcessorUsage, 70);
    EXPECT_EQ(data.GPUs[0].TotalMemory, 8);
    EXPECT_EQ(data.GPUs[0].FreeMemory, 7);
    EXPECT_EQ(data.GPUs[1].MemoryUsage, 38);
    EXPECT_EQ(data.GPUs[2].MemoryUsage, 100);  // no memory to tell: full
    ::setenv("FAKE_NVML_FAIL", "nvmlDeviceGetDecoderUtilization", 1);
    EXPECT_EQ(query.GetUsage(data), TNVMLQueryResult::qrErrorUnknown);
    EXPECT_EQ(data.GPUs[0].TotalMemory, 8);  // filled before the failing call
    ::unsetenv("FAKE_NVML_FAIL");
  }
  ::setenv("FAKE_NVML_FAIL", "nvmlInit", 1);
  {
    TNVMLQuery query;
    TNVMLData data;
    EXPECT_FALSE(query.FInitialized);
    EXPECT_EQ(query.GetUsage(data), TNVMLQueryResult::qrErrorOpeningLibrary);
  }
  ::unsetenv("FAKE_NVML_FAIL");
  ::unsetenv("FAKE_NVML_GPUS");
}

TEST(CodecLibraries, IntelJPEGLibraryCPUValue) {
  struct Case {
    const char* Vendor;
    int Family, Model;
    bool MMX, SSE, SSE2;
    std::uint32_t Value;
  };
  const std::vector<Case> cases = {
      {"GenuineIntel", 5, 2, false, false, false, 1}, {"GenuineIntel", 6, 1, false, false, false, 2},
      {"GenuineIntel", 6, 7, false, false, false, 4}, {"GenuineIntel", 5, 4, true, false, false, 3},
      {"GenuineIntel", 6, 7, true, false, false, 4},  {"GenuineIntel", 6, 8, true, true, false, 5},
      {"GenuineIntel", 15, 2, true, true, true, 6},   {"AuthenticAMD", 6, 1, false, false, false, 0},
      {"AuthenticAMD", 15, 1, true, true, true, 6},   {"CyrixInstead", 5, 0, true, false, false, 3},
  };
  for (const Case& c : cases) {
    TCPUFeatures cpu;
    cpu.HasCPUID = true;
    cpu.Vendor = c.Vendor;
    cpu.Family = c.Family;
    cpu.Model = c.Model;
    cpu.MMX = c.MMX;
    cpu.SSE = c.SSE;
    cpu.SSE2 = c.SSE2;
    EXPECT_EQ(IJLUseCPUValue(cpu), c.Value) << c.Vendor << " " << c.Family << "/" << c.Model;
  }
#if defined(__x86_64__)
  const TCPUFeatures here = DetectCPUFeatures();
  EXPECT_TRUE(here.HasCPUID);
  EXPECT_EQ(here.Vendor.size(), 12u);
  EXPECT_TRUE(here.SSE2);  // every x86-64 processor has it
  EXPECT_EQ(IJLUseCPUValue(here), 6u);
#endif
}

}  // namespace
}  // namespace sentrova::media
