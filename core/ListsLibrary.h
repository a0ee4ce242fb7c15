#pragma once
// The system's own list classes.
//
// TSimpleDataList<T> is the root of every list class of the system: it keeps
// values of one element type, each in a heap node of its own, in insertion order
// or, in sorted mode, in the order its virtual CompareItems defines. The object
// lists build on it with an ownership flag, lookup by reference, a lockable
// variant and an address-ordered variant; TStringIndexedObjectDictionary maps
// names compared without regard to ASCII case to objects.
//
// Threads: no list locks by itself, and none is safe against a concurrent
// writer. A list shared between threads is guarded by its user;
// TSimpleLockableObjectList carries a re-entrant lock for exactly that purpose.
//
// Descendants and destruction: the hooks CreateNode, FreeItem and CompareItems
// are virtual, but a C++ base destructor can only reach its own hooks. Every
// class here that overrides FreeItem therefore clears its items in its own
// destructor; a descendant that overrides FreeItem again must do the same
// (call Clear() in its destructor), or the values it releases are not released.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/AsciiText.h"

namespace sentrova::core {

// The platform's list error: a bad index given to a list, or a duplicate key
// given to a dictionary's Add.
class EListError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace detail {

// Raises EListError with the platform's text for a bad list index:
// "List index out of bounds (<index>).  TList object range is 0..<highestIndex>".
[[noreturn]] void RaiseListIndexError(int index, int highestIndex);
// Raises EListError("Duplicates not allowed"), the platform dictionary's answer
// to Add with a key it already holds.
[[noreturn]] void RaiseDuplicateKeyError();
// True at each position whose reference did not occur at an earlier position.
// Owning lists use it to free an object held twice only once.
std::vector<bool> MarkFirstOccurrences(const std::vector<const void*>& references);
// HashTextIgnoreCase (core/GeneralHelpers.h), the hash that goes with
// SameTextAscii; kept behind this call so the header stays light.
std::size_t HashAsciiIgnoreCase(std::string_view text);

struct TAsciiIgnoreCaseHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return HashAsciiIgnoreCase(text); }
};

struct TAsciiIgnoreCaseEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return platform::SameTextAscii(a, b); }
};

}  // namespace detail

enum TSimpleDataListOption : std::uint8_t { loSorted };

// A set of TSimpleDataListOption, written {loSorted} or {}.
class TSimpleDataListOptions {
public:
  constexpr TSimpleDataListOptions() = default;
  constexpr TSimpleDataListOptions(std::initializer_list<TSimpleDataListOption> options) {
    for (const TSimpleDataListOption option : options) FBits |= Bit(option);
  }
  constexpr bool Contains(TSimpleDataListOption option) const { return (FBits & Bit(option)) != 0; }

private:
  static constexpr std::uint8_t Bit(TSimpleDataListOption option) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(option));
  }
  std::uint8_t FBits = 0;
};

// The match rule of TSimpleDataList::BinarySearch. Every lookup of the system
// uses Exact; the numeric values are those of the platform's mode argument, and
// any value outside 0..3 makes BinarySearch answer -1.
enum class TBinarySearchMode : std::uint8_t {
  Exact = 0,       // the first matching item, else -1
  AtOrBefore = 1,  // the first matching item, else the last item before the key
  AtOrAfter = 2,   // the first matching item, else the first item after the key
  StopPoint = 3,   // where the halving stopped, whether it matches or not
};

// One value of a list. It holds its own copy of the value; for a pointer
// element type it holds the pointer only and never frees what it points to.
template <class T>
class TSimpleDataListNode {
public:
  explicit TSimpleDataListNode(const T& value) : FData(value) {}
  virtual ~TSimpleDataListNode() = default;

  T FData;
};

template <class T>
class TSimpleDataList;

