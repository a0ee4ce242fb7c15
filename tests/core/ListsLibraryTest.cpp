/*
 * Exercises the list and dictionary templates through small helper types. TAscendingIntList
 * supplies an ordering, TRecordingList logs and can fail item release, and TTracked logs its own
 * destruction so ownership can be checked by ids. TSimpleDataList is driven through binary search
 * in four modes, sorted and unsorted insertion, sorting, TList-style bounds errors that leave the
 * items intact, release hooks and index-based enumeration. The object lists are checked for who
 * frees what, the sorted object list for address order and binary lookup, and the lockable list
 * for reentrant locking across threads. The string-keyed dictionary is checked for ASCII-only case
 * folding and for freeing each owned value once.
 */
#include "core/ListsLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sentrova::core {
namespace {

// Orders ints ascending, as a descendant that sorts does.
class TAscendingIntList : public TSimpleDataList<int> {
public:
  using TSimpleDataList<int>::TSimpleDataList;

protected:
  // Gives a three-way result. Without this override, the base list treats every pair of items as
  // equal, as the unordered sort and add cases below show.
  int CompareItems(const int& a, const int& b) const override { return a < b ? -1 : (a > b ? 1 : 0); }
};

// Records every value passed to FreeItem; throws for one chosen value.
class TRecordingList : public TSimpleDataList<int> {
public:
  // Keeps a reference to the caller's vector, which must outlive the list.
  TRecordingList(std::vector<int>& released, int throwingValue) : Released(released), ThrowingValue(throwingValue) {}
  // Clear runs here because, once the base destructor is running, virtual calls resolve to the
  // base FreeItem and this override would no longer be reached.
  ~TRecordingList() override { Clear(); }

protected:
  // The value is logged before the throw, so the failing value still appears in the log.
  void FreeItem(const int& value) override {
    Released.push_back(value);
    if (value == ThrowingValue) throw std::runtime_error("release failed");
  }

private:
  std::vector<int>& Released;
  int ThrowingValue;
};

// Copies items out through GetItem, so the result shows the list's current order; T must be
// copyable.
template <class T>
std::vector<T> Values(const TSimpleDataList<T>& list) {
  std::vector<T> values;
  for (int i = 0; i < list.Count(); ++i) values.push_back(list.GetItem(i));
  return values;
}

// Goes through Add, so on a sorted list each value lands at its sorted position instead of being
// appended.
template <class List>
void AddAll(List& list, const std::vector<int>& values) {
  for (const int value : values) list.Add(value);
}

// The item comes first and the key second, the argument order BinarySearch passes.
int CompareInt(const int& item, const int& key) {
  return item < key ? -1 : (item > key ? 1 : 0);
}

// For example, over {1,3,5} with key 4 there is no exact match, so Exact gives -1. AtOrBefore
// gives 1 (the 3), and AtOrAfter and StopPoint give 2 (the 5). With key 6, AtOrAfter has nothing
// to return and gives -1, while StopPoint still gives the last index, 2. A run of equal items
// always answers its lowest index, and an empty list gives -1 in every mode.
TEST(SimpleDataListTest, BinarySearchAnswersEveryModeAtTheEndsAndOnDuplicates) {
  struct TCase {
    std::vector<int> Items;
    int Key;
    // Indexed by the mode cast from 0 to 3, so the enum's order must be Exact, AtOrBefore,
    // AtOrAfter, StopPoint.
    std::array<int, 4> Expected;  // modes Exact, AtOrBefore, AtOrAfter, StopPoint
  };
  const TCase cases[] = {
      {{1, 3, 5}, 4, {-1, 1, 2, 2}},
      {{1, 3, 5}, 6, {-1, 2, -1, 2}},
      {{1, 3, 5}, 0, {-1, -1, 0, 0}},
      {{1, 3, 5}, 3, {1, 1, 1, 1}},
      {{1, 3, 5}, 2, {-1, 0, 1, 1}},
      {{1, 3, 5}, 1, {0, 0, 0, 0}},
      {{1, 3, 5}, 5, {2, 2, 2, 2}},
      {{1, 2, 2, 2, 3}, 2, {1, 1, 1, 1}},
      {{2, 2, 2}, 2, {0, 0, 0, 0}},
      {{1, 2, 2, 2, 3}, 0, {-1, -1, 0, 0}},
      {{1, 2, 2, 2, 3}, 4, {-1, 4, -1, 4}},
      {{7}, 7, {0, 0, 0, 0}},
      {{7}, 8, {-1, 0, -1, 0}},
      {{7}, 6, {-1, -1, 0, 0}},
      {{}, 1, {-1, -1, -1, -1}},
  };
  for (const TCase& c : cases) {
    TSimpleDataList<int> list;
    AddAll(list, c.Items);
    for (int mode = 0; mode < 4; ++mode) {
      EXPECT_EQ(list.BinarySearch(c.Key, CompareInt, static_cast<TBinarySearchMode>(mode)), c.Expected[mode])
          << "key " << c.Key << " mode " << mode << " over " << ::testing::PrintToString(c.Items);
    }
    // A mode value past the four known ones gives -1.
    EXPECT_EQ(list.BinarySearch(c.Key, CompareInt, static_cast<TBinarySearchMode>(4)), -1);
  }
}

// The key type differs from the item type. FindIndex takes an equality predicate and returns the
// first match, while BinarySearch takes a three-way comparison.
TEST(SimpleDataListTest, SearchesTakeAKeyOfAnotherType) {
  struct TCamera {
    std::string Name;
    int Port;
  };
  TSimpleDataList<TCamera> list;
  // Port takes the Count before each add, so the ports are 0 to 3.
  for (const char* name : {"gate", "lobby", "lobby", "yard"}) list.Add({name, list.Count()});
  const auto sameName = [](const TCamera& item, const std::string& key) { return item.Name == key; };
  const auto byName = [](const TCamera& item, const std::string& key) { return item.Name.compare(key); };

  EXPECT_EQ(list.FindIndex(std::string("lobby"), sameName), 1);
  EXPECT_EQ(list.FindIndex(std::string("dock"), sameName), -1);
  EXPECT_EQ(list.BinarySearch(std::string("yard"), byName), 3);
  // Of the two "lobby" items at 1 and 2, the lower index is returned.
  EXPECT_EQ(list.BinarySearch(std::string("lobby"), byName), 1);
  EXPECT_EQ(list.BinarySearch(std::string("dock"), byName), -1);
  // Even a predicate that is always true finds nothing in an empty list.
  EXPECT_EQ(TSimpleDataList<int>().FindIndex(1, [](int, int) { return true; }), -1);
}

TEST(SimpleDataListTest, SortedAddGoesToTheBinaryInsertPosition) {
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TSimpleDataList<int>>()> Make;
    std::vector<int> Added;
    std::vector<int> ExpectedIndices;
    std::vector<int> ExpectedOrder;
  };
  const TCase cases[] = {
      {"ascending, shuffled", [] { return std::make_unique<TAscendingIntList>(TSimpleDataListOptions{loSorted}); },
       {5, 1, 4, 2, 3}, {0, 0, 1, 1, 2}, {1, 2, 3, 4, 5}},
      // The new 2 lands before the middle 2, the first equal item probed.
      {"ascending, equal run", [] { return std::make_unique<TAscendingIntList>(TSimpleDataListOptions{loSorted}); },
       {1, 2, 2, 2, 3, 2}, {0, 1, 1, 1, 4, 2}, {1, 2, 2, 2, 2, 3}},
      // Without an order of its own every item is equal: Add goes to (Count - 1) div 2.
      {"no order of its own", [] { return std::make_unique<TSimpleDataList<int>>(TSimpleDataListOptions{loSorted}); },
       {10, 20, 30, 40, 50, 60}, {0, 0, 0, 1, 1, 2}, {30, 50, 60, 40, 20, 10}},
      {"unsorted appends", [] { return std::make_unique<TAscendingIntList>(); },
       {3, 1, 2}, {0, 1, 2}, {3, 1, 2}},
  };
  // Tracing "no order of its own": 20 goes to (1-1) div 2 = 0, then 30 to 0, 40 to (3-1) div 2 =
  // 1, 50 to 1 and 60 to (5-1) div 2 = 2. That yields 30,50,60,40,20,10.
  for (const TCase& c : cases) {
    const auto list = c.Make();
    std::vector<int> indices;
    for (const int value : c.Added) indices.push_back(list->Add(value));
    EXPECT_EQ(indices, c.ExpectedIndices) << c.Name;
    EXPECT_EQ(Values(*list), c.ExpectedOrder) << c.Name;
  }
}

