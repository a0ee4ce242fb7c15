#pragma once
// The status of system objects as a client sees them: a client asks to
// monitor object status and receives lists of (object type, object name,
// status) entries.
//
// Plain values and commands: one thread at a time per object.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/SerializableLists.h"
#include "model/SystemObjectsLibrary.h"

namespace sentrova::model {

// Written by the record serialiser: "ObjectType" (the member's name),
// "ObjectName", "ObjectStatus".
struct TClientObjectStatus {
  TSystemObjectType ObjectType = soUnknown;
  std::string ObjectName;
  std::int32_t ObjectStatus = 0;  // the object's status code

  // The decimal ordinal of ObjectType, "_", ObjectName ("1_Gate").
  std::string ID() const;
};
BOOST_DESCRIBE_STRUCT(TClientObjectStatus, (), (ObjectType, ObjectName, ObjectStatus))

// Sorted mode orders the entries by ID, ignoring case (the locale's comparison).
class TClientObjectStatusList : public core::TSerializableSimpleDataList<TClientObjectStatus> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;

protected:
  int CompareItems(const TClientObjectStatus& a, const TClientObjectStatus& b) const override;
};

// The largest status-list block a "List" value may inflate to.
inline constexpr std::size_t kMaxClientObjectStatusBlock = 16u * 1024u * 1024u;

class TCommCommandSetClientObjectStatusMonitor : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandSetClientObjectStatusMonitor, (core::TCommCommand), ())
};

// Bytes "List": the list's blob, zlib-compressed. Owns its list (unsorted).
class TCommCommandClientObjectStatusData : public core::TCommCommand {
public:
  TCommCommandClientObjectStatusData();
  std::unique_ptr<TClientObjectStatusList> List;

  bool SaveParams(core::TCommParams& Params) override;
  // A missing "List" is an empty list; one that does not inflate within
  // kMaxClientObjectStatusBlock answers false.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandClientObjectStatusData, (core::TCommCommand), ())
};

// The unit's registration procedure: the two commands, in this order.
void RegisterClientObjectStatusCommands();

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TClientObjectStatus);
