#pragma once
// The folders below the program folder that the drivers write clients' data
// into (an event's image, the files of a delivery): what a client sent lies
// there as it was sent, so no name a service gives for a key or a
// certificate may lead into one of them (BridgeRequestRoutines.h,
// ProgramFolderFile).

#include <string_view>

namespace sentrova::bridge {

// The stored images of MuralhaPaulistaV1_3 deliveries (an event's image).
inline constexpr std::string_view kImageDataFolder = "PlatewiseImageData/";
// The work folder of SpikeBridge deliveries (an event's images and texts).
inline constexpr std::string_view kSpikeBridgeDataFolder = "LPRSpikeBridgeData/";

struct TClientDataFolder {
  std::string_view Name;   // below the program folder, with its trailing '/'
  std::string_view Holds;  // what the drivers write there, for the reason of a refusal
};

inline constexpr TClientDataFolder kClientDataFolders[] = {
    {kImageDataFolder, "the images of clients' events"},
    {kSpikeBridgeDataFolder, "the files of SpikeBridge deliveries, clients' images among them"},
};

}  // namespace sentrova::bridge
