#include "media/CodecLibraries.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "core/CPUInfo.h"
#include "media/FFmpegLibraries.h"
#include "media/JPEGLibraries.h"
#include "platform/Registry.h"

namespace sentrova::media {

namespace {

using TStrings = std::vector<std::string>;

// --- The table of vendor libraries --------------------------------------------------

struct TVendorLibrary {
  // Windows-style name. LibraryFileName maps it to the shared-object file, and Binding() uses it
  // as the lookup key.
  const char* Name;
  // Resolved in this order; the binding's Entries slot i holds the address for name i.
  TStrings Entries;
  // Rows written with {} take TVersionGate's default-constructed value.
  TVersionGate Gate;
  // When set, FPU exceptions are masked only while the library file is being loaded.
  bool MaskFPU = false;
};

// The major version must match exactly and the minor must be at least minMinor. Version(1, 1)
// accepts 1.1 and 1.7 but rejects 1.0 and 2.0.
TVersionGate Version(std::int32_t major, std::int32_t minMinor) {
  return {TVersionGate::vgVersion, major, minMinor, {}};
}

// "H264" gives H264CreateDecoder, H264FreeDecoder, H264DecodeData and H264GetVideoParameters, the
// same names MakeIPP looks up.
TStrings IPPDecoderEntries(const char* prefix) {
  const std::string p = prefix;
  return {p + "CreateDecoder", p + "FreeDecoder", p + "DecodeData", p + "GetVideoParameters"};
}

// Built once on first use. Row order is the index into Bindings, so rows must not be reordered
// while bindings are live.
const std::vector<TVendorLibrary>& VendorLibraries() {
  static const std::vector<TVendorLibrary> libraries = [] {
    std::vector<TVendorLibrary> table;
    table.push_back({"QVX32ImageUtils.dll",
                     {"ResizeRGB24Nearest", "ResizeRGB24Linear", "ConvertYUV420ToBGR", "ConvertYUV420ToRGB",
                      "ConvertYCbCr420ToBGR", "ConvertYCbCr420ToRGB"},
                     {TVersionGate::vgVersionOrNoVersion, 1, 2, {}}});
    table.push_back({"IJL15fix.dll", {"ijlInit", "ijlFree", "ijlRead", "ijlWrite"}, {}});
    table.push_back({"QVX32CodecH263.dll", IPPDecoderEntries("H263"), Version(1, 0)});
    TStrings h264 = IPPDecoderEntries("H264");
    h264.insert(h264.end(), {"H264ChangeVideoDecodingSpeed", "H264CreateEncoder", "H264FreeEncoder",
                             "H264SetGeneralEncodingParameters", "H264EncodeData", "H264GetEncodedData"});
    table.push_back({"QVX32CodecH264.dll", h264, Version(1, 1)});
    TStrings mpeg4 = IPPDecoderEntries("MPEG4");
    mpeg4.insert(mpeg4.end(), {"MPEG4CreateEncoder", "MPEG4FreeEncoder", "MPEG4SetGeneralEncodingParameters",
                               "MPEG4EncodeData", "MPEG4GetEncodedData"});
    table.push_back({"QVX32CodecMPEG4.dll", mpeg4, Version(1, 1)});
    // The combined decoders library must export the MPEG-4, H.263 and H.264 decoder entries plus
    // the H.264 speed entry, thirteen names in all.
    TStrings decoders = IPPDecoderEntries("MPEG4");
    for (const char* codec : {"H263", "H264"}) {
      const TStrings more = IPPDecoderEntries(codec);
      decoders.insert(decoders.end(), more.begin(), more.end());
    }
    decoders.push_back("H264ChangeVideoDecodingSpeed");
    table.push_back({"QVXDecoders.dll", decoders, Version(4, 1)});
    table.push_back({"QVX32Codecs.dll",
                     {"GetDataPointerCount", "CreateVideoDecoder", "DecodeVideoPacket", "CreateAudioDecoder",
                      "DecodeAudioPacket", "CreateAudioEncoder", "EncodeAudioPacket", "GetAVFrameData", "FreeAVFrame",
                      "FreeAVCodec"},
                     Version(4, 0)});
    table.push_back({"QVX32SpeechCodecs.dll",
                     {"CreateSpeechDecoder", "FreeSpeechDecoder", "InitSpeechDecoder", "SpeechDecodeData",
                      "CreateSpeechEncoder", "FreeSpeechEncoder", "InitSpeechEncoder", "SpeechEncodeData"},
                     Version(1, 0)});
    table.push_back({"QVX32CodecAAC.dll",
                     {"AACCreateDecoder", "AACFreeDecoder", "AACInitDecoder", "AACDecodeData", "AACGetAudioParameters",
                      "AACCreateEncoder", "AACFreeEncoder", "AACInitEncoder", "AACEncodeData"},
                     Version(2, 0),
                     true});
    table.push_back({"QVX32CodecJPEG.dll",
                     {"JPEGCreateDecoder", "JPEGFreeDecoder", "JPEGRead", "JPEGDecode", "JPEGCreateEncoder",
                      "JPEGFreeEncoder", "JPEGEncode"},
                     Version(1, 0)});
    table.push_back({"QVX32QuickSync.dll", {"CreateVideoDecoder", "FreeVideoDecoder", "DecodeVideoFrame"}, Version(1, 1)});
    table.push_back({"QVX32CodecMxPEG.dll", IPPDecoderEntries("MxPEG"), Version(1, 0)});
    // The dewarp libraries: bound, never called.
    const TVersionGate all{TVersionGate::vgAllEntries, 0, 0, {}};
    table.push_back({"Fisheye\\32bit\\QVX32DewarpACTi1.dll",
                     {"FishEye_OpenInterface", "FishEye_Initial", "FishEye_Transform", "FishEye_Release",
                      "FishEye_GetCoordinate", "FishEye_GetCircle", "FishEye_UserSetCircle", "FishEye_CloseInterface"},
                     all,
                     true});
    table.push_back({"Fisheye\\32bit\\QVX32DewarpAxis1.dll",
                     {"CreateInstance", "ReleaseInstance", "SetAbsolutePosition", "SetRelativePosition",
                      "GetPTZPosition", "Dewarp", "SetLensProfile", "SetTiltOrientation", "GetTiltOrientation"},
                     {}});
    table.push_back({"Fisheye\\32bit\\QVX32DewarpAxis2.dll",
                     {"CreateInstance", "ReleaseInstance", "SetAbsolutePosition", "SetRelativePosition",
                      "GetPTZPosition", "Dewarp", "SetTiltOrientation", "GetTiltOrientation", "SetViewType",
                      "GetViewType", "CheckDewarpCapabilities", "AdjustOutputBuffer"},
                     {}});
    table.push_back({"QVX32DewarpDynacolor1.dll",
                     {"NewObj", "Free", "SetParameters", "Dewarp", "GetPTFromOutImg", "GetPTValue", "F360Standard",
                      "F360StandardGetOutImgW", "F360StandardGetOutImgH", "FWall180Panorama", "FWallDewarp"},
                     all});
    table.push_back(
        {"Fisheye\\32bit\\QVX32DewarpGrandEye1.dll",
         {"APICreate", "APIFree", "APIReturnBuffer", "APIReturnBufferV", "APIReturnBufferA", "APIGetBuffer",
          "APIGetBufferV", "APISetPlaySpeed", "APIAddView", "APIRemoveView", "APISetSaturation", "APISetQuality",
          "APIEnableLargeTextureSupport", "APIGetCurrentTimestamp", "APIGetCurrentTimestampV", "APISetWallAngle",
          "APIGetWallAngle", "APIReturnBufferRGB", "APIReturnBufferJPEG", "APISetPixelInterpolation",
          "APISetAutoSaturation", "APISetAutoContrast", "ViewCreate", "ViewFree", "ViewAttach", "ViewDetach",
          "ViewMouseMoved", "ViewLMBChanged", "ViewRMBChanged", "ViewMouseFocusChanged", "ViewMouseWheelScroll",
          "ViewAnaloguePTZ", "ViewRelativePTZ", "ViewAbsolutePTZ", "ViewSetManualColourBalance", "ViewUseAutoWB",
          "ViewSetBrightness", "ViewSetViewType", "ViewGetViewType", "ViewRenderFrame", "ViewRenderFrameGIV",
          "ViewCheckOpenGLVersion", "ViewPaint", "ViewGetPTZ"},
         all,
         true});
    table.push_back(
        {"Fisheye\\32bit\\QVX32DewarpImmervision1.dll",
         {"NewInterface", "DeleteInterface", "SetVideoParams", "SetViewType", "SetPosition", "SetCameraPosition",
          "SetZoomLimits", "Update", "GetPosition", "SetLens", "GetLensDescriptionCount", "GetLensDescription",
          "GetErrorString", "SetFiltering", "SetProjectionType", "GetPositionFromOutputVideoPoint",
          "GetPositionFromOutputVideoPolygon_1", "GetMarkersInfo", "SetFoV"},
         {},
         true});
    table.push_back({"Fisheye\\32bit\\QVX32DewarpOptera1.dll",
                     {"CreateInstance", "ReleaseInstance", "GetPTZPosition", "SetPTZValues", "SetDewarpConfig",
                      "SetOptimizedMode", "SetViewType", "Dewarp"},
                     {}});
    table.push_back({"Fisheye\\32bit\\QVX32DewarpSamsung1.dll",
                     {"APICreate", "APIFree", "SetCameraPosition", "SetViewType", "SetPtzPosition", "GetPtzPosition",
                      "SetInputParams", "SetOutputParams", "Update", "SetViewQuality", "Initialize", "Release"},
                     {}});
    table.push_back({"Fisheye\\32bit\\QVX32DewarpVivotek1.dll",
                     {"Fisheye_Initial", "Fisheye_Release", "Fisheye_OneFrame", "Fisheye_SetOption",
                      "Fisheye_SetPanTiltZoom", "Fisheye_GetPanTiltZoom", "Fisheye_SetFilterType"},
                     {}});
    return table;
  }();
  return libraries;
}

// The bindings, one per table row; written at start and stop only.
std::vector<TLibraryBinding>& Bindings() {
  // One slot per table row, same index. A slot's Name stays empty until BindCodecLibraries first
  // tries that row.
  static std::vector<TLibraryBinding> bindings(VendorLibraries().size());
  return bindings;
}

// Linear search by Name. A row whose load failed still carries its Name, so it is found but
// reports not Loaded.
const TLibraryBinding* Binding(std::string_view name) {
  for (const TLibraryBinding& binding : Bindings()) {
    if (binding.Name == name) return &binding;
  }
  return nullptr;
}

bool Bound(std::string_view name) {
  const TLibraryBinding* binding = Binding(name);
  return binding != nullptr && binding->Loaded();
}

// Null when the library has no binding. Entry itself answers null for an unloaded binding or an
// unknown name.
template <class F>
F EntryOf(std::string_view library, std::string_view entry) {
  const TLibraryBinding* binding = Binding(library);
  return binding == nullptr ? nullptr : reinterpret_cast<F>(binding->Entry(entry));
}

// --- Stand-ins with the entry types of the table ---------------------------------------

bool StandInIPPParameters(void* handle, std::int32_t* parameters) {
  // Adapts the FFmpeg wrapper to the table's entry type by reading the int32 array as the
  // parameter record; the static_asserts below tie the two sizes together.
  return ffmpeg::IPPGetVideoParameters(handle, reinterpret_cast<ffmpeg::TIPPVideoParameters*>(parameters));
}
bool StandInMxPEGParameters(void* handle, std::int32_t* parameters) {
  return ffmpeg::MxPEGGetVideoParameters(handle, reinterpret_cast<ffmpeg::TMxPEGVideoParameters*>(parameters));
}
std::int32_t StandInIjlInit(void* properties) {
  return jpeg::ijlInit(static_cast<jpeg::TIJLCoreProperties*>(properties));
}
std::int32_t StandInIjlFree(void* properties) {
  return jpeg::ijlFree(static_cast<jpeg::TIJLCoreProperties*>(properties));
}
std::int32_t StandInIjlRead(void* properties, std::int32_t ioType) {
  return jpeg::ijlRead(static_cast<jpeg::TIJLCoreProperties*>(properties), ioType);
}

// A parameter record must be exactly four int32 values, or callers passing an int32[4] would be
// read or written past its end.
static_assert(sizeof(ffmpeg::TIPPVideoParameters) == 4 * sizeof(std::int32_t));
static_assert(sizeof(ffmpeg::TMxPEGVideoParameters) == 4 * sizeof(std::int32_t));

// --- Published role records ---------------------------------------------------------

// A role's record: made under the lock on the first call after binding and
// published whole; Reset (start and stop only) withdraws it.
template <class T>
struct TRole {
  std::mutex Lock;
  T Record;
  std::atomic<const T*> Published{nullptr};
  bool Decided = false;  // a decision "not available" is kept too

