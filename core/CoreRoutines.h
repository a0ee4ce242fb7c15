#pragma once
// The core library's start-up and shutdown routines, registered in one call.
// A program registers each library it links in layer order (core first), then
// runs the lists (core/StartupRoutines.h).

namespace sentrova::core {

// Registers, in dependency order: the service timer manager (first, so that it
// stops after every unit that makes timers), the type-information pool, the
// protected-string alphabet, the clean-up of the digest objects, the
// translation module, the language list and the active language (the
// default one, so that localised defaults are filled), the media profile
// names and the command map. Main thread, once per run of the lists.
void RegisterCoreRoutines();

}  // namespace sentrova::core
