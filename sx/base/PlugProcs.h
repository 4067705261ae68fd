#pragma once

// Work that units need done when the host starts or stops the plug-in. Units
// register parameterless procedures with a priority; the plug-in's start-up
// and shut-down exports run them by ascending priority from -1 to 9, in
// registration order within one priority.

#include <cstdint>

using TPluginProc = void (*)();

constexpr std::int8_t PluginProcLowestPriority = -1;
constexpr std::int8_t PluginProcHighestPriority = 9;

// A null procedure is ignored. Priorities outside -1 to 9 are kept but never run.
void RegisterPluginInitProc(TPluginProc procedure, std::int8_t priority);
void RegisterPluginDoneProc(TPluginProc procedure, std::int8_t priority);

// Each call is guarded: an exception of one procedure does not stop the others.
void RunPluginInitProcs();
void RunPluginDoneProcs();