  template <class Make>
  const T* Get(Make make) {
    const T* current = Published.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    std::lock_guard guard(Lock);
    // Decided makes a failed make sticky: until Reset, later calls return null without retrying.
    if (!Decided) {
      Decided = true;
      if (make(Record)) Published.store(&Record, std::memory_order_release);
    }
    return Published.load(std::memory_order_acquire);
  }
  // Callers hold pointers to Record itself, so Record is overwritten only here, under the lock.
  void Reset() {
    std::lock_guard guard(Lock);
    Published.store(nullptr, std::memory_order_release);
    Decided = false;
    Record = T();
  }
};

// One role per API. The three decoder roles share a type but are built and reset separately.
TRole<TCodecsAPI> codecsRole;
TRole<TImageUtilsAPI> imageUtilsRole;
TRole<TJPEGCodecAPI> jpegRole;
TRole<TIJLAPI> ijlRole;
TRole<TQuickSyncAPI> quickSyncRole;
TRole<TMxPEGAPI> mxpegRole;
TRole<TIPPDecoderAPI> h263Role;
TRole<TIPPDecoderAPI> h264Role;
TRole<TIPPDecoderAPI> mpeg4Role;

// Covers the six library-driven roles. The three decoder roles are reset by their Select calls and
// by ClearDecoderSelection instead.
void ResetRoles() {
  codecsRole.Reset();
  imageUtilsRole.Reset();
  jpegRole.Reset();
  ijlRole.Reset();
  quickSyncRole.Reset();
  mxpegRole.Reset();
}

// Where the selected decoder entries come from.
enum class TDecoderSource : std::uint8_t { dsNone, dsCodecLibrary, dsDecodersLibrary, dsFFmpeg };
// dsNone makes MakeIPP fail, so each decoder API stays null until its Select call has stored a
// source.
std::atomic<TDecoderSource> h263Source{TDecoderSource::dsNone};
std::atomic<TDecoderSource> h264Source{TDecoderSource::dsNone};
std::atomic<TDecoderSource> mpeg4Source{TDecoderSource::dsNone};
// True only while the codec's own library is bound; neither the combined decoders library nor
// FFmpeg counts.
std::atomic<bool> h264Encoder{false};
std::atomic<bool> mpeg4Encoder{false};

// The entries of one codec (prefix "H264" ...) from the chosen source.
bool MakeIPP(TIPPDecoderAPI& api, TDecoderSource source, const char* prefix, const char* codecLibrary,
             TIPPCreateDecoderProc standInCreate) {
  // The speed entry is fetched for H.264 only and is not part of the success test, so it may be
  // null. The FFmpeg branch takes the codec-specific create function from the caller and shares
  // the other three.
  const std::string p = prefix;
  if (source == TDecoderSource::dsCodecLibrary || source == TDecoderSource::dsDecodersLibrary) {
    const char* library = source == TDecoderSource::dsCodecLibrary ? codecLibrary : "QVXDecoders.dll";
    api.CreateDecoder = EntryOf<TIPPCreateDecoderProc>(library, p + "CreateDecoder");
    api.FreeDecoder = EntryOf<TIPPFreeDecoderProc>(library, p + "FreeDecoder");
    api.DecodeData = EntryOf<TIPPDecodeDataProc>(library, p + "DecodeData");
    api.GetVideoParameters = EntryOf<TIPPGetVideoParametersProc>(library, p + "GetVideoParameters");
    if (p == "H264") {
      api.ChangeVideoDecodingSpeed =
          EntryOf<TIPPChangeVideoDecodingSpeedProc>(library, "H264ChangeVideoDecodingSpeed");
    }
    api.Library = library;
    return api.CreateDecoder && api.FreeDecoder && api.DecodeData && api.GetVideoParameters;
  }
  if (source == TDecoderSource::dsFFmpeg && ffmpeg::Bind()) {
    api.CreateDecoder = standInCreate;
    api.FreeDecoder = ffmpeg::IPPFreeDecoder;
    api.DecodeData = ffmpeg::IPPDecodeData;
    api.GetVideoParameters = StandInIPPParameters;
    api.Library = ffmpeg::CodecLibraryName();
    return true;
  }
  return false;
}

// Preference order is the codec's own library, then the combined decoders library, then FFmpeg.
// FFmpeg is picked without a check; MakeIPP finds out whether ffmpeg::Bind succeeds.
TDecoderSource Select(const char* codecLibrary) {
  if (Bound(codecLibrary)) return TDecoderSource::dsCodecLibrary;
  if (Bound("QVXDecoders.dll")) return TDecoderSource::dsDecodersLibrary;
  return TDecoderSource::dsFFmpeg;
}

// Serializes the create and free calls of CodecsAPI, whichever source serves it.
std::mutex codecsLock;  // the FFmpeg wrapper's create and free calls

}  // namespace

// ---------------------------------------------------------------------------
// Binding

std::string LibraryFileName(std::string_view windowsName) {
  // Both separators count. "Fisheye\32bit\QVX32DewarpAxis1.dll" keeps its folder and becomes
  // "Fisheye\32bit\libQVX32DewarpAxis1.so".
  const std::size_t slash = windowsName.find_last_of("\\/");
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : windowsName.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? windowsName : windowsName.substr(slash + 1);
  std::string lower(file);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Only the suffix test ignores case, so "Foo.DLL" becomes "libFoo.so" while the file name keeps
  // its case. A bare ".dll" is too short to lose its suffix.
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0) file.remove_suffix(4);
  return std::string(folder) + "lib" + std::string(file) + ".so";
}

