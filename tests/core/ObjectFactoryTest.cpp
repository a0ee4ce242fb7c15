// Lazy singletons, threaded object factories and the lockable dictionary.

#include "core/ObjectFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/LazyInitialization.h"
#include "platform/ThreadName.h"

namespace sentrova::core {
namespace {

using namespace std::chrono_literals;

// Counts constructions in a static atomic so the race test can prove that eight overlapping first
// uses build a single instance; the count outlives each test, so every test that checks it resets
// it first.
struct TCounted {
  static inline std::atomic<int> Made{0};
  TCounted() {
    ++Made;
    std::this_thread::sleep_for(5ms);  // widens the race window of the first use
  }
};

struct TBuilt {
  int Value = 0;
};

// Passed as its own second template argument, this holder supplies CreateInstance for the
// singleton slot; the test shows the slot is shared with the plain TSingletonLazyFactory<TBuilt>.
class TBuiltLazyFactory : public TSingletonLazyFactory<TBuilt, TBuiltLazyFactory> {
public:
  static inline std::atomic<int> Calls{0};
  static inline bool Fail = false;
  // Counts every call and throws while Fail is set, so the test can show that a failed build
  // leaves nothing assigned; otherwise it returns a TBuilt with Value 42.
  static std::unique_ptr<TBuilt> CreateInstance() {
    ++Calls;
    if (Fail) throw std::runtime_error("cannot build");
    auto made = std::make_unique<TBuilt>();
    made->Value = 42;
    return made;
  }
};

TEST(SingletonLazyFactory, RacingFirstUseBuildsOneInstance) {
  // The slot belongs to the type and lives for the whole process, so it is emptied first in case
  // an earlier test filled it.
  TSingletonLazyFactory<TCounted>::ReleaseObj();
  TCounted::Made = 0;
  // One promise shared as a shared_future releases all eight threads at once, so their first calls
  // to Singleton overlap instead of running one after another.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<TCounted*>> racers;
  for (int i = 0; i < 8; ++i) {
    racers.push_back(std::async(std::launch::async, [start] {
      start.wait();
      return TSingletonLazyFactory<TCounted>::Singleton();
    }));
  }
  go.set_value();
  std::set<TCounted*> seen;
  // Eight pointers that collapse to one set entry, together with Made equal to 1, show that no
  // racer built a second instance.
  for (auto& racer : racers) seen.insert(racer.get());
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(TCounted::Made.load(), 1);
  TSingletonLazyFactory<TCounted>::ReleaseObj();
  TSingletonLazyFactory<TCounted>::ReleaseObj();  // an empty slot: nothing happens
  EXPECT_FALSE(TSingletonLazyFactory<TCounted>::Assigned());
  TSingletonLazyFactory<TCounted>::Singleton();  // a new one after the release
  EXPECT_EQ(TCounted::Made.load(), 2);
  TSingletonLazyFactory<TCounted>::ReleaseObj();
}

TEST(SingletonLazyFactory, HolderBuildsItsWayAndAFailureLeavesTheSlotEmpty) {
  TBuiltLazyFactory::ReleaseObj();
  TBuiltLazyFactory::Fail = true;
  EXPECT_THROW(TBuiltLazyFactory::Singleton(), std::runtime_error);
  EXPECT_FALSE(TBuiltLazyFactory::Assigned());
  TBuiltLazyFactory::Fail = false;
  EXPECT_EQ(TBuiltLazyFactory::Singleton()->Value, 42);
  // The slot belongs to the type: the plain factory of TBuilt sees the same instance.
  EXPECT_EQ(TSingletonLazyFactory<TBuilt>::Singleton(), TBuiltLazyFactory::Singleton());
  TBuiltLazyFactory::ReleaseObj();
}

// MadeOn records the thread that ran the constructor, so tests can tell which thread a factory
// used; Alive counts live widgets, so anything not destroyed shows up as a nonzero count.
struct TWidget {
  std::string Name;
  std::thread::id MadeOn;
  static inline std::atomic<int> Alive{0};
  explicit TWidget(std::string name) : Name(std::move(name)), MadeOn(std::this_thread::get_id()) { ++Alive; }
  ~TWidget() { --Alive; }
};

class TWidgetFactory final : public TObjectThreadedFactory<TWidget, std::string> {
public:
  // Start runs in the constructor, so the factory's thread runs as soon as the object exists;
  // Stopped, when given, collects each factory's DebugName as its destructor finishes.
  explicit TWidgetFactory(std::string_view name, std::vector<std::string>* stopped = nullptr)
      : TObjectThreadedFactory(name, TThreadPriority::tpNormal), Stopped(stopped) {
    Start();
  }
  ~TWidgetFactory() override {
    // Stop runs before the name is recorded, so the order of names in Stopped is the order in
    // which the factories were stopped.
    Stop();
    if (Stopped) Stopped->push_back(DebugName());
  }

protected:
  std::unique_ptr<TWidget> DoCreateObj(const std::string& data) override {
    // The test expects CreateObj to return nullptr for this failure when its flag is false, and to
    // throw a runtime_error carrying the same message when the flag is true.
    if (data.empty()) throw std::invalid_argument("no name");
    return std::make_unique<TWidget>(data);
  }

private:
  std::vector<std::string>* Stopped;
};

TEST(ObjectThreadedFactory, ObjectsAreMadeRunAndDestroyedOnTheFactoryThread) {
  TWidgetFactory factory("Widget Factory");
  TWidget* widget = factory.CreateObj("first", true);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->MadeOn, factory.ThreadID());
  EXPECT_NE(widget->MadeOn, std::this_thread::get_id());