// The platform's for-in enumerator. It reads the list's count anew at every
// MoveNext, so items appended while enumerating are visited and a list that
// shrinks ends the walk early. It does not own the list, which must outlive it.
template <class T>
class TListEnumerator {
public:
  explicit TListEnumerator(const TSimpleDataList<T>& list) : FList(&list) {}

  // False, leaving the position where it is, once the last item was reached.
  bool MoveNext() {
    if (FIndex >= FList->Count() - 1) return false;
    ++FIndex;
    return true;
  }
  // A copy of the item at the current position.
  T GetCurrent() const { return FList->GetItem(FIndex); }
  T Current() const { return GetCurrent(); }

private:
  const TSimpleDataList<T>* FList;
  int FIndex = -1;
};

struct TListRangeEnd {};

// Lets range-for walk a list exactly as the enumerator does: begin() makes an
// enumerator and moves it once, ++ moves it again, the walk ends at the first
// MoveNext that answers false; * yields a copy of the current item.
template <class T>
class TListRangeIterator {
public:
  explicit TListRangeIterator(const TSimpleDataList<T>& list) : Enumerator(list) {
    HasCurrent = Enumerator.MoveNext();
  }
  T operator*() const { return Enumerator.Current(); }
  TListRangeIterator& operator++() {
    HasCurrent = Enumerator.MoveNext();
    return *this;
  }
  bool operator==(TListRangeEnd) const { return !HasCurrent; }

private:
  TListEnumerator<T> Enumerator;
  bool HasCurrent = false;
};

// The generic value list. Values are copied in and copied out (GetItem returns a
// copy). Lists are reference objects of the platform: they are not copyable;
// Assign copies the items of another list.
template <class T>
class TSimpleDataList {
public:
  using TNode = TSimpleDataListNode<T>;

  // An empty, unsorted list.
  TSimpleDataList() = default;
  // With loSorted the list starts in sorted mode.
  explicit TSimpleDataList(TSimpleDataListOptions options) {
    if (options.Contains(loSorted)) SetSorted(true);  // the list is empty: this only sets the flag
  }
  TSimpleDataList(const TSimpleDataList&) = delete;
  TSimpleDataList& operator=(const TSimpleDataList&) = delete;
  // Releases the nodes. Only this class's FreeItem (which does nothing) runs
  // here; descendants that release values clear in their own destructors.
  virtual ~TSimpleDataList() { TSimpleDataList::Clear(); }

  int Count() const { return static_cast<int>(FList.size()); }
  // A copy of item index; EListError when index is outside 0..Count-1.
  T GetItem(int index) const { return NodeAt(index).FData; }
  T Items(int index) const { return GetItem(index); }
  // Overwrites item index. Nothing else happens: no re-sort, and the value
  // overwritten is not passed to FreeItem (an owning object list does not free
  // the object it held there).
  void SetItem(int index, const T& value) { NodeAt(index).FData = value; }

  bool Sorted() const { return FSorted; }
  // True sorts the list, also when it was sorted already; false only clears the
  // flag, the order stays and later Add calls append.
  virtual void SetSorted(bool value) {
    FSorted = value;
    if (value) Sort();
  }

  // Unsorted: appends and answers Count-1. Sorted: inserts at FindInsertIndex
  // and answers that index.
  virtual int Add(const T& data) {
    std::unique_ptr<TNode> node = CreateNode(data);
    if (FSorted) {
      const int index = FindInsertIndex(data);
      FList.insert(FList.begin() + index, std::move(node));
      return index;
    }
    FList.push_back(std::move(node));
    return Count() - 1;
  }

  // Inserts at index (index == Count appends). In sorted mode index is ignored
  // and the value goes to its ordered position.
  virtual void Insert(int index, const T& data) {
    std::unique_ptr<TNode> node = CreateNode(data);
    if (FSorted) {
      index = FindInsertIndex(data);
    } else if (index < 0 || index > Count()) {
      detail::RaiseListIndexError(index, Count() - 1);
    }
    FList.insert(FList.begin() + index, std::move(node));
  }