void* TLibraryBinding::Entry(std::string_view name) const {
  if (Handle == nullptr) return nullptr;
  // Bounded by both vectors, and names are compared in entry order.
  for (std::size_t i = 0; i < EntryNames.size() && i < Entries.size(); ++i) {
    if (EntryNames[i] == name) return Entries[i];
  }
  return nullptr;
}

void UnbindLibrary(TLibraryBinding& binding) {
  if (binding.Handle != nullptr) core::UnloadLibrary(binding.Handle);
  binding.Handle = nullptr;
  // Entries keep one null slot per name, so Entry stays in range after unbinding; Name is kept.
  binding.Entries.assign(binding.EntryNames.size(), nullptr);
}

bool BindLibrary(TLibraryBinding& binding, std::string_view name, const TStrings& entries, const TVersionGate& gate,
                 bool maskFPU) {
  // Searches with the path setting on, using the file name derived from the Windows name.
  return BindLibraryFile(binding, name, LibraryFileName(name), true, entries, gate, maskFPU);
}

bool BindLibraryFile(TLibraryBinding& binding, std::string_view name, const std::string& fileName,
                     bool checkSearchPathSetting, const TStrings& entries, const TVersionGate& gate, bool maskFPU) {
  // Rebinding first releases any earlier handle. Name and entry slots are set even if the load
  // then fails.
  UnbindLibrary(binding);
  binding.Name = std::string(name);
  binding.EntryNames = entries;
  binding.Entries.assign(entries.size(), nullptr);
  core::TModuleHandle handle = nullptr;
  {
    // The optional limits the masking to the load itself; it is restored when the block ends.
    std::optional<core::TFPUExceptionsMasked> masked;
    if (maskFPU) masked.emplace();
    handle = core::LoadLibraryFromFolder(fileName, checkSearchPathSetting);
  }
  if (handle == nullptr) return false;
  // Missing entries stay null here; only the gate decides whether that matters.
  for (std::size_t i = 0; i < entries.size(); ++i) binding.Entries[i] = core::GetProcAddress(handle, entries[i].c_str());
  using TVersionProc = std::int32_t (*)();
  const auto major = reinterpret_cast<TVersionProc>(core::GetProcAddress(handle, "GetMajorVersion"));
  const auto minor = reinterpret_cast<TVersionProc>(core::GetProcAddress(handle, "GetMinorVersion"));
  (void)core::GetProcAddress(handle, "GetBugfixVersion");  // resolved, never called
  const auto versionHolds = [&] {
    // Both version functions are required, and calling them needs the library still loaded. For
    // gate 4.1, a library reporting 4.0 or 5.0 fails and one reporting 4.3 passes.
    return major != nullptr && minor != nullptr && major() == gate.Major && minor() >= gate.MinMinor;
  };
  bool keep = true;
  switch (gate.Kind) {
    case TVersionGate::vgAlways: break;
    case TVersionGate::vgVersion: keep = versionHolds(); break;
    // A library without GetMajorVersion is accepted. One that has it but lacks GetMinorVersion
    // fails.
    case TVersionGate::vgVersionOrNoVersion: keep = major == nullptr || versionHolds(); break;
    case TVersionGate::vgAllEntries:
      keep = std::all_of(binding.Entries.begin(), binding.Entries.end(), [](void* e) { return e != nullptr; });
      break;
    case TVersionGate::vgEntries:
      // Required names are looked up directly in the library, so they need not be in the row's
      // entry list.
      keep = std::all_of(gate.Required.begin(), gate.Required.end(),
                         [&](const std::string& e) { return core::GetProcAddress(handle, e.c_str()) != nullptr; });
      break;
  }
  // On rejection Handle stays null from UnbindLibrary, and every entry slot goes back to null.
  if (!keep) {
    core::UnloadLibrary(handle);
    binding.Entries.assign(entries.size(), nullptr);
    return false;
  }
  binding.Handle = handle;
  return true;
}