  std::string threadName;
  // PostWait blocks until the lambda has run on the factory's thread, so threadName is set before
  // the check; that thread carries the name given to the constructor.
  EXPECT_TRUE(factory.DeferredExecute([&] { threadName = platform::GetCurrentThreadName(); },
                                      platform::DeferredMode::PostWait));
  EXPECT_EQ(threadName, "Widget Factory");

  EXPECT_EQ(factory.CreateObj("", false), nullptr);
  try {
    factory.CreateObj("", true);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no name");
  }
  EXPECT_TRUE(factory.DestroyObj(widget, true));
  EXPECT_EQ(TWidget::Alive.load(), 0);
}

TEST(ObjectThreadedFactory, StoppedBeforeItsLoopRanItEndsAndReleasesCallers) {
  // Made and destroyed at once, many times: the thread may not have made its
  // queue yet when the stop comes.
  for (int i = 0; i < 50; ++i) {
    // Each pass builds and destroys a factory immediately; construction and destruction must both
    // return without hanging.
    TWidgetFactory factory("Short Factory");
  }
  TWidgetFactory factory("Stopped Factory");
  // After Stop, DeferredExecute returns false and CreateObj returns nullptr, so callers get an
  // answer instead of waiting on a thread that no longer runs.
  factory.Stop();
  EXPECT_FALSE(factory.DeferredExecute([] {}, platform::DeferredMode::PostWait));
  EXPECT_EQ(factory.CreateObj("late", false), nullptr);
}

TEST(ObjectMultiThreadedFactory, SpreadsObjectsAndStopsItsFactoriesInOrder) {
  std::vector<std::string> stopped;
  {
    std::vector<std::unique_ptr<TObjectThreadedFactory<TWidget, std::string>>> factories;
    for (const char* name : {"A", "B", "C"}) factories.push_back(std::make_unique<TWidgetFactory>(name, &stopped));
    // The three factories move into the multi factory, and destroying it stops them in the order
    // A, B, C, as the names collected in stopped show.
    TObjectMultiThreadedFactory<TWidget, std::string> multi(std::move(factories));
    ASSERT_EQ(multi.FactoryCount(), 3);

    std::vector<TWidget*> widgets;
    for (int i = 0; i < 3; ++i) widgets.push_back(multi.CreateObj("w" + std::to_string(i), true));
    std::set<std::thread::id> threads;
    for (TWidget* widget : widgets) threads.insert(widget->MadeOn);
    EXPECT_EQ(threads.size(), 3u);  // one per factory

    std::thread::id ranOn;
    EXPECT_TRUE(multi.DeferredExecute(widgets[1], [&] { ranOn = std::this_thread::get_id(); },
                                      platform::DeferredMode::Send));
    EXPECT_EQ(ranOn, widgets[1]->MadeOn);

    // No factory made this widget, so both calls below return false; it is destroyed as the block
    // ends, before Alive is checked.
    TWidget stranger("stranger");
    EXPECT_FALSE(multi.DeferredExecute(&stranger, [] {}, platform::DeferredMode::Post));
    EXPECT_FALSE(multi.DestroyObj(&stranger, false));
    for (TWidget* widget : widgets) EXPECT_TRUE(multi.DestroyObj(widget, true));
  }
  EXPECT_EQ(stopped, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(TWidget::Alive.load(), 0);
}

TEST(LockableObjectDictionary, RefusesDuplicatesAndFreesWhatItOwns) {
  TLockableObjectDictionary<int, TWidget*> dictionary(false, true);
  // The same thread takes the lock twice, once through the guard and once through Lock; Unlock and
  // the guard's destructor release both.
  std::lock_guard guard(dictionary);  // re-entrant for its users
  dictionary.Lock();
  dictionary.Add(1, new TWidget("one"));
  // A key that is already present throws EListError, and the null value is not stored.
  EXPECT_THROW(dictionary.Add(1, nullptr), EListError);
  dictionary.Add(2, new TWidget("two"));
  EXPECT_EQ(TWidget::Alive.load(), 2);
  // Remove deletes the widget it held, so Alive drops from 2 to 1; a second Remove of the same key
  // returns false.
  EXPECT_TRUE(dictionary.Remove(1));
  EXPECT_FALSE(dictionary.Remove(1));
  EXPECT_EQ(TWidget::Alive.load(), 1);
  dictionary.Clear();
  EXPECT_EQ(TWidget::Alive.load(), 0);
  dictionary.Unlock();
}

}  // namespace
}  // namespace sentrova::core
