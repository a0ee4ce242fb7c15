#pragma once
// Small types of the plate-recognition drivers that the records of this
// library carry: the status of one driver's link to its processing server.
//
// Plain values; one thread at a time per object.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>

namespace sentrova::recognition {

// The operation status of one plate-recognition driver's server link: the
// server in use and its frame counters. Stored by the record serialiser where
// a record carries it (a configuration's status row).
struct TLPRServerStatus {
  std::string Address;
  std::int32_t LostFramesLocal = 0;  // frames the driver dropped before sending
  std::int32_t LostFramesServer = 0;  // frames the server reports lost
  std::int32_t IgnoredFrames = 0;
  std::int32_t ProcessedFrames = 0;
  std::int32_t ErrorFrames = 0;

  // Empties Address and sets the five counters to 0.
  void SetDefaults() { *this = TLPRServerStatus{}; }
};
BOOST_DESCRIBE_STRUCT(TLPRServerStatus, (),
                      (Address, LostFramesLocal, LostFramesServer, IgnoredFrames, ProcessedFrames, ErrorFrames))

}  // namespace sentrova::recognition