const TLibraryBinding* FindLibraryBinding(std::string_view windowsName) { return Binding(windowsName); }

void BindCodecLibraries() {
  // Roles are reset first so that the next role call rebuilds from the new bindings. Rows already
  // loaded are skipped, so a second call loads only rows that failed before.
  ResetRoles();
  const std::vector<TVendorLibrary>& table = VendorLibraries();
  std::vector<TLibraryBinding>& bindings = Bindings();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TVendorLibrary& row = table[i];
    if (bindings[i].Loaded()) continue;
    const bool bound = BindLibrary(bindings[i], row.Name, row.Entries, row.Gate, row.MaskFPU);
    // The value is written only after the JPEG library is bound. Any exception from the registry
    // is swallowed below.
    if (bound && std::string_view(row.Name) == "IJL15fix.dll") {
      // The Intel JPEG Library picks its code path from this value.
      try {
        platform::RegistryKey key;
        key.SetRootKey(platform::RegistryHive::LocalMachine);
        if (key.OpenKey(kIJLRegistryKey, true)) {
          key.WriteValue("USECPU", platform::RegistryValue::FromDWord(
                                       static_cast<std::int32_t>(IJLUseCPUValue(DetectCPUFeatures()))));
        }
      } catch (const std::exception&) {
        // the setting is a hint to the library; failing to write it changes nothing else
      }
    }
  }
}