// In sorted mode Insert places the item by comparison, whatever index is given. SetSorted(true)
// re-sorts the items at once, while SetSorted(false) only makes Add append again.
TEST(SimpleDataListTest, SortedModeIgnoresInsertIndexAndOnlyTrueSorts) {
  TAscendingIntList list({loSorted});
  AddAll(list, {1, 3, 5});
  list.Insert(0, 4);
  list.Insert(99, 0);  // the index is not even checked in sorted mode
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 3, 4, 5}));

  list.SetSorted(false);
  EXPECT_EQ(list.Add(2), 5);
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 3, 4, 5, 2}));

  list.SetSorted(true);
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  // Neither the Items writer nor Exchange re-sorts.
  list.SetItem(0, 9);
  // Sequence trace: after SetItem the list is 9,1,2,3,4,5, and Exchange swaps positions 1 and 2.
  list.Exchange(1, 2);
  EXPECT_EQ(Values(list), (std::vector<int>{9, 2, 1, 3, 4, 5}));
}

TEST(SimpleDataListTest, SortOrdersByCompareItems) {
  // A fixed seed makes the 1000 values the same on every run.
  std::mt19937 random(20240611);
  std::vector<int> many(1000);
  for (int& value : many) value = static_cast<int>(random() % 100);
  const std::vector<std::vector<int>> inputs = {
      {}, {1}, {2, 1}, {1, 2, 3}, {3, 2, 1}, {7, 7, 7}, {5, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5}, many,
  };
  for (const std::vector<int>& input : inputs) {
    TAscendingIntList list;
    AddAll(list, input);
    list.Sort();
    std::vector<int> expected = input;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Values(list), expected);
  }

  // The platform's quick sort is not stable: with every item equal it still
  // swaps the outer pair.
  TSimpleDataList<int> unordered;
  AddAll(unordered, {1, 2, 3});
  unordered.Sort();
  EXPECT_EQ(Values(unordered), (std::vector<int>{3, 2, 1}));
}