  // Passes every value to FreeItem (an exception from it is swallowed, the rest
  // are still released) and frees every node.
  virtual void Clear() {
    for (std::unique_ptr<TNode>& node : FList) {
      FreeItemGuarded(node->FData);
      node.reset();
    }
    FList.clear();
  }

  // Passes item index to FreeItem (an exception from it is swallowed) and
  // removes its node. EListError, with the list unchanged, for a bad index.
  virtual void Delete(int index) {
    FreeItemGuarded(NodeAt(index).FData);
    DeleteNodeOnly(index);
  }

  // Swaps two items without consulting the sorted mode.
  virtual void Exchange(int index1, int index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(FList[static_cast<std::size_t>(index1)], FList[static_cast<std::size_t>(index2)]);
  }

  // Orders the items by CompareItems; not stable.
  virtual void Sort() {
    if (Count() > 1) QuickSort(0, Count() - 1);
  }

  // Clears this list, then adds every item of list through Add, so a sorted
  // list puts them in its own order. A null list only clears. An owning object
  // list that assigns from another list takes its objects over: the caller must
  // make sure only one list owns them.
  virtual void Assign(const TSimpleDataList* list) {
    Clear();
    if (list == nullptr) return;
    for (int i = 0; i < list->Count(); ++i) Add(list->GetItem(i));
  }

  TListEnumerator<T> GetEnumerator() const { return TListEnumerator<T>(*this); }
  TListRangeIterator<T> begin() const { return TListRangeIterator<T>(*this); }
  TListRangeEnd end() const { return {}; }

  // The first index, from 0 upward, whose item satisfies predicate(item, key);
  // -1 when none does. The predicate is only held for the call.
  template <class K, class Predicate>
  int FindIndex(const K& key, Predicate&& predicate) const {
    for (int i = 0; i < Count(); ++i) {
      if (predicate(Data(i), key)) return i;
    }
    return -1;
  }