void UnbindCodecLibraries() {
  // Roles are withdrawn before any library is unloaded, so no record built from now-unloaded
  // entries stays published.
  ResetRoles();
  for (TLibraryBinding& binding : Bindings()) UnbindLibrary(binding);
}

// ---------------------------------------------------------------------------
// Roles

const TCodecsAPI* CodecsAPI() {
  return codecsRole.Get([](TCodecsAPI& api) {
    // If the codecs library is bound, all five entries must resolve; a partial library gives null
    // and does not fall back to FFmpeg.
    if (Bound("QVX32Codecs.dll")) {
      api.CreateVideoDecoder = EntryOf<TCreateVideoDecoderProc>("QVX32Codecs.dll", "CreateVideoDecoder");
      api.DecodeVideoPacket = EntryOf<TDecodeVideoPacketProc>("QVX32Codecs.dll", "DecodeVideoPacket");
      api.GetAVFrameData = EntryOf<TGetAVFrameDataProc>("QVX32Codecs.dll", "GetAVFrameData");
      api.FreeAVFrame = EntryOf<TFreeAVFrameProc>("QVX32Codecs.dll", "FreeAVFrame");
      api.FreeAVCodec = EntryOf<TFreeAVCodecProc>("QVX32Codecs.dll", "FreeAVCodec");
      return api.CreateVideoDecoder && api.DecodeVideoPacket && api.GetAVFrameData && api.FreeAVFrame &&
             api.FreeAVCodec;
    }
    if (!ffmpeg::Bind()) return false;
    api.CreateVideoDecoder = ffmpeg::CreateVideoDecoder;
    api.DecodeVideoPacket = ffmpeg::DecodeVideoPacket;
    api.GetAVFrameData = ffmpeg::GetAVFrameData;
    api.FreeAVFrame = ffmpeg::FreeAVFrame;
    api.FreeAVCodec = ffmpeg::FreeAVCodec;
    return true;
  });
}

