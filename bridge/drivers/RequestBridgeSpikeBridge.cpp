/*
 * Delivers one licence plate event to FTP and SFTP servers as image and text files. DoSendRequest
 * checks the event's time and then either runs ProcessEvent at once or first sends an HTTP GET for
 * a surrounding picture, whose body ProcessImageResponse keeps before it runs ProcessEvent.
 * ProcessEvent builds a TSpikeBridgePlateEvent for naming and file contents, and parses each
 * configured address line. For each line it connects, and then its flags pick which files are
 * written to the local work folder and uploaded. Decoded images come from TSpikeBridgeEventImages,
 * which decodes each product once and is shared by all deliveries holding the same event. Every
 * step runs under Guarded, so a thrown error becomes a single 499 answer.
 */
#include "bridge/drivers/RequestBridgeSpikeBridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "bridge/drivers/ParkedRequestsManager.h"
#include "bridge/shared/LogMasking.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/FileSystem.h"
#include "core/FormatSettings.h"
#include "core/FuncoesCrypt.h"
#include "core/GeneralHelpers.h"
#include "core/MemoryStream.h"
#include "media/BitmapFile.h"
#include "media/FastDIB.h"
#include "media/GraphicsLibrary.h"
#include "media/ImageRoutines.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/FileUpload.h"
#include "platform/IniFile.h"
#include "platform/IntegerText.h"
#include "platform/ProgramFolder.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

namespace {

using namespace std::chrono_literals;

// The reader's time-outs: connecting and logging in, and each stretch in
// which nothing moves (the FTP client's read time-out).
constexpr auto kConnectTimeout = 15000ms;
constexpr auto kReadTimeout = 15000ms;
constexpr int kJPEGQuality = 70;

// Starts every message FailDelivery answers with; the plate follows it.
constexpr std::string_view kRecordDataError = "Error to get the record data from plate: ";
constexpr std::string_view kInvalidEventTime = "The event's DateTime is not ISO 8601 text: ";

// Thrown once the delivery has given its answer and nothing more is to be done.
struct TDeliveryEnded {};

// Case-insensitive ASCII substring test, used for both address flags and camera types: "FFP" is
// found in "xffpy".
bool ContainsText(std::string_view text, std::string_view part) {
  if (part.empty()) return false;  // the platform's test finds no empty text
  return platform::ToLowerAscii(text).find(platform::ToLowerAscii(part)) != std::string::npos;
}

bool StartsText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::SameTextAscii(text.substr(0, prefix.size()), prefix);
}

// Throws invalid_argument rather than returning a default. Callers run under Guarded, so a bad
// port or hit value ends the whole delivery with a 499 answer.
std::int32_t StrToInt(std::string_view text) {
  std::int32_t value = 0;
  if (!platform::TryTextToInt(text, value)) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  }
  return value;
}

// A part of a file name taken from the event: nothing in it may name a folder.
std::string FileNamePart(std::string_view text) {
  std::string part(text);
  for (char& c : part) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return part;
}

// A value of the event as one line of a line-based file: its control
// characters (CR and LF would start lines of their own) become '_'.
std::string LineText(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return line;
}

// Zero-pads to a minimum width only: Pad(5, 2) gives "05", and Pad(123, 2) stays "123". Sixteen
// bytes hold any int with its sign.
std::string Pad(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}


// Read wherever LPREvent is null, so the code reads a default-constructed event instead of
// dereferencing null.
const TLPREventRequest& NoEvent() {
  static const TLPREventRequest empty;
  return empty;
}

}  // namespace

// Gives "" for a value outside the three listed ones.
std::string_view CameraTransferTypeCode(TCameraTransferType type) {
  switch (type) {
    case TCameraTransferType::ctFFP: return "FFP";
    case TCameraTransferType::ctFIC: return "FIC";
    case TCameraTransferType::ctFLC: return "FLC";
  }
  return "";
}

// Any type other than ftSFTP is named "FTP".
std::string_view FileTransferTypeName(TFileTransferType type) {
  return type == TFileTransferType::ftSFTP ? "SFTP" : "FTP";
}

// Each %s or %S takes the next of camera, date and time, in that order, and %% gives one '%'. For
// example, "a%%b%s" with camera "c" gives "a%bc". A fourth %s, any other letter, or a '%' at the
// very end throws invalid_argument. Fewer than three %s simply leave values unused.
std::string FormatSurroundingURL(std::string_view format, std::string_view camera, std::string_view date,
                                 std::string_view time) {
  const std::string_view values[] = {camera, date, time};
  std::size_t next = 0;
  std::string url;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      url += format[i];
      continue;
    }
    const char spec = i + 1 < format.size() ? format[i + 1] : '\0';
    if (spec == '%') {
      url += '%';
    } else if ((spec == 's' || spec == 'S') && next < 3) {
      url += values[next++];
    } else {
      throw std::invalid_argument("Format '" + std::string(format) + "' invalid or incompatible with argument");
    }
    // Skips the character after '%', which has already been handled.
    ++i;
  }
  return url;
}

// ---------------------------------------------------------------------------
// TSpikeBridgePlateEvent

