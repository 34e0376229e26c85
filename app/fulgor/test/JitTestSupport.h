#pragma once

// Shared by the Fulgor compiler tests: LLVM's native target, the fixtures' IR and entries, and one-shot compiles.

#include "app/fulgor/JitEntry.h"
#include "app/fulgor/JitTask.h"

#include <string>

namespace fulgor::test {

/// Initialises LLVM's native target once (the engine's start-up does this in the program).
void initializeNativeTarget();
/// The IR text of the fixture `kernel` (gain, one_pole, sine, svf).
std::string fixtureIr(const std::string& kernel);
/// An entry named after `prefix` with its constructor, destructor, process and sizeof symbols, block 128 at 48 kHz,
/// one mono input and `outputs` mono outputs, not polyphonic.
JitEntry kernelEntry(const std::string& prefix, const std::string& llvmIr, int outputs = 1);
/// The fixture `kernel` as its entry, with the start and mono symbols the fixture defines.
JitEntry fixtureEntry(const std::string& kernel);
/// Compiles `entry` on a compiler of this thread and returns the finished task.
base::core::SmartPtr<JitTask> compileNow(const JitEntry& entry);

} // namespace fulgor::test
