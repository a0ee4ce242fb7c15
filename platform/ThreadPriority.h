#pragma once
// Thread priorities as the nice values of single threads (SCHED_OTHER).
//
// Linux keeps a nice value per thread (setpriority(PRIO_PROCESS, tid)), and a
// new thread starts with the value of the thread that made it. A priority here
// is an offset from the process's normal value, which is its main thread's
// (read once, at first use): positive runs lower, negative higher, and the
// result is kept within -20..19. So a program started under `nice` keeps its
// threads' order, shifted with it.
//
// Lowering a thread needs no privilege. Raising one above the value it has
// needs CAP_SYS_NICE (or room under RLIMIT_NICE): where it is refused, a thread
// asked to run above normal runs at normal instead, and one that cannot even
// rise back to normal (made by a lowered thread) keeps the value it started
// with. Each of the two is told to the notice sink once, not for every thread.
//
// Every thread made through core's thread classes, and the platform's loop and
// pool threads, sets its value at its start (normal included), so none keeps
// by chance the value of the thread that made it.
//
// Any thread may call these.

#include <string_view>

namespace sentrova::platform {

// The kernel's id of a thread (gettid), as setpriority takes it.
using NativeThreadId = int;

NativeThreadId CurrentNativeThreadId();

// The process's normal nice value: its main thread's, read at first use.
int NormalThreadNice();

// What setting a thread's value came to.
enum class ThreadNiceOutcome {
  Set,         // the thread has the value asked for
  RunsNormal,  // a value above normal was refused: the thread runs at normal
  RunsLower,   // refused, and the thread keeps a lower value than asked (its creator's)
  Failed,      // the thread has ended, or the kernel answered otherwise: nothing changed
};

// Sets thread tid's nice value to the normal one plus offset. Only system
// calls: callers may hold a lock of their own around it, and tell a refusal
// afterwards (TellThreadNiceRefusal) with the lock left.
ThreadNiceOutcome SetThreadNice(NativeThreadId tid, int offset);

// Tells the notice sink of a refusal (RunsNormal or RunsLower; nothing for the
// others), each kind once; threadName names the first thread it happened to.
void TellThreadNiceRefusal(ThreadNiceOutcome outcome, std::string_view threadName);

// SetThreadNice for the calling thread, then TellThreadNiceRefusal.
ThreadNiceOutcome ApplyCurrentThreadNice(int offset, std::string_view threadName);

// Where a refusal is told: one line for the log. Each kind is told once to each
// sink set (a program sets one at start-up, so once per process); refusals
// while none is set are held and told to the next one. nullptr forgets what is
// held. The sink is called on the thread refused, with no lock of ours held; it
// must not throw.
using ThreadPriorityNotice = void (*)(std::string_view line);
void SetThreadPriorityNotice(ThreadPriorityNotice notice);

}  // namespace sentrova::platform