  // Binary search over a list kept ascending by comparison(item, key), which is
  // negative when the item goes before the key, 0 on a match, positive after it.
  // The halving finds the first item that does not go before the key (or the
  // last item when all go before it); mode decides what to answer from there.
  // An empty list answers -1 in every mode.
  template <class K, class Comparison>
  int BinarySearch(const K& key, Comparison&& comparison, TBinarySearchMode mode = TBinarySearchMode::Exact) const {
    const int count = Count();
    int lo = -1;
    int hi = count - 1;
    while (lo < hi - 1) {
      const int mid = (lo + hi) / 2;
      if (comparison(Data(mid), key) < 0) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    if (hi < 0 || hi >= count) return -1;
    const int c = comparison(Data(hi), key);
    switch (mode) {
      case TBinarySearchMode::Exact:
        return c == 0 ? hi : -1;
      case TBinarySearchMode::AtOrBefore:
        if (c <= 0) return hi;
        return (hi > 0 && comparison(Data(hi - 1), key) <= 0) ? hi - 1 : -1;
      case TBinarySearchMode::AtOrAfter:
        if (c >= 0) return hi;
        // The halving only stops on an item before the key when every item goes
        // before it, so this test keeps the platform's answer of -1 there.
        return (hi > 0 && hi < count - 1 && comparison(Data(hi + 1), key) >= 0) ? hi + 1 : -1;
      case TBinarySearchMode::StopPoint:
        return hi;
    }
    return -1;
  }

protected:
  // Node factory; every node of the list is made here.
  virtual std::unique_ptr<TNode> CreateNode(const T& value) { return std::make_unique<TNode>(value); }
  // Release hook for a value that leaves the list through Delete or Clear; does
  // nothing here.
  virtual void FreeItem(const T& value) {}
  // The order of the list: negative when a goes before b, 0 when equal,
  // positive when a goes after b. All items are equal here.
  virtual int CompareItems(const T& a, const T& b) const { return 0; }

  // Where a value goes in sorted mode: after every item that compares lower,
  // before every item that compares higher; among equal items, before the first
  // one the halving happens to probe.
  int FindInsertIndex(const T& value) const {
    int lo = -1;
    int hi = Count();
    while (lo < hi - 1) {
      const int mid = (lo + hi) / 2;
      const int c = CompareItems(Data(mid), value);
      if (c < 0) {
        lo = mid;
      } else if (c > 0) {
        hi = mid;
      } else {
        return mid;
      }
    }
    return hi;
  }

  // The platform's quick sort. Values move between nodes; the nodes stay where
  // they are. Every access is index-checked, so a comparison that is not a
  // consistent order raises EListError instead of running off the list.
  void QuickSort(int l, int r) {
    int i;
    do {
      i = l;
      int j = r;
      const T pivot = NodeAt(static_cast<int>(static_cast<unsigned>(l + r) >> 1)).FData;
      do {
        while (CompareItems(NodeAt(i).FData, pivot) < 0) ++i;
        while (CompareItems(NodeAt(j).FData, pivot) > 0) --j;
        if (i <= j) {
          if (i != j) std::swap(NodeAt(i).FData, NodeAt(j).FData);
          ++i;
          --j;
        }
      } while (i <= j);
      if (l < j) QuickSort(l, j);
      l = i;
    } while (i < r);
  }

  // For descendants that release values their own way.
  const T& Data(int index) const { return FList[static_cast<std::size_t>(index)]->FData; }
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count()) detail::RaiseListIndexError(index, Count() - 1);
  }
  TNode& NodeAt(int index) {
    CheckIndex(index);
    return *FList[static_cast<std::size_t>(index)];
  }
  const TNode& NodeAt(int index) const {
    CheckIndex(index);
    return *FList[static_cast<std::size_t>(index)];
  }
  void FreeItemGuarded(const T& value) {
    try {
      FreeItem(value);
    } catch (...) {
      // A value that fails to release still leaves the list.
    }
  }
  // Removes node index without passing its value to FreeItem.
  void DeleteNodeOnly(int index) {
    CheckIndex(index);
    FList.erase(FList.begin() + index);
  }
  // Frees every node without passing the values to FreeItem.
  void ClearNodesOnly() { FList.clear(); }

private:
  std::vector<std::unique_ptr<TNode>> FList;
  bool FSorted = false;
};

// A list of object references, owning or not.
//
// Ownership: created owning (ownsObject true), the list deletes each object
// when it leaves through Delete, Remove, Clear or the destructor; GetItem and
// iteration hand out borrowed pointers. An object held at two positions of an
// owning list is deleted once, when its last position goes. The list cannot see
// other lists: an object must not be owned by two lists. SetItem replaces a
// pointer without deleting the one it held. A non-owning list never deletes.
template <class T>
class TSimpleObjectList : public TSimpleDataList<T*> {
  using Base = TSimpleDataList<T*>;

public:
  TSimpleObjectList() : TSimpleObjectList(false) {}
  explicit TSimpleObjectList(bool ownsObject) : FOwnsObject(ownsObject) {}
  // Clears here, where FreeItem is still this class's, so owned objects are freed.
  ~TSimpleObjectList() override { TSimpleObjectList::Clear(); }

  bool OwnsObject() const { return FOwnsObject; }

  // The first index holding the very pointer obj; -1 when there is none.
  virtual int IndexOf(T* obj) const {
    return this->FindIndex(obj, [](T* const& item, T* const& key) { return item == key; });
  }
  virtual bool Contains(T* obj) const { return IndexOf(obj) >= 0; }
  // Deletes the first occurrence of obj (freeing it when owned); false when
  // obj is not in the list.
  virtual bool Remove(T* obj) {
    const int index = IndexOf(obj);
    if (index < 0) return false;
    this->Delete(index);
    return true;
  }