TSpikeBridgePlateEvent::TSpikeBridgePlateEvent(std::string ACameraName, std::string ACameraDesc, std::string ALocation,
                                               std::string ALine, std::string ADirection, std::string_view ADatetime,
                                               std::string APlate, std::int32_t AConfidence, std::string CountryCode,
                                               std::string AFTPCameraType, std::string ACameraPath)
    : FCameraName(std::move(ACameraName)),
      FCameraDesc(std::move(ACameraDesc)),
      FLocation(std::move(ALocation)),
      FLine(std::move(ALine)),
      FDirection(std::move(ADirection)),
      FPlate(std::move(APlate)),
      FConfidence(AConfidence),
      FCountryCode(std::move(CountryCode)),
      FTPCameraType(std::move(AFTPCameraType)),
      FCameraPath(std::move(ACameraPath)) {
  // If the text is not ISO 8601 UTC, the date, time and milliseconds stay as their member
  // defaults. DoSendRequest rejects such text before ProcessEvent builds this object.
  core::TDateTime utc = 0;
  if (!TryISO8601ToUTC(ADatetime, utc)) return;
  FISO8601DateTimeUTC = std::string(ADatetime);
  const core::TDateTimeParts parts = core::DecodeDateTime(utc);
  // FDate holds whole days. FTime holds the fraction of a day, so 12:00:00.000 gives 43200000 /
  // 86400000 = 0.5.
  FDate = core::EncodeDateTime(parts.Year, parts.Month, parts.Day);
  FTime = (((parts.Hour * 60.0 + parts.Minute) * 60.0 + parts.Second) * 1000.0 + parts.Millisecond) / 86400000.0;
  FMilliseconds = static_cast<std::uint16_t>(parts.Millisecond);
}

// Gives DDMMYYYY,HHMMSS followed by at most the first two digits of the millisecond count. For
// example, 123 ms adds "12", 45 adds "45" and 7 adds "7".
std::string TSpikeBridgePlateEvent::DateTimePart() const {
  const core::TDateTimeParts parts = core::DecodeDateTime(FDate + FTime);
  const std::string m = std::to_string(FMilliseconds);
  return Pad(parts.Day, 2) + Pad(parts.Month, 2) + Pad(parts.Year, 4) + "," + Pad(parts.Hour, 2) +
         Pad(parts.Minute, 2) + Pad(parts.Second, 2) + m.substr(0, 2);
}

// Gives <description>_<DateTimePart>_<ms>.jpg. A kind character other than ' ' adds "_<char>"
// before ".jpg", such as "_w" for a colour picture.
std::string TSpikeBridgePlateEvent::MakeFederalPoliceFileName(char ImageNameChar,
                                                              const TSpikeBridgePlateRect& /*APlateRectData*/) const {
  std::string name = FileNamePart(FCameraDesc) + "_" + DateTimePart() + "_" + std::to_string(FMilliseconds);
  if (ImageNameChar != ' ') name += std::string("_") + ImageNameChar;
  return name + ".jpg";
}

// Every value, numbers included, goes into the JSON as a string. Width and height are computed in
// 64 bits, so Right - Left cannot overflow an int.
std::string TSpikeBridgePlateEvent::FederalPoliceText(const TSpikeBridgePlateRect& APlateRectData) const {
  // The time is the event's own UTC time, as the closing "Z" says.
  const core::TDateTimeParts t = core::DecodeDateTime(FDate + FTime);
  const std::string instant = Pad(t.Year, 4) + "-" + Pad(t.Month, 2) + "-" + Pad(t.Day, 2) + "T" + Pad(t.Hour, 2) +
                              ":" + Pad(t.Minute, 2) + ":" + Pad(t.Second, 2) + "." + Pad(FMilliseconds, 3) + "Z";
  TJSONValue object = TJSONValue::object();
  object["naam"] = FCameraDesc;
  object["locatie"] = FCountryCode;
  object["rijstrook"] = FLine;
  object["rijrichting"] = FDirection;
  object["tijdstip"] = instant;
  object["nummerplaat"] = FPlate;
  object["confidence"] = std::to_string(FConfidence);
  object["landcode"] = FLocation;
  object["x"] = std::to_string(APlateRectData.Left);
  object["width"] = std::to_string(static_cast<std::int64_t>(APlateRectData.Right) - APlateRectData.Left);
  object["y"] = std::to_string(APlateRectData.Top);
  object["height"] = std::to_string(static_cast<std::int64_t>(APlateRectData.Bottom) - APlateRectData.Top);
  return CompactJSONText(object);
}

std::string TSpikeBridgePlateEvent::FederalPoliceFileBytes(const TSpikeBridgePlateRect& APlateRectData) const {
  // The file is Windows-1252 text ending in CR LF.
  return platform::Utf8ToWindows1252(FederalPoliceText(APlateRectData) + "\r\n");
}

