#pragma once
// Clang's thread-safety annotations, and the mutexes they can be checked
// against.
//
// Shared state is guarded by std::mutex, or by std::recursive_mutex where a
// class may call itself while holding its lock. libstdc++ declares neither of
// them, nor std::lock_guard or std::unique_lock, as a capability, so clang
// cannot check a GUARDED_BY that names one. TMutex and TRecursiveMutex are the
// same two mutexes with the annotations added; TMutexLock and TUniqueLock are
// std::lock_guard and std::unique_lock over them. They add no state and no
// behaviour: under GCC every macro expands to nothing and each call is the
// standard type's call.
//
// The build with PLATEWISE_THREAD_SAFETY_ANALYSIS=ON (clang, cmake/Analysis.cmake)
// turns a member read or written without its lock into a compile error.
//
// What the analysis cannot follow, and how the code base deals with it:
//   - Re-entrancy: clang treats every capability as non-re-entrant, so taking
//     a TRecursiveMutex twice in one function is reported. Split the work into
//     a public operation that locks and a private helper marked REQUIRES.
//   - Lambdas are functions of their own: a predicate passed to a condition
//     variable, or a callback that runs under the caller's lock, carries
//     REQUIRES(lock) after its parameter list.
//   - Constructors and destructors are not checked: there the object is not
//     yet, or no longer, shared.

#include <mutex>

#if defined(__clang__)
#define PLATEWISE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PLATEWISE_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a "capability" in clang's terms); x names its kind.
#define CAPABILITY(x) PLATEWISE_THREAD_ANNOTATION(capability(x))
// An RAII type that holds a capability for its lifetime.
#define SCOPED_CAPABILITY PLATEWISE_THREAD_ANNOTATION(scoped_lockable)
// A member (or global) read and written only while x is held.
#define GUARDED_BY(x) PLATEWISE_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose pointee is read and written only while x is held.
#define PT_GUARDED_BY(x) PLATEWISE_THREAD_ANNOTATION(pt_guarded_by(x))
// The lock order: this lock is taken before the ones named.
#define ACQUIRED_BEFORE(...) PLATEWISE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// The caller must hold the capabilities named.
#define REQUIRES(...) PLATEWISE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the capabilities named (none: the object itself) and
// returns holding them.
#define ACQUIRE(...) PLATEWISE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function releases the capabilities named (none: the object itself).
#define RELEASE(...) PLATEWISE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the capability when it returns the first argument.
#define TRY_ACQUIRE(...) PLATEWISE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the capabilities named (the function takes them).
#define EXCLUDES(...) PLATEWISE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function returns a reference to the capability x.
#define RETURN_CAPABILITY(x) PLATEWISE_THREAD_ANNOTATION(lock_returned(x))
// The function is not checked. Only for what the analysis cannot follow; say
// why beside every use.
#define NO_THREAD_SAFETY_ANALYSIS PLATEWISE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace sentrova::platform {

class TUniqueLock;

// std::mutex as a capability. Lockable, so std::scoped_lock and
// std::lock_guard accept it too (unchecked); prefer TMutexLock.
class CAPABILITY("mutex") TMutex {
public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void lock() ACQUIRE() { Mutex.lock(); }
  void unlock() RELEASE() { Mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return Mutex.try_lock(); }

private:
  friend class TUniqueLock;
  std::mutex Mutex;
};

// std::recursive_mutex as a capability. The analysis does not know it is
// re-entrant (see above); at run time it is.
class CAPABILITY("mutex") TRecursiveMutex {
public:
  TRecursiveMutex() = default;
  TRecursiveMutex(const TRecursiveMutex&) = delete;
  TRecursiveMutex& operator=(const TRecursiveMutex&) = delete;

  void lock() ACQUIRE() { Mutex.lock(); }
  void unlock() RELEASE() { Mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return Mutex.try_lock(); }

private:
  std::recursive_mutex Mutex;
};

// std::lock_guard over a TMutex or a TRecursiveMutex: held from construction
// to the end of the scope.
template <class TLockable>
class SCOPED_CAPABILITY TMutexLock {
public:
  explicit TMutexLock(TLockable& mutex) ACQUIRE(mutex) : Mutex(mutex) { Mutex.lock(); }
  ~TMutexLock() RELEASE() { Mutex.unlock(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

private:
  TLockable& Mutex;
};

// std::unique_lock over a TMutex, for std::condition_variable (Native) and for
// code that drops the lock for a while (unlock, then lock again). The
// destructor releases the lock only when it is held, as std::unique_lock does.
class SCOPED_CAPABILITY TUniqueLock {
public:
  explicit TUniqueLock(TMutex& mutex) ACQUIRE(mutex) : Lock(mutex.Mutex) {}
  ~TUniqueLock() RELEASE() {}
  TUniqueLock(const TUniqueLock&) = delete;
  TUniqueLock& operator=(const TUniqueLock&) = delete;

  void lock() ACQUIRE() { Lock.lock(); }
  void unlock() RELEASE() { Lock.unlock(); }

  // The std::unique_lock for std::condition_variable::wait and its kin. A
  // wait releases and retakes the mutex inside the call; to the analysis the
  // lock stays held throughout, which is what the code after the wait sees.
  std::unique_lock<std::mutex>& Native() { return Lock; }

private:
  std::unique_lock<std::mutex> Lock;
};

}  // namespace sentrova::platform
