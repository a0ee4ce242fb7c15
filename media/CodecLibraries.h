#pragma once
// The outside codec, image and JPEG libraries, bound by name with their
// version gates, and the choice of the entry points the decoders call.
//
// The product family's own libraries ("QVX32CodecH264.dll" and the rest) are
// looked for under their Linux file names (LibraryFileName: lib + name + .so,
// in the same subfolder) with core::LoadLibraryFromFolder(name, true); every
// entry point is resolved by its exact name; a library with the wrong version
// or without a required entry is unloaded again, silently. None of them ships
// with this system, so on a normal host none is bound; a host that has them
// drops them into the program folder.
//
// Where one of those libraries is absent, the roles that the system calls are
// served by Debian's libraries behind the same entry points:
// - the FFmpeg wrapper ("QVX32Codecs.dll"), the image utilities
//   ("QVX32ImageUtils.dll"), the H.263, H.264 and MPEG-4 decoders and the
//   MxPEG decoder by FFmpeg (media/FFmpegLibraries.h),
// - the JPEG codec ("QVX32CodecJPEG.dll") and the Intel JPEG Library
//   ("IJL15fix.dll") by libjpeg-turbo (media/JPEGLibraries.h).
// The QuickSync, speech, AAC, dewarp and the other vendor libraries have no
// stand-in: without them their loaded tests answer false and the decoders
// that need them are never ready. Nothing here pretends to decode.
//
// Threads: binding and unbinding run on the main thread at start and stop
// (the media library's start-up routines); the role accessors and loaded
// tests may be called from any thread (they publish immutable records).
// CodecsCreateVideoDecoder and CodecsFreeAVCodec take the wrapper's lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/LibraryLoader.h"

namespace sentrova::media {

// The Linux file of a library named by its Windows file name: the same
// folder part, "lib" before the name and ".so" for ".dll"
// ("Fisheye\32bit\QVX32DewarpAxis1.dll" -> "Fisheye\32bit\libQVX32DewarpAxis1.so").
std::string LibraryFileName(std::string_view windowsName);

// One outside library: its Windows name, the module (nullptr: not bound) and
// the address of each entry by name (nullptr where the library lacks it).
struct TLibraryBinding {
  std::string Name;
  std::vector<std::string> EntryNames;
  core::TModuleHandle Handle = nullptr;
  std::vector<void*> Entries;

