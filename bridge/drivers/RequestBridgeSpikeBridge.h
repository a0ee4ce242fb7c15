#pragma once
// The SpikeBridge driver (service type stSpikeBridge): delivers a plate read as
// files to FTP or SFTP servers, after one of three receiver conventions chosen
// per camera and per delivery line: the Federal Police images with their
// ".lpr" JSON text file, the Icaros images under the camera's path, and the
// PLC text file. The images are the scene (colour, or its grey copy) as JPEG
// and the plate crop, which receivers take as a Windows bitmap under a ".jpg"
// name. Before the delivery it may fetch a wider scene image of another camera
// (the surrounding image) from the surveillance server over HTTP.
//
// Each file is written into the work folder LPRSpikeBridgeData/ of the
// program folder (which the driver does not create), sent, and deleted after
// sending when [SpikeBridge] DeleteFiles is on. With deletion on, a delivery's
// work files carry a prefix of its own, so that two deliveries of the same
// read (two SpikeBridge services of one event) never delete or replace each
// other's files; the names on the servers are the receivers' names.
//
// SFTP servers' host keys: [SpikeBridge] SFTPHostKeys says what is trusted
// (0 any key, 1 a new server's key is recorded in the known-hosts file
// [SpikeBridge] SFTPKnownHosts and a changed key is refused, 2 only keys
// already in that file).
//
// The driver is registered with TSpikeBridgeRequestsManager while it lives.
// It is made and sent on a delivery task; the uploads run synchronously on the
// task that sends or continues after the surrounding image's transfer (see
// bridge/drivers/BridgeRequest.h for ownership and threads).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/ClientDataFolders.h"
#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/shared/Service.h"
#include "core/Bytes.h"
#include "core/DateTime.h"

namespace sentrova::core {
class TMemoryStream;
}
namespace sentrova::media {
class TFastDIB;
}
namespace sentrova::platform {
class FileUploadSession;
}

namespace sentrova::bridge {

class TSpikeBridgeRequestsManager;


// The codes of the camera transfer types and of the transfer kinds.
enum class TCameraTransferType { ctFFP, ctFIC, ctFLC };
enum class TFileTransferType { ftFTP, ftSFTP };
std::string_view CameraTransferTypeCode(TCameraTransferType type);  // "FFP", "FIC", "FLC"
std::string_view FileTransferTypeName(TFileTransferType type);      // "FTP", "SFTP"

// ISO 8601 text is read by core::TryISO8601ToUTC (core/DateTime.h).
using core::TryISO8601ToUTC;

// Formats a surrounding-image URL: each "%s" of format takes the next of the
// three values, "%%" gives "%". Throws std::invalid_argument ("Format '...'
// invalid or incompatible with argument") for any other "%" and for a fourth
// "%s".
std::string FormatSurroundingURL(std::string_view format, std::string_view camera, std::string_view date,
                                 std::string_view time);

// The edges of the plate in the scene image.
struct TSpikeBridgePlateRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
};

// The values one delivery needs, made once per event.
class TSpikeBridgePlateEvent {
public:
  // When ADatetime reads as ISO 8601 it is kept in FISO8601DateTimeUTC and the
  // UTC time goes into FDate (whole days), FTime (fraction of the day) and
  // FMilliseconds; otherwise those stay empty and 0.
  TSpikeBridgePlateEvent(std::string ACameraName, std::string ACameraDesc, std::string ALocation, std::string ALine,
                         std::string ADirection, std::string_view ADatetime, std::string APlate,
                         std::int32_t AConfidence, std::string CountryCode, std::string AFTPCameraType,
                         std::string ACameraPath);

  // CameraDesc "_" DDMMYYYY "," HHmmss M2 "_" M "_" C ".jpg"; C " " leaves out
  // the "_" C part. The camera description and the plate are put into names
  // with '/', '\' and control characters replaced by '_', so that a name
  // never reaches into another folder.
  std::string MakeFederalPoliceFileName(char ImageNameChar, const TSpikeBridgePlateRect& APlateRectData) const;
  // Writes the Federal Police text file to AFilePath followed by its name
  // (AFilePath: the work folder with the delivery's prefix) and answers the
  // name. Throws std::runtime_error when it cannot be written.
  std::string MakeFederalPoliceTextFile(const std::string& AFilePath, const TSpikeBridgePlateRect& APlateRectData) const;
  // C DDMMYYYY "," HHmmss M2 "," Plate "," Confidence ".jpg".
  std::string MakeIcarosFileName(char ImageNameChar) const;
  // Plate "," Confidence ".lpr".
  std::string MakePLCFileName() const;