  // An owning list passes each distinct object to FreeItem once.
  void Clear() override {
    if (!FOwnsObject) {
      Base::Clear();
      return;
    }
    std::vector<const void*> references;
    references.reserve(static_cast<std::size_t>(this->Count()));
    for (int i = 0; i < this->Count(); ++i) references.push_back(this->Data(i));
    const std::vector<bool> first = detail::MarkFirstOccurrences(references);
    for (int i = 0; i < this->Count(); ++i) {
      if (first[static_cast<std::size_t>(i)]) this->FreeItemGuarded(this->Data(i));
    }
    this->ClearNodesOnly();
  }

  // An owning list keeps an object that it still holds at another position.
  void Delete(int index) override {
    if (FOwnsObject && index >= 0 && index < this->Count()) {
      T* const obj = this->Data(index);
      for (int i = 0; i < this->Count(); ++i) {
        if (i != index && this->Data(i) == obj) {
          this->DeleteNodeOnly(index);
          return;
        }
      }
    }
    Base::Delete(index);
  }

protected:
  void FreeItem(T* const& value) override {
    static_assert(sizeof(T) > 0, "an object list needs the complete element type to free its objects");
    if (FOwnsObject) delete value;
  }

private:
  const bool FOwnsObject;
};

// An object list that owns its objects.
template <class T>
class TSimpleObjectOwnerList : public TSimpleObjectList<T> {
public:
  TSimpleObjectOwnerList() : TSimpleObjectList<T>(true) {}
};

// An object list with a re-entrant lock for its users. No operation of the
// list takes the lock: every user, readers and enumerations included, brackets
// its access with Lock ... Unlock (or a std::lock_guard on the list), and may
// nest them on its own thread. Do not call out to code that takes other locks
// while holding it unless the order of those locks is fixed.
//
// Destruction: the lock goes first, then the items are cleared (freeing owned
// objects) without it, so destroy the list only when no other thread can reach
// it and none holds its lock.
//
// Not a thread-safety capability (platform/ThreadSafety.h): the items belong
// to the base list, which no annotation can tie to this lock, and nesting
// Lock in one function, which this list allows, is what clang's analysis
// reports as a second acquire. A class that keeps a lockable list and wants
// it checked guards it with a platform::TRecursiveMutex member of its own.
template <class T>
class TSimpleLockableObjectList : public TSimpleObjectList<T> {
public:
  TSimpleLockableObjectList() : TSimpleLockableObjectList(false) {}
  explicit TSimpleLockableObjectList(bool ownsObject) : TSimpleObjectList<T>(ownsObject) {}

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  // Standard names of the same two, so std::lock_guard and std::unique_lock work.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

private:
  std::recursive_mutex FLock;
};

// A lockable object list that owns its objects.
template <class T>
class TSimpleLockableObjectOwnerList : public TSimpleLockableObjectList<T> {
public:
  TSimpleLockableObjectOwnerList() : TSimpleLockableObjectList<T>(true) {}
};

// An object list kept in ascending address order, for fast membership tests:
// Add and Insert place each object at its address position, IndexOf, Contains
// and Remove are binary searches, and the list cannot leave sorted mode.
// Ownership as for TSimpleObjectList. The order means nothing else.
template <class T>
class TSortedObjectList : public TSimpleObjectList<T> {
public:
  explicit TSortedObjectList(bool ownsObject = false) : TSimpleObjectList<T>(ownsObject) { SetSorted(true); }

  // Ignores value: the list stays sorted, and every call sorts it again.
  void SetSorted(bool value) override { TSimpleObjectList<T>::SetSorted(true); }