// Writes the file under AFilePath, which callers give as work folder plus prefix, and returns only
// the bare name, which is the name it takes on the server.
std::string TSpikeBridgePlateEvent::MakeFederalPoliceTextFile(const std::string& AFilePath,
                                                              const TSpikeBridgePlateRect& APlateRectData) const {
  const std::string name = FileNamePart(FCameraDesc) + "_" + DateTimePart() + "_" + std::to_string(FMilliseconds) +
                           ".lpr";
  const std::string path = AFilePath + name;
  if (!platform::ReplaceFileContents(path, FederalPoliceFileBytes(APlateRectData), core::kOwnerOnlyFileMode,
                                     /*followLink=*/false)) {
    throw std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
  return name;
}

// Gives <kind><DateTimePart>,<plate>,<confidence>.jpg, with the plate's slashes and control
// characters made safe.
std::string TSpikeBridgePlateEvent::MakeIcarosFileName(char ImageNameChar) const {
  return std::string(1, ImageNameChar) + DateTimePart() + "," + FileNamePart(FPlate) + "," +
         std::to_string(FConfidence) + ".jpg";
}

std::string TSpikeBridgePlateEvent::MakePLCFileName() const {
  return FileNamePart(FPlate) + "," + std::to_string(FConfidence) + ".lpr";
}

std::string TSpikeBridgePlateEvent::PLCFileBytes() const {
  // Two CR LF lines, plate then confidence. LineText keeps a plate from spilling onto further
  // lines.
  return platform::Utf8ToWindows1252(LineText(FPlate) + "\r\n" + std::to_string(FConfidence) + "\r\n");
}

// ---------------------------------------------------------------------------
// TSpikeBridgeEventImages

namespace {

// A value made once, by the first caller of Get; callers that come while it
// is being made wait for it. No lock is held while it is made. A making that
// throws (memory ran out) leaves the cell empty, and the next caller tries
// again. Once made, the value stays until the cell goes.
template <class T>
class TMadeOnce {
public:
  // Waits while another caller is making the value. A made value is kept even when it is itself
  // empty, such as a null picture from a failed decode, so only a throw makes a later caller try
  // again.
  template <class TMake>
  const T& Get(TMake&& make) {
    {
      platform::TUniqueLock guard(Lock);
      Ready.wait(guard.Native(), [this]() REQUIRES(Lock) { return !Making; });
      if (Value) return *Value;
      Making = true;
    }
    std::unique_ptr<T> made;
    try {
      made = std::make_unique<T>(make());
    } catch (...) {
      Finish(nullptr);
      throw;
    }
    return *Finish(std::move(made));
  }

private:
  // Stores the result and clears Making under the lock, then wakes the waiters after the lock is
  // released. The returned address stays valid because a stored value is never replaced.
  const T* Finish(std::unique_ptr<T> made) {
    const T* value = nullptr;
    {
      platform::TMutexLock guard(Lock);
      Value = std::move(made);
      value = Value.get();
      Making = false;
    }
    Ready.notify_all();
    return value;
  }

  platform::TMutex Lock;
  std::condition_variable Ready;
  std::unique_ptr<T> Value GUARDED_BY(Lock);
  bool Making GUARDED_BY(Lock) = false;
};

// The images held now, by event. An entry whose images have gone is replaced
// or swept by a later lookup; the images hold their event, so an address in
// the table names the same event for as long as its images live. Never
// freed: deliveries may still run while the process ends.
struct TSharedImages {
  platform::TMutex Lock;
  std::unordered_map<const TLPREventRequest*, std::weak_ptr<TSpikeBridgeEventImages>> ByEvent GUARDED_BY(Lock);
};

// Allocated once and never deleted, so the table still exists during static destruction.
TSharedImages& SharedImages() {
  static TSharedImages* const shared = new TSharedImages;
  return *shared;
}

// Returns null when the bytes do not decode as a JPEG.
std::unique_ptr<media::TFastDIB> Decoded(const std::string& base64) {
  auto picture = std::make_unique<media::TFastDIB>();
  if (!media::DecodeImageBytes(core::Base64ToBytes(base64), picture.get(), media::TVideoDecoderType::vdJPEGNative)) {
    return nullptr;
  }
  return picture;
}

// Empty bytes mean the conversion failed, and callers treat empty as failure.
core::TBytes EncodedJPEG(const media::TFastDIB& picture) {
  const std::unique_ptr<media::TJPEGImage> jpeg = media::TImageConverter::ToJPEG(&picture, kJPEGQuality);
  return jpeg ? jpeg->SaveToBytes() : core::TBytes();
}

}  // namespace

// Each product has its own cell, so Grey, SceneJPEG and the grey JPEG can call Scene from inside
// their own making without deadlock, and the scene is decoded only once.
struct TSpikeBridgeEventImages::TProducts {
  TMadeOnce<std::unique_ptr<media::TFastDIB>> Scene;
  TMadeOnce<std::unique_ptr<media::TFastDIB>> Grey;
  TMadeOnce<core::TBytes> SceneJPEG;
  TMadeOnce<core::TBytes> GreyJPEG;
  TMadeOnce<std::optional<core::TBytes>> CropBitmap;
};

TSpikeBridgeEventImages::TSpikeBridgeEventImages(std::shared_ptr<const TLPREventRequest> event)
    : Event(std::move(event)), Products(std::make_unique<TProducts>()) {}

TSpikeBridgeEventImages::~TSpikeBridgeEventImages() = default;

std::shared_ptr<TSpikeBridgeEventImages> TSpikeBridgeEventImages::Of(
    const std::shared_ptr<const TLPREventRequest>& event) {
  // A null event gets images of its own, outside the table. Their products read from NoEvent.
  if (!event) return std::make_shared<TSpikeBridgeEventImages>(nullptr);
  TSharedImages& shared = SharedImages();
  platform::TMutexLock guard(shared.Lock);
  // Sweeps the other dead entries. This event's own entry is kept because the lookup below reuses
  // or replaces it.
  std::erase_if(shared.ByEvent,
                [&](const auto& entry) { return entry.first != event.get() && entry.second.expired(); });
  std::weak_ptr<TSpikeBridgeEventImages>& entry = shared.ByEvent[event.get()];
  // Another delivery of the same event already holds images, so the decoded products are shared.
  if (auto images = entry.lock()) return images;
  auto images = std::make_shared<TSpikeBridgeEventImages>(event);
  entry = images;
  return images;
}

// Counts only entries whose images are still alive. Dead entries remain until the next Of sweeps
// them.
std::size_t TSpikeBridgeEventImages::SharedCount() {
  TSharedImages& shared = SharedImages();
  platform::TMutexLock guard(shared.Lock);
  return static_cast<std::size_t>(std::count_if(shared.ByEvent.begin(), shared.ByEvent.end(),
                                                [](const auto& entry) { return !entry.second.expired(); }));
}

const media::TFastDIB* TSpikeBridgeEventImages::Scene() {
  return Products->Scene
      .Get([this] { return Decoded((Event ? *Event : NoEvent()).ImageBase64()); })
      .get();
}

const media::TFastDIB* TSpikeBridgeEventImages::Grey() {
  return Products->Grey
      .Get([this]() -> std::unique_ptr<media::TFastDIB> {
        // A failed scene decode gives a null grey picture, and that null is kept as the grey
        // product.
        const media::TFastDIB* scene = Scene();
        if (!scene) return nullptr;
        auto grey = std::make_unique<media::TFastDIB>();
        media::ConvertToGrayscale(*scene, *grey);
        return grey;
      })
      .get();
}

const core::TBytes& TSpikeBridgeEventImages::SceneJPEG(bool grey) {
  // The grey and colour JPEGs are cached in separate cells, and either is empty when its picture
  // is missing or fails to encode.
  return (grey ? Products->GreyJPEG : Products->SceneJPEG).Get([this, grey] {
    const media::TFastDIB* picture = grey ? Grey() : Scene();
    return picture ? EncodedJPEG(*picture) : core::TBytes();
  });
}

const core::TBytes* TSpikeBridgeEventImages::CropBitmap() {
  const std::optional<core::TBytes>& bitmap = Products->CropBitmap.Get([this]() -> std::optional<core::TBytes> {
    // Receivers take the crop as a Windows bitmap; the decoded crop goes once it is written.
    const std::unique_ptr<media::TFastDIB> crop = Decoded((Event ? *Event : NoEvent()).PlateImageBase64());
    if (!crop) return std::nullopt;
    return media::SaveBitmapToBytes(*crop);
  });
  // Null when the crop is absent or does not decode. That result is cached, so it is not retried.
  return bitmap ? &*bitmap : nullptr;
}

// ---------------------------------------------------------------------------
// Delivery lines

std::string ParseSpikeBridgeLine(std::string_view Text, const std::vector<std::string>& Passwords,
                                 TSpikeBridgeLine& Line) {
  // An address line is fields separated by ';'. The first field holds scheme, user, password,
  // host, port and folder, and the second holds the flags starting with "FLT". Each error text
  // begins with a space because the caller logs it straight after the line.
  std::vector<std::string> parts;
  SplitItems(Text, parts, ';');
  const std::string first = parts.empty() ? std::string() : parts[0];
  if (!StartsText(first, "FTP") && !StartsText(first, "SFTP")) {
    return " Server type error - It is not a FTP/SFTP:  - " + first;
  }
  const std::size_t at = first.find('@');
  if (at == std::string::npos) return R"( Parameter error - "@" not found)";
  const std::string beforeAt = first.substr(0, at);
  if (beforeAt.find(':') == std::string::npos) return " Parameter error - FTP server type not found";
  if (parts.size() < 2 || !StartsText(parts[1], "FLT")) return R"( Parameter error - "FLT" not found)";

  TSpikeBridgeLine line;
  std::string scheme, rest;
  // How the scheme is split from the rest is left to SplitKeyValue. A scheme containing "SFTP"
  // selects SFTP.
  SplitKeyValue(beforeAt, ':', scheme, rest);
  const std::size_t colon = rest.find(':');
  // Everything after the first ':' of the rest is the password, so the password may itself contain
  // ':'.
  line.Password = colon == std::string::npos ? rest : rest.substr(colon + 1);
  std::string user = platform::TrimBlanksCopy(colon == std::string::npos ? rest : rest.substr(0, colon));
  // Drops the first two characters of the trimmed user, so two characters or fewer leave the user
  // empty.
  line.User = user.size() > 2 ? user.substr(2) : std::string();
  const std::string afterAt = first.substr(at + 1);
  const std::size_t hostEnd = afterAt.find(':');
  line.Host = afterAt.substr(0, hostEnd);
  const std::string portAndFolder = hostEnd == std::string::npos ? std::string() : afterAt.substr(hostEnd + 1);
  const std::size_t slash = portAndFolder.find('/');
  // The port is the text before the first '/'. A port that is not a number throws, which ends the
  // whole delivery rather than skipping this line.
  line.Port = StrToInt(portAndFolder.substr(0, slash));
  // The folder keeps its leading '/'.
  line.Directory = slash == std::string::npos ? std::string() : portAndFolder.substr(slash);
  line.TransferType = ContainsText(scheme, "SFTP") ? TFileTransferType::ftSFTP : TFileTransferType::ftFTP;
  line.Flags = parts[1];
  // A password written "passN", in any case, means item N of the service's ';'-separated
  // passwords, with that item's first two characters dropped. For example, "PASS2" takes item 2.
  for (std::size_t n = 1; n <= Passwords.size(); ++n) {
    if (platform::SameTextAscii(line.Password, "pass" + std::to_string(n))) {
      line.Password = Passwords[n - 1].size() > 2 ? Passwords[n - 1].substr(2) : std::string();
      break;
    }
  }
  Line = std::move(line);
  return {};
}

// ---------------------------------------------------------------------------
// TRequestBridgeSpikeBridge

TRequestBridgeSpikeBridge::TRequestBridgeSpikeBridge(std::unique_ptr<TService> service,
                                                     std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  // Fields throws for a service without SpikeBridge fields, so such a driver is never built.
  Fields();  // a service of another kind is refused here
  Method = THTTPMethod::hmGet;
  // Local work files go under the program folder; see WriteWorkFile.
  FLocalFilePath = platform::GetProgramFolder() + std::string(kSpikeBridgeDataFolder);
}

TRequestBridgeSpikeBridge::~TRequestBridgeSpikeBridge() {
  // Closes the connection before the driver leaves the parked set it joined in Initialize.
  FUploads.reset();
  FWatch.TakeOut(this);
}

const TRequestBridgeSpikeBridge::TFieldsSpikeBridge& TRequestBridgeSpikeBridge::Fields() const {
  return Service->RequireFieldsAs<TFieldsSpikeBridge>("The SpikeBridge driver needs the fields of its service");
}

const TRequestBridgeSpikeBridge::TCameraSpikeBridge& TRequestBridgeSpikeBridge::Camera() const {
  // When the service has no SpikeBridge camera, a default-constructed camera is used.
  static const TCameraSpikeBridge none;
  const auto* camera = Service->CameraAs<TCameraSpikeBridge>();
  return camera ? *camera : none;
}

const std::string& TRequestBridgeSpikeBridge::Plate() const {
  return (LPREvent ? *LPREvent : NoEvent()).LicensePlate();
}

void TRequestBridgeSpikeBridge::Initialize() {
  TBridgeRequestHTTP::Initialize();
  FNeedDeleteFiles = TConfig::Read(ConfigKeys::SpikeBridgeDeleteFiles) != 0;
  FHostKeyPolicy = TConfig::Read(ConfigKeys::SpikeBridgeSFTPHostKeys);
  FKnownHostsFile = TConfig::Read(ConfigKeys::SpikeBridgeSFTPKnownHosts);
  // A relative known-hosts path is taken from the program folder.
  if (!FKnownHostsFile.empty() && FKnownHostsFile.front() != '/') {
    FKnownHostsFile = platform::GetProgramFolder() + FKnownHostsFile;
  }
  // Only deliveries that delete their work files get a prefix. It is a new GUID text without its
  // first and last characters, plus '_', so two deliveries writing the same name use different
  // local files.
  if (FNeedDeleteFiles) {
    const std::string guid = core::NewGuidText();
    FWorkFilePrefix = guid.substr(1, guid.size() - 2) + "_";
  }
  const TLPREventRequest& event = LPREvent ? *LPREvent : NoEvent();
  // Must run before the delivery starts. The destructor's TakeOut undoes it.
  FWatch.Park(event.RecordNumber(), event.LicensePlate(),
              std::static_pointer_cast<TRequestBridgeSpikeBridge>(shared_from_this()));
}

template <class TStep>
void TRequestBridgeSpikeBridge::Guarded(TStep&& step) {
  try {
    step();
  } catch (const TDeliveryEnded&) {
    // Answered already.
  } catch (const std::exception& e) {
    FailDelivery(e.what());
  } catch (...) {
    FailDelivery("Unknown error");
  }
}

void TRequestBridgeSpikeBridge::FailDelivery(const std::string& message) {
  // Only the log copy is passed through MaskSecretsForLog.
  if (TPlatewiseLog::Active()) TPlatewiseLog::LogErrorSendingPlate(Service->Name, Plate(), MaskSecretsForLog(message));
  Respond(false, "499", std::string(kRecordDataError) + Plate() + " - " + message);
}

void TRequestBridgeSpikeBridge::DoSendRequest() {
  // Once SendGET has started the transfer, what follows it may already run on
  // another thread: nothing of the driver is touched after it.
  Guarded([this] {
    const TLPREventRequest& event = LPREvent ? *LPREvent : NoEvent();
    if (TPlatewiseLog::Active()) TPlatewiseLog::LogSendingPlate(Service->Name, Plate());
    Log(event.DateTime() + "New value " + core::FormatDateTime("ddddd", 0, core::TFormatSettings::SystemDefault()));
    // FEventTimeUTC is needed later for the URL's date and time.
    if (!TryISO8601ToUTC(event.DateTime(), FEventTimeUTC)) {
      // Nothing can be named without the time; the controller still waits
      // for an answer.
      FailDelivery(std::string(kInvalidEventTime) + event.DateTime());
      return;
    }
    const auto& fields = Fields();
    const auto& camera = Camera();
    // With no server format or no surrounding camera, nothing is fetched and the event is
    // processed at once.
    if (fields.SentrovaServer.empty() || camera.CameraSurroding.empty()) {
      ProcessEvent();
      return;
    }
    const auto& settings = core::TFormatSettings::SystemDefault();
    // The URL gets the camera name, then the UTC date as yyyy.mm.dd and the time as hh.nn.ss, in
    // the order FormatSurroundingURL fills its %s.
    URL = FormatSurroundingURL(fields.SentrovaServer, camera.CameraSurroding,
                               core::FormatDateTime("yyyy.mm.dd", FEventTimeUTC, settings),
                               core::FormatDateTime("hh.nn.ss", FEventTimeUTC, settings));
    Log(URL);
    Log("Camera: " + event.CameraName() + " " + URL);
    Method = THTTPMethod::hmGet;
    SendGET();
  });
}

void TRequestBridgeSpikeBridge::ProcessImageResponse(std::string_view Body) {
  // Keeps the fetched body so that SurroundingImage can decode it if an FFP colour picture is
  // sent.
  FSurrodingImageStream = std::make_unique<core::TMemoryStream>();
  FSurrodingImageStream->LoadFrom(Body);
  Guarded([this] { ProcessEvent(); });
}

void TRequestBridgeSpikeBridge::ProcessEvent() {
  // A connection ends with the delivery, whichever way it ends, and the
  // delivery lets go of the event's images.
  struct TCloseUploads {
    std::unique_ptr<platform::FileUploadSession>& Uploads;
    std::shared_ptr<TSpikeBridgeEventImages>& Images;
    // Runs on every way out of ProcessEvent, including exceptions. It closes the session and drops
    // this delivery's share of the event images.
    ~TCloseUploads() {
      Uploads.reset();
      Images.reset();
    }
  } closeUploads{FUploads, FEventImages};
  const TLPREventRequest& event = LPREvent ? *LPREvent : NoEvent();
  const auto& fields = Fields();
  const auto& camera = Camera();
  // A hit that is not a number throws here, which becomes a 499 answer through Guarded.
  const TSpikeBridgePlateEvent plateEvent(event.CameraName(), event.CameraDescription(), event.Country(), camera.Line,
                                          camera.Direction, event.DateTime(), event.LicensePlate(),
                                          StrToInt(event.Hit()), camera.CountryCode, camera.CameraFTPType,
                                          camera.CameraPath);
  if (plateEvent.FPlate.empty()) {
    if (TPlatewiseLog::Active()) TPlatewiseLog::LogErrorSendingPlate(Service->Name, Plate(), "No plate to read");
    Respond(false, "499", "No Parse LPR data record: ");
    return;
  }
  TSpikeBridgePlateRect rect;
  // Without a plate rectangle, the rectangle keeps its default values.
  if (const TPlateRect* plateRect = event.PlateRect()) {
    rect = {plateRect->Left(), plateRect->Top(), plateRect->Right(), plateRect->Bottom()};
  }
  if (event.ImageBase64().empty()) {
    Respond(false, "499", Plate() + " - No image plate to decode");
    if (TPlatewiseLog::Active()) TPlatewiseLog::LogErrorSendingPlate(Service->Name, Plate(), "No image plate to decode");
    return;
  }
  std::vector<std::string> passwords;
  SplitItems(fields.Password, passwords, ';');
  // Lines end with CR (CR LF); a lone LF ends a line as well.
  std::string addresses = fields.FTPAddress;
  for (char& c : addresses) {
    if (c == '\n') c = '\r';
  }
  std::vector<std::string> lines;
  SplitItems(addresses, lines, '\r');
  for (const std::string& text : lines) {
    if (text.empty()) continue;
    TSpikeBridgeLine line;
    if (const std::string error = ParseSpikeBridgeLine(text, passwords, line); !error.empty()) {
      Log(text + error);
      continue;
    }
    // Reset for each line, so every server gets its own Federal Police text file, at most once.
    FPutTextFile = false;
    // A line that does not connect is skipped after Connect logs it. An exception from a line that
    // did connect ends the delivery, and later lines are not tried.
    if (Connect(line)) DeliverLine(line, plateEvent, rect);
  }
  Disconnect();
  // Success is answered once every line has been tried, whether or not any of them connected.
  Respond(true, {}, kResultTrueData);
}

void TRequestBridgeSpikeBridge::Disconnect() { FUploads.reset(); }

bool TRequestBridgeSpikeBridge::Connect(const TSpikeBridgeLine& line) {
  // Closes the previous line's session before opening a new one.
  Disconnect();
  FTransferType = line.TransferType;
  const bool sftp = line.TransferType == TFileTransferType::ftSFTP;
  platform::FileServerSettings settings;
  settings.Url = std::string(sftp ? "sftp://" : "ftp://") + line.Host + ":" + std::to_string(line.Port);
  settings.User = line.User;
  settings.Password = line.Password;  // also the answer to keyboard-interactive prompts
  settings.Folder = line.Directory;
  settings.ConnectTimeout = kConnectTimeout;
  settings.IdleTimeout = kReadTimeout;
  settings.Cancel = StopToken();
  if (sftp) {
    // Policy 0 accepts any host key and 2 accepts only known hosts. Any other value adds unknown
    // hosts to the known-hosts file.
    switch (FHostKeyPolicy) {
      case 0: settings.HostKeyPolicy = platform::SshHostKeyPolicy::AcceptAny; break;
      case 2: settings.HostKeyPolicy = platform::SshHostKeyPolicy::KnownHostsOnly; break;
      default: settings.HostKeyPolicy = platform::SshHostKeyPolicy::AddUnknownToKnownHosts; break;
    }
    settings.KnownHostsFile = FKnownHostsFile;
  }
  auto uploads = std::make_unique<platform::FileUploadSession>(std::move(settings));
  const platform::FileUploadResult connected = uploads->Connect();
  // On failure FUploads stays null, and the caller skips the line.
  if (!connected.Ok()) {
    Log(std::string(sftp ? "SFTP server not connected: " : "FTP server not connected: ") + connected.Error);
    return false;
  }
  FUploads = std::move(uploads);
  return true;
}

void TRequestBridgeSpikeBridge::DeliverLine(const TSpikeBridgeLine& line, const TSpikeBridgePlateEvent& plateEvent,
                                            const TSpikeBridgePlateRect& rect) {
  // The first of the camera's ';'-separated types found anywhere in the line's flags is chosen.
  // For example, types "FFP;FIC" with flags that contain only "FIC" give "FIC". With no match,
  // nothing is sent to this line.
  std::vector<std::string> types;
  SplitItems(plateEvent.FTPCameraType, types, ';');
  std::string cameraType;
  bool found = false;
  for (const std::string& type : types) {
    if (ContainsText(line.Flags, type)) {
      cameraType = type;
      found = true;
      break;
    }
  }
  if (!found) return;
  // Each flag is tested on its own, so one line may get the colour picture, the grey picture, the
  // crop and the PLC file, in that order.
  if (ContainsText(line.Flags, "clf")) SendColourImage(false, cameraType, plateEvent, rect);
  if (ContainsText(line.Flags, "grf")) SendColourImage(true, cameraType, plateEvent, rect);
  if (ContainsText(line.Flags, "crf")) SendCropImage(cameraType, plateEvent, rect);
  if (ContainsText(line.Flags, "ptf")) SendPLCFile(cameraType, plateEvent);
}

void TRequestBridgeSpikeBridge::SendColourImage(bool grey, std::string_view cameraType,
                                                const TSpikeBridgePlateEvent& plateEvent,
                                                const TSpikeBridgePlateRect& rect) {
  // A picture that cannot be decoded answers 499 and ends the whole delivery, not just this line.
  RequireScene(grey);
  const char kind = grey ? 'n' : 'w';
  if (ContainsText(cameraType, "FFP")) {
    const std::string name = plateEvent.MakeFederalPoliceFileName(kind, rect);
    // Only the colour FFP picture takes the fetched surrounding image. Grey pictures and FIC
    // always come from the event's own scene.
    if (!grey && FSurrodingImageStream) {
      Transfer(WriteJPEG(name, SurroundingImage()), name);
    } else {
      Transfer(WriteWorkFile(name, SceneJPEG(grey, name)), name);
    }
    SendFederalPoliceTextFile(plateEvent, rect);
  }
  if (ContainsText(cameraType, "FIC")) {
    const std::string name = plateEvent.MakeIcarosFileName(kind);
    // The remote name is the camera path followed by the file name, and no text file goes with it.
    Transfer(WriteWorkFile(name, SceneJPEG(grey, name)), plateEvent.FCameraPath + name);
  }
}

void TRequestBridgeSpikeBridge::SendCropImage(std::string_view cameraType, const TSpikeBridgePlateEvent& plateEvent,
                                              const TSpikeBridgePlateRect& rect) {
  // Receivers take the crop as a Windows bitmap, under its ".jpg" name.
  const core::TBytes* bitmap = CropBitmap();
  // A missing or undecodable crop sends nothing, with no error.
  if (!bitmap) return;
  if (ContainsText(cameraType, "FFP")) {
    const std::string name = plateEvent.MakeFederalPoliceFileName('p', rect);
    Transfer(WriteWorkFile(name, *bitmap), name);
    SendFederalPoliceTextFile(plateEvent, rect);
  }
  if (ContainsText(cameraType, "FIC")) {
    const std::string name = plateEvent.MakeIcarosFileName('p');
    Transfer(WriteWorkFile(name, *bitmap), plateEvent.FCameraPath + name);
  }
}

void TRequestBridgeSpikeBridge::SendPLCFile(std::string_view cameraType, const TSpikeBridgePlateEvent& plateEvent) {
  if (!ContainsText(cameraType, "FLC")) return;
  const std::string name = plateEvent.MakePLCFileName();
  Transfer(WriteWorkFile(name, plateEvent.PLCFileBytes()), name);
}

void TRequestBridgeSpikeBridge::SendFederalPoliceTextFile(const TSpikeBridgePlateEvent& plateEvent,
                                                          const TSpikeBridgePlateRect& rect) {
  // FPutTextFile keeps a line that gets both picture and crop from sending the text file twice.
  if (FPutTextFile) return;
  const std::string name = plateEvent.MakeFederalPoliceTextFile(FLocalFilePath + FWorkFilePrefix, rect);
  Transfer(FLocalFilePath + FWorkFilePrefix + name, name);
  FPutTextFile = true;
}

void TRequestBridgeSpikeBridge::DecodeFailure() {
  Respond(false, "499", "Error decodify the plate image " + Plate());
  if (TPlatewiseLog::Active()) {
    TPlatewiseLog::LogErrorSendingPlate(Service->Name, Plate(), "The image plate was no decoded");
  }
  // The answer is already given, so this throw only unwinds to Guarded without a second answer.
  throw TDeliveryEnded{};
}

TSpikeBridgeEventImages& TRequestBridgeSpikeBridge::EventImages() {
  // Fetched on first use and released when ProcessEvent ends.
  if (!FEventImages) FEventImages = TSpikeBridgeEventImages::Of(LPREvent);
  return *FEventImages;
}

void TRequestBridgeSpikeBridge::RequireScene(bool grey) {
  if (!(grey ? EventImages().Grey() : EventImages().Scene())) DecodeFailure();
}

const core::TBytes& TRequestBridgeSpikeBridge::SceneJPEG(bool grey, std::string_view name) {
  const core::TBytes& bytes = EventImages().SceneJPEG(grey);
  // Empty bytes mean there was no picture or it did not encode as a JPEG.
  if (bytes.empty()) throw std::runtime_error("The JPEG image " + std::string(name) + " could not be written");
  return bytes;
}

const media::TFastDIB& TRequestBridgeSpikeBridge::SurroundingImage() {
  // Decoded once per driver. Callers check that FSurrodingImageStream is set before calling.
  if (!FSurrounding) {
    auto surrounding = std::make_unique<media::TFastDIB>();
    if (!media::DecodeImageStream(*FSurrodingImageStream, surrounding.get(), media::TVideoDecoderType::vdJPEGNative)) {
      DecodeFailure();
    }
    FSurrounding = std::move(surrounding);
  }
  return *FSurrounding;
}

const core::TBytes* TRequestBridgeSpikeBridge::CropBitmap() { return EventImages().CropBitmap(); }

std::string TRequestBridgeSpikeBridge::WriteWorkFile(std::string_view name, std::string_view bytes) const {
  // Plate images are personal data: the files are the program's own. The work
  // folder is not made here; without it the delivery fails.
  const std::string path = FLocalFilePath + FWorkFilePrefix + std::string(name);
  // The file is made for its owner only and a link at the path is not followed. The errno text
  // goes into the thrown message.
  if (!platform::ReplaceFileContents(path, bytes, core::kOwnerOnlyFileMode, /*followLink=*/false)) {
    throw std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
  return path;
}

std::string TRequestBridgeSpikeBridge::WriteWorkFile(std::string_view name, const core::TBytes& bytes) const {
  return WriteWorkFile(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Encodes on every call. Nothing is cached here, unlike the event images.
std::string TRequestBridgeSpikeBridge::WriteJPEG(std::string_view name, const media::TFastDIB& picture) const {
  const core::TBytes bytes = EncodedJPEG(picture);
  if (bytes.empty()) throw std::runtime_error("The JPEG image " + std::string(name) + " could not be written");
  return WriteWorkFile(name, bytes);
}

void TRequestBridgeSpikeBridge::Transfer(const std::string& localPath, const std::string& remoteName) {
  const std::string kind(FileTransferTypeName(FTransferType));
  // A missing local file is logged and skipped without error.
  if (!core::FileExistsOnDisk(localPath)) {
    Log("Error: " + kind + " - Local File: " + localPath + " Local file doesnt exists");
    return;
  }
  core::TBytes bytes;
  const bool read = core::ReadFileBytes(localPath, bytes);
  platform::FileUploadResult sent;
  // A read failure or a missing session becomes an ordinary failed result, so deleting and
  // reporting below treat it like a failed upload.
  if (!read) {
    sent.ErrorKind = platform::TransferError::Other;
    sent.Error = "The local file " + localPath + " could not be read";
  } else if (!FUploads) {
    sent.ErrorKind = platform::TransferError::Other;
    sent.Error = "Not connected";
  } else {
    sent = FUploads->Upload(remoteName, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // A work file goes once it was offered, sent or not: plate images are not
  // left behind by a failed transfer.
  if (FNeedDeleteFiles) {
    std::error_code error;
    // Removing a file that is already gone is not an error. A removal error throws only after a
    // successful send or for SFTP. A failed FTP send goes on to report its own error below.
    if (!std::filesystem::remove(localPath, error) && error) {
      if (sent.Ok() || FTransferType == TFileTransferType::ftSFTP) {
        throw std::runtime_error("The local file " + localPath + " could not be deleted: " + error.message());
      }
    }
  }
  if (!sent.Ok()) {
    // A failed SFTP upload is only logged, and the delivery goes on. A failed FTP upload throws
    // and ends the delivery with 499.
    if (FTransferType == TFileTransferType::ftSFTP) {
      Log("SFTP can not upload the file: " + sent.Error);
    } else {
      throw std::runtime_error(sent.Error);
    }
  }
}

}  // namespace sentrova::bridge
