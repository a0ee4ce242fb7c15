#pragma once
// How a driver reaches the device or server it serves: the full connection
// description of one camera as it travels in the configuration commands of
// the plate-recognition and analytics servers (TCameraConnectionData, with a
// stored form of three-letter keys), and the narrower records that a
// plate-recognition or analytics driver keeps for its own link.
//
// These belong to the recognition drivers, which sit above the object model;
// they live here because the camera connection carries the camera record's PTZ
// settings and a media profile, both of this layer, and every user above can
// include them.
//
// TCameraConnectionData block, in write order: "NAM", "MDL", "FWE", "VPT",
// "ADS", "PRT", "EXP" (the port array's own block), "SSL", "USR", "PWD" (the
// password in plain: the processing servers read it so), "FGP", "TMO"
// (Cardinal), "TPT", "PFE" (the media profile by the record serialiser),
// "URY", "URM", the camera PTZ keys under "PTZ" in the full mode, "AID",
// "APT", "LPT", "LID", "EPM" (the parameter-driver array's own block). The
// reader takes "LID" before "LPT" and "PFE" last; "VPT", "PRT", "TMO", "TPT",
// "APT" and "LPT" are required.
//
// Plain values; one thread at a time per object.

#include <cstdint>
#include <string>

#include "core/Bytes.h"
#include "model/CamerasLibrary.h"
#include "model/DeviceDriverTypes.h"
#include "model/MediaProfilesLibrary.h"

namespace sentrova::model {

struct TCameraConnectionData {
  std::string Name;
  std::string Model;
  std::string Firmware;
  std::int32_t VideoPort = 0;
  std::string Address;  // host name or IP address
  std::int32_t Port = 0;  // control port
  TDeviceDriverExtraConnectionPortArray ExtraPorts;
  bool UseSSL = false;
  std::string User;
  std::string Password;
  core::TBytes Fingerprint;  // stored with the connection and passed on unchanged
  std::uint32_t Timeout = 0;
  TTransportType Transport = ttAuto;
  TMediaProfileData Profile;
  bool UseRelay = false;  // receive the camera through a relay
  bool UseRelayMulticast = false;
  TCameraDataPTZ PTZ;
  std::string AnalyticsCameraID;  // the camera on an analytics server
  std::int32_t AnalyticsProcessType = 0;
  std::string LPRCameraID;  // the camera on a plate-recognition server
  std::int32_t LPRProcessType = 0;
  TDeviceDriverExtraParameterDriverArray ExtraParameters;

  // The block; empty when writing fails.
  core::TBytes Serialize() const;
  // False when a required key is missing or of another type (the fields read
  // before it hold the block's values), or when the profile does not load.
  bool Deserialize(const core::TBytes& Data);
};

// What a plate-recognition driver keeps about its link. ProcessingType tells
// the kind of processing it serves (2: a device found by media-device model
// and firmware; 3: an edge plate-recognition server found by model and
// version); ExternalID names the camera on the far side.
struct TLPRConnectionData {
  std::string Model;
  std::string Firmware;
  std::string Address;
  std::int32_t Port = 0;
  TDeviceDriverExtraConnectionPortArray ExtraPorts;
  bool UseSSL = false;
  std::string User;
  std::string Password;
  std::int32_t VideoPort = 0;
  std::int32_t ProcessingType = 0;
  std::string ExternalID;

  // Empties the link's fields; ProcessingType and ExternalID keep their values.
  void Clear();
};

// The analytics driver's counterpart; Data is engine-specific.
struct TAnalyticsConnectionData {
  std::string Model;
  std::string Firmware;
  std::string Address;
  std::int32_t Port = 0;
  TDeviceDriverExtraConnectionPortArray ExtraPorts;
  bool UseSSL = false;
  std::string User;
  std::string Password;
  std::int32_t VideoPort = 0;
  std::int32_t ProcessingType = 0;
  TMediaProfileData Profile;
  std::string ExternalID;
  core::TBytes Data;
  TDeviceDriverExtraParameterDriverArray ExtraParameters;

  // Empties every field but ProcessingType; the profile to its defaults.
  void Clear();
};

}  // namespace sentrova::model