  // Binary search for the very pointer obj; -1 when absent. Relies on the
  // address order, which SetItem and Exchange can break.
  int IndexOf(T* obj) const override {
    return this->BinarySearch(
        obj, [this](T* const& item, T* const& key) { return CompareItems(item, key); }, TBinarySearchMode::Exact);
  }

protected:
  // The two addresses as signed integers of pointer width.
  int CompareItems(T* const& a, T* const& b) const override {
    const auto x = reinterpret_cast<std::intptr_t>(a);
    const auto y = reinterpret_cast<std::intptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
};

// A map from names to objects. Keys are equal when they differ at most in the
// case of ASCII letters (Camera and CAMERA are one key; non-ASCII letters are
// not folded); the first spelling added is the one kept.
//
// Ownership: created owning (ownsObject true), the dictionary deletes each
// value it lets go of: through Remove, through AddOrSetValue replacing it, and
// through Clear and the destructor. An object stored under several keys is
// deleted once, when its last key goes. Lookups hand out borrowed pointers.
// Created not owning, it deletes nothing. Keys are copied.
//
// Threads: not guarded; its user guards a shared dictionary.
template <class T>
class TStringIndexedObjectDictionary {
public:
  using TMap = std::unordered_map<std::string, T*, detail::TAsciiIgnoreCaseHash, detail::TAsciiIgnoreCaseEqual>;

  explicit TStringIndexedObjectDictionary(bool ownsObject) : FOwnsValues(ownsObject) {}
  TStringIndexedObjectDictionary(const TStringIndexedObjectDictionary&) = delete;
  TStringIndexedObjectDictionary& operator=(const TStringIndexedObjectDictionary&) = delete;
  ~TStringIndexedObjectDictionary() { Clear(); }

  bool OwnsValues() const { return FOwnsValues; }
  int Count() const { return static_cast<int>(FItems.size()); }

  // EListError "Duplicates not allowed" when the key is there already; the
  // dictionary then does not take value over.
  void Add(std::string_view key, T* value) {
    if (FItems.find(key) != FItems.end()) detail::RaiseDuplicateKeyError();
    FItems.emplace(std::string(key), value);
    Retain(value);
  }

  // Adds, or replaces the value of an existing key (freeing the value replaced
  // when owning, unless it is value itself).
  void AddOrSetValue(std::string_view key, T* value) {
    const auto found = FItems.find(key);
    if (found == FItems.end()) {
      FItems.emplace(std::string(key), value);
      Retain(value);
      return;
    }
    T* const old = found->second;
    found->second = value;
    Retain(value);
    Release(old);
  }

  bool TryGetValue(std::string_view key, T*& value) const {
    const auto found = FItems.find(key);
    if (found == FItems.end()) {
      value = nullptr;
      return false;
    }
    value = found->second;
    return true;
  }

  // The value of key; nullptr when the key is absent.
  T* GetValue(std::string_view key) const {
    T* value = nullptr;
    TryGetValue(key, value);
    return value;
  }

  bool ContainsKey(std::string_view key) const { return FItems.find(key) != FItems.end(); }

  // Removes key and frees its value when owning; false when the key is absent.
  bool Remove(std::string_view key) {
    const auto found = FItems.find(key);
    if (found == FItems.end()) return false;
    T* const value = found->second;
    FItems.erase(found);
    Release(value);
    return true;
  }

  void Clear() {
    // Emptied first, so a value's destructor that looks into the dictionary
    // finds nothing half-freed.
    TMap items;
    items.swap(FItems);
    for (const auto& item : items) Release(item.second);
  }

  // Pairs of (key as first added, value), in no particular order.
  typename TMap::const_iterator begin() const { return FItems.cbegin(); }
  typename TMap::const_iterator end() const { return FItems.cend(); }

private:
  void Retain(T* value) {
    if (FOwnsValues && value != nullptr) ++FReferences[value];
  }
  void Release(T* value) {
    if (!FOwnsValues || value == nullptr) return;
    const auto found = FReferences.find(value);
    if (found == FReferences.end() || --found->second > 0) return;
    FReferences.erase(found);
    static_assert(sizeof(T) > 0, "an owning dictionary needs the complete value type to free its values");
    delete value;
  }

  const bool FOwnsValues;
  TMap FItems;
  // How many keys hold each owned value, so none is deleted twice.
  std::unordered_map<const T*, int> FReferences;
};

}  // namespace sentrova::core
