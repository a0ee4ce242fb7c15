#pragma once
// Lists that store themselves as one TCommParams block.
//
// Value list blob: Integer "CO" = the item count, then per item, in list order,
// Bytes "REC0", "REC1", ... holding SerializeItem of the item. Record items
// (described structs, core/RecordSerialization.h) use the record serialiser;
// other element types override SerializeItem and DeserializeItem.
//
// Object list blob: "CO" likewise; each "REC<i>" holds a nested block with
// String "ClassName" (the item's class name) and Bytes "Data" (the item's
// Serialize). The list's CreateItem makes the empty item to load.
//
// Loading from a peer: the count is only an upper bound. Items are read one by
// one and a load stops at the first entry that is missing or does not load, so
// no count sizes an allocation.
//
// No list locks: one thread uses a list at a time. Nothing here raises to its
// caller; failures answer false and keep the items loaded before them.

#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/DateTime.h"
#include "core/ListsLibrary.h"
#include "core/RecordSerialization.h"

namespace sentrova::core {

namespace detail {

// A list's block: what its SaveParams writes into an empty block.
template <class L>
TBytes SaveListBlock(L& list) {
  TCommParams params;
  list.SaveParams(params);
  return params.Serialize();
}

// Loads a list from its block through its LoadParams; bytes that do not parse
// are an empty block.
template <class L>
bool LoadListBlock(L& list, const TBytes& Data) {
  TCommParams params;
  params.Deserialize(Data);
  return list.LoadParams(params);
}

}  // namespace detail

template <class T>
class TSerializableSimpleDataList : public TSimpleDataList<T> {
public:
  using TSimpleDataList<T>::TSimpleDataList;

  // Record items: their record block; any other element type: no bytes.
  virtual TBytes SerializeItem(const T& Item);
  // Record items: DeserializeRecord's answer; any other element type: false.
  virtual bool DeserializeItem(T& Item, const TBytes& Data);

  // Appends "CO" and the entries; false when something raised (what was
  // appended before stays).
  virtual bool SaveParams(TCommParams& Params);

  // Clears, then adds the "CO" items (0 when "CO" is missing). False at the
  // first entry that is missing, not Bytes, or does not load; the items added
  // before it stay.
  virtual bool LoadParams(TCommParams& Params);

  virtual TBytes Serialize();

