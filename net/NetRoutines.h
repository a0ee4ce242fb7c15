#pragma once
// The network transport's start-up and shutdown routines, registered in one
// call. A program that links the transport calls it after
// core::RegisterCoreRoutines and before the entries of the layers above.

namespace sentrova::net {

// Registers, in dependency order: the handle message limit, the traffic
// meter, deferred execution (the "System Thread" scheduler and the global
// executor), the socket pools ("Socket Pool TCP" and "Socket Pool UDP"; their
// shutdown also frees the stand-alone sockets' loops), the shared timers (the
// "Socket Thread" scheduler and the shared-timer scheduler, so that the
// scheduler's jobs end before the pools their sockets live on), then the port
// pools. What these make at start is cheap: the schedulers start their
// threads on their first job, the socket pools their workers when a pool is
// first asked for, and the shared-timer scheduler its thread when the first
// timer is enabled. Main thread, once per run of the lists.
void RegisterNetRoutines();

}  // namespace sentrova::net