const TImageUtilsAPI* ImageUtilsAPI() {
  return imageUtilsRole.Get([](TImageUtilsAPI& api) {
    // The same rule: a bound library must supply both converters, and FFmpeg serves only when the
    // library is not bound.
    if (Bound("QVX32ImageUtils.dll")) {
      api.ConvertYUV420ToBGR = EntryOf<TConvertYUV420ToBGRProc>("QVX32ImageUtils.dll", "ConvertYUV420ToBGR");
      api.ConvertYCbCr420ToBGR = EntryOf<TConvertYCbCr420ToBGRProc>("QVX32ImageUtils.dll", "ConvertYCbCr420ToBGR");
      return api.ConvertYUV420ToBGR && api.ConvertYCbCr420ToBGR;
    }
    if (!ffmpeg::Bind()) return false;
    api.ConvertYUV420ToBGR = ffmpeg::ConvertYUV420ToBGR;
    api.ConvertYCbCr420ToBGR = ffmpeg::ConvertYCbCr420ToBGR;
    return true;
  });
}

const TJPEGCodecAPI* JPEGCodecAPI() {
  return jpegRole.Get([](TJPEGCodecAPI& api) {
    if (Bound("QVX32CodecJPEG.dll")) {
      api.CreateDecoder = EntryOf<TJPEGCreateDecoderProc>("QVX32CodecJPEG.dll", "JPEGCreateDecoder");
      api.FreeDecoder = EntryOf<TJPEGFreeDecoderProc>("QVX32CodecJPEG.dll", "JPEGFreeDecoder");
      api.Read = EntryOf<TJPEGReadProc>("QVX32CodecJPEG.dll", "JPEGRead");
      api.Decode = EntryOf<TJPEGDecodeProc>("QVX32CodecJPEG.dll", "JPEGDecode");
      return api.CreateDecoder && api.FreeDecoder && api.Read && api.Decode;
    }
    // The built-in JPEG code always succeeds, so this role is null only when the bound library
    // lacks an entry.
    api.CreateDecoder = jpeg::JPEGCreateDecoder;
    api.FreeDecoder = jpeg::JPEGFreeDecoder;
    api.Read = jpeg::JPEGRead;
    api.Decode = jpeg::JPEGDecode;
    return true;
  });
}

const TIJLAPI* IJLAPI() {
  return ijlRole.Get([](TIJLAPI& api) {
    if (Bound("IJL15fix.dll")) {
      api.ijlInit = EntryOf<TIJLProc>("IJL15fix.dll", "ijlInit");
      api.ijlFree = EntryOf<TIJLProc>("IJL15fix.dll", "ijlFree");
      api.ijlRead = EntryOf<TIJLReadProc>("IJL15fix.dll", "ijlRead");
      return api.ijlInit && api.ijlFree && api.ijlRead;
    }
    api.ijlInit = StandInIjlInit;
    api.ijlFree = StandInIjlFree;
    api.ijlRead = StandInIjlRead;
    return true;
  });
}