  // The Federal Police text file's line (UTF-8, without the line end): the
  // compact JSON object naam, locatie, rijstrook, rijrichting, tijdstip,
  // nummerplaat, confidence, landcode, x, width, y, height, all strings.
  std::string FederalPoliceText(const TSpikeBridgePlateRect& APlateRectData) const;
  // The file's bytes: that line, CR LF, in Windows-1252.
  std::string FederalPoliceFileBytes(const TSpikeBridgePlateRect& APlateRectData) const;
  // The PLC file's bytes: plate, CR LF, confidence, CR LF, in Windows-1252.
  // The receivers read the file line by line: a control character of the
  // plate (a CR or LF would start a line of its own) is written as '_', as in
  // the file's name.
  std::string PLCFileBytes() const;

  std::string FCameraName;
  std::string FCameraDesc;
  std::string FLocation;
  std::string FLine;
  std::string FDirection;
  std::string FISO8601DateTimeUTC;
  core::TDateTime FDate = 0;
  core::TDateTime FTime = 0;
  std::uint16_t FMilliseconds = 0;
  std::string FPlate;
  std::int32_t FConfidence = 0;
  std::string FCountryCode;
  std::string FTPCameraType;
  std::string FCameraPath;

private:
  // "DDMMYYYY" "," "HHmmss" M2 of the event time.
  std::string DateTimePart() const;
};

// The images of one event as its SpikeBridge deliveries send them, made once
// for all of them: one event may name many SpikeBridge services, whose
// deliveries run side by side, and a decoded scene costs up to the decoder's
// pixel limit (3 bytes a pixel, and as much again for the grey copy and each
// encoding under way), so a decode per delivery multiplied that by the number
// of services. Each product is made by the first delivery that asks for it
// while the others that ask wait for it; nothing is made that no delivery
// asks for. Any thread.
class TSpikeBridgeEventImages {
public:
  explicit TSpikeBridgeEventImages(std::shared_ptr<const TLPREventRequest> event);
  ~TSpikeBridgeEventImages();
  TSpikeBridgeEventImages(const TSpikeBridgeEventImages&) = delete;
  TSpikeBridgeEventImages& operator=(const TSpikeBridgeEventImages&) = delete;

  // The images of event, shared with every delivery of the same event that
  // holds them now. A null event gets images of its own.
  static std::shared_ptr<TSpikeBridgeEventImages> Of(const std::shared_ptr<const TLPREventRequest>& event);
  // Events whose images are held now.
  static std::size_t SharedCount();

  // The decoded scene and its grey copy; null when the scene does not decode.
  const media::TFastDIB* Scene();
  const media::TFastDIB* Grey();
  // The scene or its grey copy as JPEG; empty when it does not decode or
  // encode.
  const core::TBytes& SceneJPEG(bool grey);
  // The plate crop as a Windows bitmap; null when it does not decode.
  const core::TBytes* CropBitmap();

private:
  struct TProducts;
  const std::shared_ptr<const TLPREventRequest> Event;
  const std::unique_ptr<TProducts> Products;
};

// One line of the service's FTPAddress, taken apart.
struct TSpikeBridgeLine {
  TFileTransferType TransferType = TFileTransferType::ftFTP;
  std::string User;
  std::string Password;
  std::string Host;
  std::int32_t Port = 0;
  std::string Directory;
  std::string Flags;  // the flags part, "FLT..."
};

// Takes a line apart. Answers the error text that is logged after the line
// when a check fails (and leaves Line unchanged); empty when it passed. A port
// that is not an integer throws std::invalid_argument (it fails the delivery).
// Password references ("pass" N) are resolved against Passwords.
std::string ParseSpikeBridgeLine(std::string_view Text, const std::vector<std::string>& Passwords,
                                 TSpikeBridgeLine& Line);

