#pragma once
// The object model library's start-up entry. A program calls it after
// core::RegisterCoreRoutines and before it runs the start-up routines: it
// hands the units' start-up and shutdown routines to the registry, in
// dependency order, and queues the command registration procedure of each
// unit that declares commands, which the core's command-map routine then runs.
// Main thread, once per run of the lists.

namespace sentrova::model {

void RegisterModelRoutines();

}  // namespace sentrova::model