// The message keeps TList's wording, with two spaces before "TList" and the range shown as
// 0..Count-1. Every failing call leaves the three items as they were.
TEST(SimpleDataListTest, BadIndexRaisesTheListErrorAndKeepsTheItems) {
  struct TCase {
    const char* Operation;
    std::function<void(TSimpleDataList<int>&)> Run;
    const char* Message;
  };
  const TCase cases[] = {
      {"GetItem(3)", [](auto& l) { l.GetItem(3); }, "List index out of bounds (3).  TList object range is 0..2"},
      {"GetItem(-1)", [](auto& l) { l.GetItem(-1); }, "List index out of bounds (-1).  TList object range is 0..2"},
      {"SetItem(3)", [](auto& l) { l.SetItem(3, 0); }, "List index out of bounds (3).  TList object range is 0..2"},
      {"Delete(3)", [](auto& l) { l.Delete(3); }, "List index out of bounds (3).  TList object range is 0..2"},
      {"Exchange(0, 3)", [](auto& l) { l.Exchange(0, 3); }, "List index out of bounds (3).  TList object range is 0..2"},
      {"Exchange(-1, 0)", [](auto& l) { l.Exchange(-1, 0); }, "List index out of bounds (-1).  TList object range is 0..2"},
      {"Insert(4)", [](auto& l) { l.Insert(4, 0); }, "List index out of bounds (4).  TList object range is 0..2"},
      {"Insert(-1)", [](auto& l) { l.Insert(-1, 0); }, "List index out of bounds (-1).  TList object range is 0..2"},
  };
  for (const TCase& c : cases) {
    TSimpleDataList<int> list;
    AddAll(list, {10, 20, 30});
    try {
      c.Run(list);
      ADD_FAILURE() << c.Operation << " did not raise";
    } catch (const EListError& error) {
      EXPECT_STREQ(error.what(), c.Message) << c.Operation;
    }
    EXPECT_EQ(Values(list), (std::vector<int>{10, 20, 30})) << c.Operation;
  }

  // For an empty list the range reads 0..-1. The inner try checks the message and rethrows, so
  // EXPECT_THROW still sees the exception type.
  TSimpleDataList<int> empty;
  EXPECT_THROW(
      try { empty.GetItem(0); } catch (const EListError& error) {
        EXPECT_STREQ(error.what(), "List index out of bounds (0).  TList object range is 0..-1");
        throw;
      },
      EListError);

  TSimpleDataList<int> list;
  AddAll(list, {10, 20});
  // Insert accepts indices 0 through Count, while Insert(4) on three items above fails.
  list.Insert(2, 30);  // Count itself appends
  EXPECT_EQ(Values(list), (std::vector<int>{10, 20, 30}));
}