const TQuickSyncAPI* QuickSyncAPI() {
  return quickSyncRole.Get([](TQuickSyncAPI& api) {
    // No fallback: without its library this role is always null.
    if (!Bound("QVX32QuickSync.dll")) return false;
    api.CreateVideoDecoder = EntryOf<TQuickSyncCreateDecoderProc>("QVX32QuickSync.dll", "CreateVideoDecoder");
    api.FreeVideoDecoder = EntryOf<TQuickSyncFreeDecoderProc>("QVX32QuickSync.dll", "FreeVideoDecoder");
    api.DecodeVideoFrame = EntryOf<TQuickSyncDecodeVideoFrameProc>("QVX32QuickSync.dll", "DecodeVideoFrame");
    return api.CreateVideoDecoder && api.FreeVideoDecoder && api.DecodeVideoFrame;
  });
}

const TMxPEGAPI* MxPEGAPI() {
  return mxpegRole.Get([](TMxPEGAPI& api) {
    if (Bound("QVX32CodecMxPEG.dll")) {
      api.CreateDecoder = EntryOf<TMxPEGCreateDecoderProc>("QVX32CodecMxPEG.dll", "MxPEGCreateDecoder");
      api.FreeDecoder = EntryOf<TMxPEGFreeDecoderProc>("QVX32CodecMxPEG.dll", "MxPEGFreeDecoder");
      api.DecodeData = EntryOf<TMxPEGDecodeDataProc>("QVX32CodecMxPEG.dll", "MxPEGDecodeData");
      api.GetVideoParameters = EntryOf<TMxPEGGetVideoParametersProc>("QVX32CodecMxPEG.dll", "MxPEGGetVideoParameters");
      return api.CreateDecoder && api.FreeDecoder && api.DecodeData && api.GetVideoParameters;
    }
    if (!ffmpeg::Bind()) return false;
    api.CreateDecoder = ffmpeg::MxPEGCreateDecoder;
    api.FreeDecoder = ffmpeg::MxPEGFreeDecoder;
    api.DecodeData = ffmpeg::MxPEGDecodeData;
    api.GetVideoParameters = StandInMxPEGParameters;
    return true;
  });
}

bool IsImageUtilsLoaded() { return ImageUtilsAPI() != nullptr; }
bool IsIJLLoaded() { return IJLAPI() != nullptr; }
bool IsCodecsLoaded() { return CodecsAPI() != nullptr; }
bool IsCodecJPEGLoaded() { return JPEGCodecAPI() != nullptr; }
bool IsQuickSyncLoaded() { return QuickSyncAPI() != nullptr; }
bool IsCodecMxPEGLoaded() { return MxPEGAPI() != nullptr; }
bool IsCodecH263Loaded() { return Bound("QVX32CodecH263.dll"); }
bool IsCodecH264Loaded() { return Bound("QVX32CodecH264.dll"); }
bool IsCodecMPEG4Loaded() { return Bound("QVX32CodecMPEG4.dll"); }
bool IsDecodersLoaded() { return Bound("QVXDecoders.dll"); }

// ---------------------------------------------------------------------------
// Decoder selection

void SelectH263DecoderAPI() {
  // Each Select resets its role before storing the source, so the next decoder API call rebuilds
  // from that source.
  h263Role.Reset();
  h263Source = Select("QVX32CodecH263.dll");
}

void SelectH264CodecAPI() {
  h264Role.Reset();
  h264Source = Select("QVX32CodecH264.dll");
  h264Encoder = Bound("QVX32CodecH264.dll");
}

void SelectMPEG4CodecAPI() {
  mpeg4Role.Reset();
  mpeg4Source = Select("QVX32CodecMPEG4.dll");
  mpeg4Encoder = Bound("QVX32CodecMPEG4.dll");
}

// The source is read when the role is built. A later Select changes it only through the Reset it
// performs.
const TIPPDecoderAPI* H263DecoderAPI() {
  return h263Role.Get([](TIPPDecoderAPI& api) {
    return MakeIPP(api, h263Source.load(), "H263", "QVX32CodecH263.dll", ffmpeg::H263CreateDecoder);
  });
}

const TIPPDecoderAPI* H264DecoderAPI() {
  return h264Role.Get([](TIPPDecoderAPI& api) {
    return MakeIPP(api, h264Source.load(), "H264", "QVX32CodecH264.dll", ffmpeg::H264CreateDecoder);
  });
}

const TIPPDecoderAPI* MPEG4DecoderAPI() {
  return mpeg4Role.Get([](TIPPDecoderAPI& api) {
    return MakeIPP(api, mpeg4Source.load(), "MPEG4", "QVX32CodecMPEG4.dll", ffmpeg::MPEG4CreateDecoder);
  });
}

