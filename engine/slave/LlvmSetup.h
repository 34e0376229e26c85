#pragma once

// The LLVM code generator prepared once per process for the Fulgor compiler: the x86-64 target with its machine
// code layer, assembly parser, printer and disassembler, pass timing off, and the pass registry's groups.

namespace engine {

/// Initialises LLVM (once; later calls do nothing).
void initializeLlvm();
/// Releases LLVM's managed static state at shutdown.
void shutdownLlvm();

} // namespace engine
