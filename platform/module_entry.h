// The seam between the system loader and the module. The platform backend
// turns the loader's notifications into the calls below; the module
// (plugin/module_entry.cpp) does the work.
//
// Windows: DllMain. The loader forbids loading libraries and showing message
// boxes inside DllMain, so process attach is deferred: the first export to
// run calls ModuleProcessAttach once, before it does its own work, and every
// other export waits for it. Thread attach happens in DllMain itself and only
// re-reads the settings file.
// Linux: a constructor and a destructor of the shared object are process
// attach and detach. The loader tells a shared object nothing about threads,
// so thread attach is the first time a thread enters an export.
#pragma once

namespace platform {

// Implemented by the module; called by the backend.
// Start-up: fills the extension table from the engine, chooses the settings
// file and loads it. Never throws.
void ModuleProcessAttach() noexcept;
// A thread's first contact: re-reads the settings, publishing them whole.
// `mayAsk` is false where no message box may be shown (inside DllMain).
void ModuleThreadAttach(bool mayAsk) noexcept;
// Unload: empties the listing caches.
void ModuleProcessDetach() noexcept;

// Implemented by the backend; the first call of every export. Runs the
// deferred process attach (Windows) or this thread's attach (Linux) when
// they are due, and returns at once otherwise.
void EnterModule() noexcept;

}  // namespace platform