  bool Loaded() const { return Handle != nullptr; }
  void* Entry(std::string_view name) const;
};

// How a library's version decides whether it stays bound.
struct TVersionGate {
  enum TKind : std::uint8_t { vgAlways, vgVersion, vgVersionOrNoVersion, vgAllEntries, vgEntries };
  TKind Kind = vgAlways;
  std::int32_t Major = 0;      // vgVersion*: major must equal this
  std::int32_t MinMinor = 0;   // and minor be at least this
  std::vector<std::string> Required;  // vgEntries: these must be present
};

// Loads name (LibraryFileName) from the program folder, resolves the entries
// and applies the gate; with maskFPU, floating-point exceptions are masked
// during the load. False (binding cleared) when it does not stay bound.
bool BindLibrary(TLibraryBinding& binding, std::string_view name, const std::vector<std::string>& entries,
                 const TVersionGate& gate, bool maskFPU = false);
// The same from a file of this system's own naming (a soname such as
// "libsrtp2.so.1"), taken from the program folder and then, unless
// checkSearchPathSetting holds and the registry says otherwise, the system's
// search path.
bool BindLibraryFile(TLibraryBinding& binding, std::string_view name, const std::string& fileName,
                     bool checkSearchPathSetting, const std::vector<std::string>& entries, const TVersionGate& gate,
                     bool maskFPU = false);
void UnbindLibrary(TLibraryBinding& binding);

// --- The FFmpeg wrapper -----------------------------------------------------------
enum class TVideoCodecType : std::int32_t { vcH264 = 0, vcMPEG4 = 1, vcH263 = 2, vcH265 = 3, vcH264Cuda = 4, vcH265Cuda = 5 };

// Passed by reference to the wrapper's CreateVideoDecoder.
struct TVideoCodecOptions {
  std::int32_t ThreadCount = 1;
  std::int32_t CudaLatency = 0;
  std::int32_t GPUIndex = 0;
};
void InitVideoCodecOptions(TVideoCodecOptions& options);
bool IsCudaCodec(TVideoCodecType codecType);
inline bool IsCudaCodecType(TVideoCodecType codecType) { return IsCudaCodec(codecType); }

extern "C" {
using TCreateVideoDecoderProc = void* (*)(std::int32_t codecType, std::int32_t threadCount, std::int32_t cudaLatency,
                                          std::int32_t gpuIndex);
using TDecodeVideoPacketProc = void* (*)(void* codec, const void* data, std::int32_t len, std::int32_t* width,
                                         std::int32_t* height, std::uint8_t* gotPicture, std::int32_t* error);
using TGetAVFrameDataProc = void (*)(void* frame, std::int32_t plane, void** data, std::int32_t* stride);
using TFreeAVFrameProc = void (*)(void* frame);
using TFreeAVCodecProc = void (*)(void* codec);

using TConvertYUV420ToBGRProc = bool (*)(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                         std::int32_t strideY, std::int32_t strideU, std::int32_t strideV,
                                         std::uint8_t* out, std::int32_t outStride, std::int32_t width,
                                         std::int32_t height);
using TConvertYCbCr420ToBGRProc = bool (*)(const std::uint8_t* y, std::int32_t strideY, const std::uint8_t* uv,
                                           std::int32_t strideUV, std::uint8_t* out, std::int32_t outStride,
                                           std::int32_t width, std::int32_t height);

// The maker's H.263 / H.264 / MPEG-4 decoders (video parameters: width,
// height, a value not used, the output parameter).
using TIPPCreateDecoderProc = void* (*)();
using TIPPFreeDecoderProc = void (*)(void* handle);
using TIPPDecodeDataProc = std::int32_t (*)(void* handle, const void* data, std::int32_t len, void* output,
                                            std::int32_t outputParameter);
using TIPPGetVideoParametersProc = bool (*)(void* handle, std::int32_t* parameters);
using TIPPChangeVideoDecodingSpeedProc = bool (*)(void* handle, std::int32_t speed);

using TJPEGCreateDecoderProc = void* (*)();
using TJPEGFreeDecoderProc = void (*)(void* handle);
using TJPEGReadProc = bool (*)(void* handle, const void* data, std::int32_t len, std::int32_t* width,
                               std::int32_t* height);
using TJPEGDecodeProc = bool (*)(void* handle, const void* data, std::int32_t len, void* output);

// Intel JPEG Library: the properties record is media/JPEGLibraries.h's TIJLCoreProperties.
using TIJLProc = std::int32_t (*)(void* properties);
using TIJLReadProc = std::int32_t (*)(void* properties, std::int32_t ioType);

using TQuickSyncCreateDecoderProc = void* (*)(std::int32_t codec);
using TQuickSyncFreeDecoderProc = void (*)(void* handle);
using TQuickSyncDecodeVideoFrameProc = std::int32_t (*)(void* handle, const void* data, std::int32_t len,
                                                        bool keyFrame, void** frame, std::uint8_t** y,
                                                        std::int32_t* width, std::int32_t* height,
                                                        std::int32_t* pitch, std::int32_t* lines);

using TMxPEGCreateDecoderProc = void* (*)();
using TMxPEGFreeDecoderProc = void (*)(void* handle);
using TMxPEGDecodeDataProc = std::int32_t (*)(void* handle, const void* data, std::int32_t len, void** picture,
                                              std::int32_t* pictureLen);
using TMxPEGGetVideoParametersProc = bool (*)(void* handle, std::int32_t* parameters);
}

// The entry points of a role, from the vendor library or its stand-in; a
// record is published whole and never changes afterwards.
struct TCodecsAPI {
  TCreateVideoDecoderProc CreateVideoDecoder = nullptr;
  TDecodeVideoPacketProc DecodeVideoPacket = nullptr;
  TGetAVFrameDataProc GetAVFrameData = nullptr;
  TFreeAVFrameProc FreeAVFrame = nullptr;
  TFreeAVCodecProc FreeAVCodec = nullptr;
};
struct TImageUtilsAPI {
  TConvertYUV420ToBGRProc ConvertYUV420ToBGR = nullptr;
  TConvertYCbCr420ToBGRProc ConvertYCbCr420ToBGR = nullptr;
};
struct TIPPDecoderAPI {
  TIPPCreateDecoderProc CreateDecoder = nullptr;
  TIPPFreeDecoderProc FreeDecoder = nullptr;
  TIPPDecodeDataProc DecodeData = nullptr;
  TIPPGetVideoParametersProc GetVideoParameters = nullptr;
  TIPPChangeVideoDecodingSpeedProc ChangeVideoDecodingSpeed = nullptr;  // H.264 only; may be nullptr
  std::string Library;  // the file that serves the decoder
};
struct TJPEGCodecAPI {
  TJPEGCreateDecoderProc CreateDecoder = nullptr;
  TJPEGFreeDecoderProc FreeDecoder = nullptr;
  TJPEGReadProc Read = nullptr;
  TJPEGDecodeProc Decode = nullptr;
};
struct TIJLAPI {
  TIJLProc ijlInit = nullptr;
  TIJLProc ijlFree = nullptr;
  TIJLReadProc ijlRead = nullptr;
};
struct TQuickSyncAPI {
  TQuickSyncCreateDecoderProc CreateVideoDecoder = nullptr;
  TQuickSyncFreeDecoderProc FreeVideoDecoder = nullptr;
  TQuickSyncDecodeVideoFrameProc DecodeVideoFrame = nullptr;
};
struct TMxPEGAPI {
  TMxPEGCreateDecoderProc CreateDecoder = nullptr;
  TMxPEGFreeDecoderProc FreeDecoder = nullptr;
  TMxPEGDecodeDataProc DecodeData = nullptr;
  TMxPEGGetVideoParametersProc GetVideoParameters = nullptr;
};

// The role's entries; nullptr when neither the library nor a stand-in is
// bound. A stand-in on Debian's libraries is bound on the first call.
const TCodecsAPI* CodecsAPI();
const TImageUtilsAPI* ImageUtilsAPI();
const TJPEGCodecAPI* JPEGCodecAPI();
const TIJLAPI* IJLAPI();
const TQuickSyncAPI* QuickSyncAPI();
const TMxPEGAPI* MxPEGAPI();
// The selected decoder entries (SelectH263DecoderAPI ...); nullptr: unavailable.
const TIPPDecoderAPI* H263DecoderAPI();
const TIPPDecoderAPI* H264DecoderAPI();
const TIPPDecoderAPI* MPEG4DecoderAPI();

// Loaded tests: whether the role can be called (the library or its stand-in).
bool IsImageUtilsLoaded();
bool IsIJLLoaded();
bool IsCodecsLoaded();
bool IsCodecJPEGLoaded();
bool IsQuickSyncLoaded();
bool IsCodecMxPEGLoaded();
// Whether the product family's library itself is bound.
bool IsCodecH263Loaded();
bool IsCodecH264Loaded();
bool IsCodecMPEG4Loaded();
bool IsDecodersLoaded();
// The binding of a library by its Windows name (for the tests and the
// decoders' file lists); nullptr for a name not bound here.
const TLibraryBinding* FindLibraryBinding(std::string_view windowsName);

// Choice of the decoder entries: the codec's own library, else
// "QVXDecoders.dll", else FFmpeg. Start-up routines of the media library.
void SelectH263DecoderAPI();
void SelectH264CodecAPI();
void SelectMPEG4CodecAPI();
bool IsH263DecoderAvailable();
std::string GetH263DecoderLibrary();
bool IsH264DecoderAvailable();
std::string GetH264DecoderLibrary();
bool IsMPEG4DecoderAvailable();
std::string GetMPEG4DecoderLibrary();
// The encoders come only from the codec's own library.
bool IsH264EncoderAvailable();
bool IsMPEG4EncoderAvailable();
// Forgets the choice (finalisation).
void ClearDecoderSelection();

// The unit initialisations: binds every vendor library of the table by name
// (the image utilities, the Intel JPEG Library with its CPU setting, the
// codec libraries, the FFmpeg wrapper, speech, AAC, JPEG, QuickSync, MxPEG
// and the dewarp libraries). Main thread, at start.
void BindCodecLibraries();
// Unloads every library still bound, calling no shutdown entry. Main thread, at stop.
void UnbindCodecLibraries();

// The FFmpeg wrapper's two guarded calls (under the wrapper's lock).
// nullptr when the wrapper is not bound or the codec does not open.
void* CodecsCreateVideoDecoder(TVideoCodecType codecType, const TVideoCodecOptions& options);
void CodecsFreeAVCodec(void* codec);

// --- The Intel JPEG Library's CPU setting ----------------------------------------
struct TCPUFeatures {
  bool HasCPUID = false;
  std::string Vendor;  // 12 characters from leaf 0
  int Family = 0;
  int Model = 0;
  bool CX8 = false, CMOV = false, MMX = false, SSE = false, SSE2 = false;
  bool ExtendedMMX = false, Now3D = false, ExtendedNow3D = false;
  int ProcessorCount = 0;
};
TCPUFeatures DetectCPUFeatures();
// The USECPU value for the features: 1 for an Intel family 5, 2 or 4 for
// family 6 (models 0 and 1, others), raised to 3 by MMX, 5 with SSE, 6 with SSE2.
std::uint32_t IJLUseCPUValue(const TCPUFeatures& cpu);
inline constexpr const char* kIJLRegistryKey = "SOFTWARE\\Intel Corporation\\PLSuite\\IJLib";

}  // namespace sentrova::media