// FreeItem throws for the value 2, yet neither Clear nor Delete is wrapped to expect a throw. The
// test requires that the item still leaves the list and that the remaining items are released.
TEST(SimpleDataListTest, FailingReleaseStillRemovesTheItem) {
  std::vector<int> released;
  {
    TRecordingList list(released, 2);
    AddAll(list, {1, 2, 3, 4});
    list.Clear();
    EXPECT_EQ(released, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.Count(), 0);

    released.clear();
    AddAll(list, {1, 2, 3});
    list.Delete(1);
    EXPECT_EQ(released, (std::vector<int>{2}));
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));

    // With two items left, index 2 is out of range, and FreeItem is not called.
    EXPECT_THROW(list.Delete(2), EListError);
    EXPECT_EQ(released, (std::vector<int>{2}));  // nothing released for a bad index
    released.clear();
  }
  // Leaving the scope runs TRecordingList's destructor, whose Clear releases 1 and 3.
  EXPECT_EQ(released, (std::vector<int>{1, 3}));  // the descendant's destructor released the rest
}

TEST(SimpleDataListTest, EnumerationReadsTheCountAtEveryStep) {
  TSimpleDataList<int> list;
  AddAll(list, {10, 20, 30});

  TListEnumerator<int> enumerator = list.GetEnumerator();
  std::vector<bool> moves;
  for (int i = 0; i < 4; ++i) moves.push_back(enumerator.MoveNext());
  EXPECT_EQ(moves, (std::vector<bool>{true, true, true, false}));
  // A MoveNext that returns false does not advance, so Current still reads the last item.
  EXPECT_EQ(enumerator.Current(), 30);  // the position stays on the last item
  EXPECT_FALSE(TSimpleDataList<int>().GetEnumerator().MoveNext());

  std::vector<int> seen;
  for (const int value : list) {
    seen.push_back(value);
    if (value == 10) list.Add(40);  // appended while walking: visited
    if (value == 20) list.Delete(0);  // shrunk behind the position: the walk moves on by index
  }
  // After the delete the list is 20, 30, 40 with the position at 1, so the
  // next step lands on 40 and 30 is never seen.
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 40}));
  seen.clear();
  for (const int value : TSimpleDataList<int>()) seen.push_back(value);
  EXPECT_TRUE(seen.empty());
}