bool IsH263DecoderAvailable() { return H263DecoderAPI() != nullptr; }
bool IsH264DecoderAvailable() { return H264DecoderAPI() != nullptr; }
bool IsMPEG4DecoderAvailable() { return MPEG4DecoderAPI() != nullptr; }
// For the FFmpeg source this is ffmpeg::CodecLibraryName(); it is empty when no decoder is
// available.
std::string GetH263DecoderLibrary() {
  const TIPPDecoderAPI* api = H263DecoderAPI();
  return api ? api->Library : std::string();
}
std::string GetH264DecoderLibrary() {
  const TIPPDecoderAPI* api = H264DecoderAPI();
  return api ? api->Library : std::string();
}
std::string GetMPEG4DecoderLibrary() {
  const TIPPDecoderAPI* api = MPEG4DecoderAPI();
  return api ? api->Library : std::string();
}
bool IsH264EncoderAvailable() { return h264Encoder.load(); }
bool IsMPEG4EncoderAvailable() { return mpeg4Encoder.load(); }

// Returns every decoder and encoder query to "not available" until the Select calls run again.
void ClearDecoderSelection() {
  h263Role.Reset();
  h264Role.Reset();
  mpeg4Role.Reset();
  h263Source = TDecoderSource::dsNone;
  h264Source = TDecoderSource::dsNone;
  mpeg4Source = TDecoderSource::dsNone;
  h264Encoder = false;
  mpeg4Encoder = false;
}

// ---------------------------------------------------------------------------
// The FFmpeg wrapper

void InitVideoCodecOptions(TVideoCodecOptions& options) { options = TVideoCodecOptions(); }

bool IsCudaCodec(TVideoCodecType codecType) {
  return codecType == TVideoCodecType::vcH264Cuda || codecType == TVideoCodecType::vcH265Cuda;
}

// Null when no codecs API is available. The codec type is passed as its int32 value, with the
// thread count, latency and GPU index from options.
void* CodecsCreateVideoDecoder(TVideoCodecType codecType, const TVideoCodecOptions& options) {
  const TCodecsAPI* api = CodecsAPI();
  if (api == nullptr || api->CreateVideoDecoder == nullptr) return nullptr;
  std::lock_guard guard(codecsLock);
  return api->CreateVideoDecoder(static_cast<std::int32_t>(codecType), options.ThreadCount, options.CudaLatency,
                                 options.GPUIndex);
}

void CodecsFreeAVCodec(void* codec) {
  const TCodecsAPI* api = CodecsAPI();
  // A null codec is ignored without taking the lock.
  if (api == nullptr || api->FreeAVCodec == nullptr || codec == nullptr) return;
  std::lock_guard guard(codecsLock);
  api->FreeAVCodec(codec);
}

// ---------------------------------------------------------------------------
// CPU detection for the Intel JPEG Library

TCPUFeatures DetectCPUFeatures() {
  TCPUFeatures cpu;
  // The standard allows 0 when the count cannot be determined.
  cpu.ProcessorCount = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__x86_64__) || defined(__i386__)
  unsigned int a = 0, b = 0, c = 0, d = 0;
  // Without leaf 0 only the processor count is filled; every feature flag keeps its default.
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return cpu;
  cpu.HasCPUID = true;
  // The 12-character vendor string comes from EBX, EDX, ECX in that order, with a terminating
  // zero.
  char vendor[13] = {};
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  cpu.Vendor = vendor;
  if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
    // Only the four-bit base family and model fields are read; extended family and model are not
    // added.
    cpu.Family = static_cast<int>((a >> 8) & 0xF);
    cpu.Model = static_cast<int>((a >> 4) & 0xF);
    // Feature bits of leaf 1's EDX, one flag each.
    cpu.CX8 = (d >> 8) & 1;
    cpu.CMOV = (d >> 15) & 1;
    cpu.MMX = (d >> 23) & 1;
    cpu.SSE = (d >> 25) & 1;
    cpu.SSE2 = (d >> 26) & 1;
  }
  const unsigned int highest = __get_cpuid_max(0x80000000, nullptr);
  // The extended leaf is queried only when the highest extended leaf is above 0x80000000.
  if (highest > 0x80000000 && __get_cpuid(0x80000001, &a, &b, &c, &d) != 0) {
    cpu.ExtendedMMX = (d >> 22) & 1;
    cpu.Now3D = (d >> 31) & 1;
    cpu.ExtendedNow3D = (d >> 30) & 1;
  }
#endif
  return cpu;
}

std::uint32_t IJLUseCPUValue(const TCPUFeatures& cpu) {
  // Later tests override earlier ones. Family 6 model 1 with MMX and SSE gives 2, then 3, then 5.
  // Family 6 model 8 with MMX only stays 4. A CPU with no CPUID gives 0.
  std::uint32_t value = 0;
  if (cpu.Vendor == "GenuineIntel") {
    if (cpu.Family == 5) value = 1;
    if (cpu.Family == 6) value = (cpu.Model == 0 || cpu.Model == 1) ? 2 : 4;
  }
  // Raises only values below 3, so a 4 chosen above is kept.
  if (cpu.MMX && value < 3) value = 3;
  if (cpu.SSE) value = 5;
  if (cpu.SSE2) value = 6;
  return value;
}

}  // namespace sentrova::media