class TRequestBridgeSpikeBridge final : public TBridgeRequestHTTP {
public:
  // Reads [SpikeBridge] DeleteFiles and the host-key settings; the work folder
  // is the program folder's LPRSpikeBridgeData/. Throws std::invalid_argument
  // for a service whose field set is not TFieldsSpikeBridge.
  TRequestBridgeSpikeBridge(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);
  // Closes the connection and takes the driver out of its manager.
  ~TRequestBridgeSpikeBridge() override;

  const std::string& LocalFilePath() const { return FLocalFilePath; }

protected:
  // Registers with the process-wide manager, when one runs.
  void Initialize() override;
  // Logs, reads the event time, then fetches the surrounding image or
  // delivers at once.
  void DoSendRequest() override;
  // The surrounding image arrived: kept, then the delivery.
  void ProcessImageResponse(std::string_view Body) override;

private:
  using TFieldsSpikeBridge = TServiceSpikeBridge::TFieldsSpikeBridge;
  using TCameraSpikeBridge = TServiceSpikeBridge::TCameraSpikeBridge;

  const TFieldsSpikeBridge& Fields() const;
  const TCameraSpikeBridge& Camera() const;
  const std::string& Plate() const;

  // Runs step; an exception fails the delivery with the "Error to get the
  // record data from plate: " answer (unless the delivery already answered).
  template <class TStep>
  void Guarded(TStep&& step);
  void FailDelivery(const std::string& message);

  void ProcessEvent();
  void DeliverLine(const TSpikeBridgeLine& line, const TSpikeBridgePlateEvent& plateEvent,
                   const TSpikeBridgePlateRect& rect);
  bool Connect(const TSpikeBridgeLine& line);
  void Disconnect();
  void SendColourImage(bool grey, std::string_view cameraType, const TSpikeBridgePlateEvent& plateEvent,
                       const TSpikeBridgePlateRect& rect);
  void SendCropImage(std::string_view cameraType, const TSpikeBridgePlateEvent& plateEvent,
                     const TSpikeBridgePlateRect& rect);
  void SendPLCFile(std::string_view cameraType, const TSpikeBridgePlateEvent& plateEvent);
  void SendFederalPoliceTextFile(const TSpikeBridgePlateEvent& plateEvent, const TSpikeBridgePlateRect& rect);

  // The event's images, shared by every SpikeBridge delivery of the event
  // (TSpikeBridgeEventImages): the scene, its grey copy, their JPEG encodings
  // and the crop's bitmap are each made once per event. The surrounding image
  // is this delivery's own, decoded once. A failure of the scene or
  // surrounding image gives the decode-failure answer and ends the delivery;
  // a crop that does not decode answers null.
  TSpikeBridgeEventImages& EventImages();
  void RequireScene(bool grey);
  const core::TBytes& SceneJPEG(bool grey, std::string_view name);
  const media::TFastDIB& SurroundingImage();
  const core::TBytes* CropBitmap();
  [[noreturn]] void DecodeFailure();

  // Writes bytes as the work file of name; answers its path. Throws when it
  // cannot be written (a missing work folder among the reasons).
  std::string WriteWorkFile(std::string_view name, std::string_view bytes) const;
  std::string WriteWorkFile(std::string_view name, const core::TBytes& bytes) const;
  std::string WriteJPEG(std::string_view name, const media::TFastDIB& picture) const;
  // Sends the work file under remoteName; deletes it afterwards when asked.
  void Transfer(const std::string& localPath, const std::string& remoteName);

  std::string FLocalFilePath;
  bool FPutTextFile = false;
  std::unique_ptr<core::TMemoryStream> FSurrodingImageStream;
  bool FNeedDeleteFiles = true;
  // The connection of the current line; null between lines.
  std::unique_ptr<platform::FileUploadSession> FUploads;
  TFileTransferType FTransferType = TFileTransferType::ftFTP;
  // Put before the names of the work files: empty when they are kept.
  std::string FWorkFilePrefix;
  std::int32_t FHostKeyPolicy = 1;
  std::string FKnownHostsFile;
  core::TDateTime FEventTimeUTC = 0;

  // Taken at the first image the delivery needs, let go when it has ended.
  std::shared_ptr<TSpikeBridgeEventImages> FEventImages;
  std::unique_ptr<media::TFastDIB> FSurrounding;
  TParkedWatch<TSpikeBridgeRequestsManager> FWatch;
};

}  // namespace sentrova::bridge
