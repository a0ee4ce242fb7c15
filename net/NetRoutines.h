#pragma once
// The network transport's start-up and shutdown routines, registered in one
// call. A program that links the transport calls it after
// core::RegisterCoreRoutines and before the entries of the layers above.

namespace sentrova::net {

// Registers, in dependency order: the handle message limit, deferred
// execution (the "System Thread" scheduler and the global executor), then the
// shared timers (the "Socket Thread" scheduler and the shared-timer
// scheduler). Main thread, once per run of the lists.
void RegisterNetRoutines();

}  // namespace sentrova::net