// The target's old items 9 and 8 are gone. The source items are added one at a time, so the sorted
// target reorders them, and Assign(nullptr) only empties it.
TEST(SimpleDataListTest, AssignAddsInTheTargetsOwnOrder) {
  TSimpleDataList<int> source;
  AddAll(source, {3, 1, 2});
  TAscendingIntList target({loSorted});
  AddAll(target, {9, 8});
  target.Assign(&source);
  EXPECT_EQ(Values(target), (std::vector<int>{1, 2, 3}));
  target.Assign(nullptr);
  EXPECT_EQ(target.Count(), 0);
}

// Records its id in a shared log when destroyed.
class TTracked {
public:
  // Holds a reference to the log, which must outlive the object.
  TTracked(std::vector<int>& destroyed, int id) : Destroyed(destroyed), Id(id) {}
  ~TTracked() { Destroyed.push_back(Id); }

private:
  std::vector<int>& Destroyed;
  int Id;
};

// Takes its argument by value and returns it sorted, since only which ids were destroyed is
// checked, not the order.
std::vector<int> Sorted(std::vector<int> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// Owning lists delete an object when Delete, Remove, Clear or destruction takes it out. The others
// delete nothing, so the test deletes their objects itself at the end. Objects 6 and 7 show that
// destroying the list frees what it still holds.
TEST(SimpleObjectListTest, OwningListsFreeWhatLeavesThemAndOthersFreeNothing) {
  using TList = TSimpleObjectList<TTracked>;
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TList>()> Make;
    bool Owns;
  };
  const TCase cases[] = {
      {"object list, owning", [] { return std::make_unique<TList>(true); }, true},
      {"owner list", [] { return std::make_unique<TSimpleObjectOwnerList<TTracked>>(); }, true},
      {"lockable list, owning", [] { return std::make_unique<TSimpleLockableObjectList<TTracked>>(true); }, true},
      {"lockable owner list", [] { return std::make_unique<TSimpleLockableObjectOwnerList<TTracked>>(); }, true},
      {"sorted list, owning", [] { return std::make_unique<TSortedObjectList<TTracked>>(true); }, true},
      {"object list, not owning", [] { return std::make_unique<TList>(false); }, false},
      {"object list, default", [] { return std::make_unique<TList>(); }, false},
      {"lockable list, not owning", [] { return std::make_unique<TSimpleLockableObjectList<TTracked>>(false); }, false},
      {"sorted list, not owning", [] { return std::make_unique<TSortedObjectList<TTracked>>(); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int> destroyed;
    std::vector<TTracked*> objects;
    for (int id = 0; id < 8; ++id) objects.push_back(new TTracked(destroyed, id));
    // For an owning list the sorted log must equal ids; for any other list it must stay empty.
    const auto expect = [&](std::vector<int> ids) { EXPECT_EQ(Sorted(destroyed), c.Owns ? ids : std::vector<int>{}); };

    auto list = c.Make();
    EXPECT_EQ(list->OwnsObject(), c.Owns);
    for (int id = 0; id < 6; ++id) list->Add(objects[id]);

    list->Delete(list->IndexOf(objects[0]));
    expect({0});
    EXPECT_TRUE(list->Remove(objects[1]));
    // The object is no longer in the list, so the second Remove returns false.
    EXPECT_FALSE(list->Remove(objects[1]));
    EXPECT_FALSE(list->Contains(objects[1]));
    expect({0, 1});
    list->Clear();
    expect({0, 1, 2, 3, 4, 5});
    list->Add(objects[6]);
    list->Add(objects[7]);
    list.reset();
    expect({0, 1, 2, 3, 4, 5, 6, 7});

    if (!c.Owns) {
      for (TTracked* object : objects) delete object;
    }
  }
}

// IndexOf and Remove act on the first position only. The owner list frees an object only when no
// position still holds it, so Delete(0) frees nothing and Clear frees x and y once each. The final
// x, added twice, is freed once at destruction.
TEST(SimpleObjectListTest, ObjectHeldTwiceIsFoundFirstAndFreedOnce) {
  std::vector<int> destroyed;
  TTracked a(destroyed, 1), b(destroyed, 2);
  TSimpleObjectList<TTracked> borrowed;
  borrowed.Add(&a);
  borrowed.Add(&b);
  borrowed.Add(&a);
  EXPECT_EQ(borrowed.IndexOf(&a), 0);
  EXPECT_TRUE(borrowed.Remove(&a));
  EXPECT_EQ(Values(borrowed), (std::vector<TTracked*>{&b, &a}));
  EXPECT_EQ(borrowed.IndexOf(&a), 1);

  std::vector<int> freed;
  auto* x = new TTracked(freed, 1);
  auto* y = new TTracked(freed, 2);
  {
    TSimpleObjectOwnerList<TTracked> owner;
    owner.Add(x);
    owner.Add(y);
    owner.Add(x);
    owner.Add(y);
    owner.Delete(0);  // x is still held at another position
    EXPECT_TRUE(freed.empty());
    owner.Clear();
    EXPECT_EQ(Sorted(freed), (std::vector<int>{1, 2}));
    owner.Add(x = new TTracked(freed, 3));
    owner.Add(x);
  }
  EXPECT_EQ(Sorted(freed), (std::vector<int>{1, 2, 3}));
}

// Items are kept in pointer order. The Insert index is ignored, and SetSorted(false) leaves the
// list sorted, so the later Add still lands in address order.
TEST(SortedObjectListTest, KeepsAddressOrderAndLooksUpBinary) {
  std::vector<int> destroyed;
  std::vector<std::unique_ptr<TTracked>> objects;
  for (int id = 0; id < 9; ++id) objects.push_back(std::make_unique<TTracked>(destroyed, id));
  std::vector<TTracked*> shuffled;
  for (const auto& object : objects) shuffled.push_back(object.get());
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

  TSortedObjectList<TTracked> list;
  for (int i = 0; i < 6; ++i) list.Add(shuffled[i]);
  list.Insert(0, shuffled[6]);
  list.SetSorted(false);
  EXPECT_TRUE(list.Sorted());
  list.Add(shuffled[7]);

  std::vector<TTracked*> expected(shuffled.begin(), shuffled.begin() + 8);
  std::sort(expected.begin(), expected.end(), std::less<TTracked*>());
  EXPECT_EQ(Values(list), expected);
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.IndexOf(expected[i]), i);
  EXPECT_FALSE(list.Contains(shuffled[8]));
  EXPECT_FALSE(list.Remove(shuffled[8]));

  // Lookups are binary: once the order is broken, the lowest object, moved to
  // the end, is no longer found although it is in the list.
  list.Exchange(0, list.Count() - 1);
  EXPECT_FALSE(list.Contains(expected[0]));
  EXPECT_TRUE(destroyed.empty());
}

// The other thread must wait until both nested Lock calls are matched by Unlock. The 50 ms sleeps
// only give it time to enter if it could, so a pass shows it did not enter during those sleeps.
// std::lock_guard works because the list offers lock and unlock.
TEST(LockableObjectListTest, LockIsReentrantAndKeepsOtherThreadsOut) {
  std::vector<int> destroyed;
  TTracked object(destroyed, 1);
  TSimpleLockableObjectList<TTracked> list;

  list.Lock();
  list.Lock();  // the holder may nest
  std::atomic<bool> entered{false};
  std::thread other([&] {
    list.Lock();
    entered = true;
    list.Add(&object);
    list.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  list.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);  // still held once
  list.Unlock();
  other.join();

  EXPECT_TRUE(entered);
  std::lock_guard guard(list);
  EXPECT_EQ(list.Count(), 1);
}

// Only ASCII letters fold, and other bytes compare as they are. '@' and '`' differ by 0x20 like a
// case pair but are not letters, so they stay distinct.
TEST(StringIndexedObjectDictionaryTest, KeysDifferingOnlyInAsciiCaseAreOneKey) {
  struct TCase {
    const char* First;
    const char* Second;
    bool Same;
  };
  const TCase cases[] = {
      {"Camera", "CAMERA", true},
      {"camera", "Camera", true},
      {"Lane_1", "LANE_1", true},
      {"", "", true},
      {"\xC3\x84", "\xC3\xA4", false},              // A and a with diaeresis
      {"Zone \xC3\x84", "zone \xC3\xA4", false},    // the ASCII part folds, the rest does not
      {"@", "`", false},                            // 0x40 and 0x60 are not letters
      {"[", "{", false},
      {"Camera", "Camera2", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " / " + c.Second);
    std::vector<int> destroyed;
    TTracked first(destroyed, 1), second(destroyed, 2);
    TStringIndexedObjectDictionary<TTracked> dictionary(false);
    dictionary.Add(c.First, &first);

    EXPECT_EQ(dictionary.ContainsKey(c.Second), c.Same);
    TTracked* found = nullptr;
    EXPECT_EQ(dictionary.TryGetValue(c.Second, found), c.Same);
    EXPECT_EQ(found, c.Same ? &first : nullptr);
    if (c.Same) {
      try {
        // Add refuses a key equal under folding and raises "Duplicates not allowed". AddOrSetValue
        // then replaces the value but keeps the first spelling of the key.
        dictionary.Add(c.Second, &second);
        ADD_FAILURE() << "duplicate key accepted";
      } catch (const EListError& error) {
        EXPECT_STREQ(error.what(), "Duplicates not allowed");
      }
      dictionary.AddOrSetValue(c.Second, &second);
      EXPECT_EQ(dictionary.Count(), 1);
      EXPECT_EQ(dictionary.begin()->first, c.First);  // the first spelling stays
      EXPECT_EQ(dictionary.GetValue(c.First), &second);
    } else {
      dictionary.Add(c.Second, &second);
      EXPECT_EQ(dictionary.Count(), 2);
      EXPECT_EQ(dictionary.GetValue(c.Second), &second);
    }
  }
}

// Tracing: Remove("A") frees 0, and AddOrSetValue("B") frees the replaced 1. Setting 3 again under
// "b" keeps it, and removing "c" spares 2 because "d" still holds it. Destruction then frees 2 and
// 3 once each.
TEST(StringIndexedObjectDictionaryTest, OwningDictionaryFreesEachValueItLetsGoOnce) {
  std::vector<int> freed;
  std::vector<TTracked*> values;
  for (int id = 0; id < 4; ++id) values.push_back(new TTracked(freed, id));
  {
    TStringIndexedObjectDictionary<TTracked> dictionary(true);
    dictionary.Add("a", values[0]);
    dictionary.Add("b", values[1]);
    dictionary.Add("c", values[2]);
    dictionary.Add("d", values[2]);  // one object under two keys

    EXPECT_TRUE(dictionary.Remove("A"));
    EXPECT_FALSE(dictionary.Remove("A"));
    EXPECT_EQ(freed, (std::vector<int>{0}));
    dictionary.AddOrSetValue("B", values[3]);
    EXPECT_EQ(freed, (std::vector<int>{0, 1}));
    dictionary.AddOrSetValue("b", values[3]);  // the same value again is kept
    dictionary.Remove("c");                   // still held under d
    EXPECT_EQ(freed, (std::vector<int>{0, 1}));
    // A missing key gives nullptr rather than raising.
    EXPECT_EQ(dictionary.GetValue("missing"), nullptr);
  }
  EXPECT_EQ(Sorted(freed), (std::vector<int>{0, 1, 2, 3}));

  freed.clear();
  // The dictionary here does not own its values, so the stack object is never deleted by it,
  // whether removed or destroyed.
  TTracked kept(freed, 9);
  {
    TStringIndexedObjectDictionary<TTracked> dictionary(false);
    dictionary.Add("kept", &kept);
    dictionary.Remove("kept");
    dictionary.Add("kept", &kept);
  }
  EXPECT_TRUE(freed.empty());
}

}  // namespace
}  // namespace sentrova::core
