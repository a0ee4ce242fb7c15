#pragma once
// The recognition library's start-up entry. A program that links the library
// calls it after model::RegisterModelRoutines and before it runs the start-up
// routines: it hands the units' start-up and shutdown routines to the
// registry, in dependency order, and queues the command registration
// procedure of each unit that declares commands, which the core's command-map
// routine then runs. Main thread, once per run of the lists.

namespace sentrova::recognition {

void RegisterRecognitionRoutines();

}  // namespace sentrova::recognition