  // Bytes that do not parse give an empty list and true.
  virtual bool Deserialize(const TBytes& Data);
};

// The members are defined outside the class, so not inline: a list declared
// with SENTROVA_LIST_EXTERN (below) is compiled in its own unit only, where an
// inline member would still be compiled in every includer for inlining.
template <class T>
TBytes TSerializableSimpleDataList<T>::SerializeItem(const T& Item) {
  if constexpr (detail::kIsDescribedRecord<T>) {
    return TRecordSerialization<>::SerializeRecord(Item);
  } else {
    return {};
  }
}

template <class T>
bool TSerializableSimpleDataList<T>::DeserializeItem(T& Item, const TBytes& Data) {
  if constexpr (detail::kIsDescribedRecord<T>) {
    return TRecordSerialization<>::DeserializeRecord(Item, Data);
  } else {
    return false;
  }
}

template <class T>
bool TSerializableSimpleDataList<T>::SaveParams(TCommParams& Params) {
  try {
    Params.CreateIntegerParam("CO", this->Count());
    for (int i = 0; i < this->Count(); ++i) Params.CreateBytesParam("REC" + std::to_string(i), SerializeItem(this->Data(i)));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <class T>
bool TSerializableSimpleDataList<T>::LoadParams(TCommParams& Params) {
  try {
    this->Clear();
    const std::int32_t count = Params.ReadIntegerParam("CO", true, 0);
    for (std::int32_t i = 0; i < count; ++i) {
      const TBytes data = Params.ReadBytesParam("REC" + std::to_string(i), false, {});
      T item{};
      if (!DeserializeItem(item, data)) return false;
      this->Add(item);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <class T>
TBytes TSerializableSimpleDataList<T>::Serialize() {
  return detail::SaveListBlock(*this);
}

template <class T>
bool TSerializableSimpleDataList<T>::Deserialize(const TBytes& Data) {
  return detail::LoadListBlock(*this, Data);
}

// Strings kept in the system's case-insensitive order when sorted; each item is
// a block with one String "Data".
class TSerializableStringList : public TSerializableSimpleDataList<std::string> {
public:
  using TSerializableSimpleDataList<std::string>::TSerializableSimpleDataList;

  TBytes SerializeItem(const std::string& Item) override;
  // False when "Data" is missing or not a String.
  bool DeserializeItem(std::string& Item, const TBytes& Data) override;

protected:
  int CompareItems(const std::string& a, const std::string& b) const override;
};

// Date-times, equal within one millisecond when sorted; each item is a block
// with one DateTime "Data" (type code 5, unlike the record serialiser's Double).
class TSerializableDateTimeList : public TSerializableSimpleDataList<TDateTime> {
public:
  using TSerializableSimpleDataList<TDateTime>::TSerializableSimpleDataList;

  TBytes SerializeItem(const TDateTime& Item) override;
  // False when "Data" is missing or not a DateTime.
  bool DeserializeItem(TDateTime& Item, const TBytes& Data) override;

protected:
  int CompareItems(const TDateTime& a, const TDateTime& b) const override;
};

// A list of TSerializableObject descendants stored with their class names.
// Ownership as for TSimpleObjectList: only an owning list frees the items a
// load creates; a non-owning list hands them to whoever frees its items.
template <class T>
class TSerializableSimpleObjectList : public TSimpleObjectList<T> {
public:
  explicit TSerializableSimpleObjectList(bool ownsObject = false) : TSimpleObjectList<T>(ownsObject) {}

  // A new, empty item for the class name read from a blob; nullptr stops the load.
  virtual T* CreateItem(const std::string& ClassName) = 0;

  virtual bool SaveParams(TCommParams& Params);
  virtual bool LoadParams(TCommParams& Params);
  virtual TBytes Serialize();
  virtual bool Deserialize(const TBytes& Data);
};

// Outside the class for the same reason as the value list's members
// (SENTROVA_OBJECT_LIST_EXTERN below).
template <class T>
bool TSerializableSimpleObjectList<T>::SaveParams(TCommParams& Params) {
  try {
    Params.CreateIntegerParam("CO", this->Count());
    for (int i = 0; i < this->Count(); ++i) {
      T* const item = this->Data(i);
      if (item == nullptr) return false;
      TCommParams entry;
      entry.CreateStringParam("ClassName", item->ClassName());
      entry.CreateBytesParam("Data", item->Serialize());
      Params.CreateBytesParam("REC" + std::to_string(i), entry.Serialize());
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <class T>
bool TSerializableSimpleObjectList<T>::LoadParams(TCommParams& Params) {
  try {
    this->Clear();
    const std::int32_t count = Params.ReadIntegerParam("CO", true, 0);
    for (std::int32_t i = 0; i < count; ++i) {
      TCommParams entry;
      if (!entry.Deserialize(Params.ReadBytesParam("REC" + std::to_string(i), true, {}))) return false;
      std::unique_ptr<T> item(CreateItem(entry.ReadStringParam("ClassName", true, "")));
      if (!item) return false;
      if (!item->Deserialize(entry.ReadBytesParam("Data", true, {}))) return false;
      this->Add(item.get());
      item.release();  // the list holds it now
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <class T>
TBytes TSerializableSimpleObjectList<T>::Serialize() {
  return detail::SaveListBlock(*this);
}

template <class T>
bool TSerializableSimpleObjectList<T>::Deserialize(const TBytes& Data) {
  return detail::LoadListBlock(*this, Data);
}

// The object list that owns and frees its items.
template <class T>
class TSerializableSimpleObjectOwnerList : public TSerializableSimpleObjectList<T> {
public:
  TSerializableSimpleObjectOwnerList() : TSerializableSimpleObjectList<T>(true) {}
};

}  // namespace sentrova::core

// A value list's members (its item serialisers above all) made once, in the unit
// of the header that declares the list: SENTROVA_LIST_EXTERN(T) at the end of
// that header, outside every namespace, and SENTROVA_LIST_INSTANCE(T) at the end
// of its unit; T fully qualified. Without them every unit that creates the list
// compiles its table of virtual functions and the serialisers over T's fields.
#define SENTROVA_LIST_EXTERN(T) extern template class ::sentrova::core::TSerializableSimpleDataList<T>
#define SENTROVA_LIST_INSTANCE(T) template class ::sentrova::core::TSerializableSimpleDataList<T>
// The same for an object list of items T.
#define SENTROVA_OBJECT_LIST_EXTERN(T) extern template class ::sentrova::core::TSerializableSimpleObjectList<T>
#define SENTROVA_OBJECT_LIST_INSTANCE(T) template class ::sentrova::core::TSerializableSimpleObjectList<T>
