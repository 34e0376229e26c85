#pragma once

// Crash handling on POSIX.
//
// installCrashHandler (also reached through setProcessName) installs one handler for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT, running on an alternate signal stack, and a std::terminate handler. Each writes, once per
// process, two files named after the process into the current working directory and then lets the process die
// of the signal (an uncaught exception dies of SIGABRT):
//
// - "<name>.info": "Unhandled Exception\nExceptionCode:0x%08x\nExceptionAddress:0x%016x", the code being the
//   Windows exception code the signal corresponds to (CrashExceptionCode) and the address the faulting
//   instruction. The same text goes to standard output as one line.
// - "<name>.mdmp" (mode 0600): our own dump, all numbers in the machine's byte order:
//       header (64 bytes):
//         char[8] magic "BCDUMP01"; uint32 header size (64); uint32 ELF machine (62 x86-64, 183 AArch64);
//         uint32 exception code; int32 signal; int32 signal code (si_code); uint32 process id; uint32 thread id;
//         uint32 reserved (0); uint64 exception address; uint64 fault address (si_addr); uint64 stack pointer
//       then sections until the end of the file, each a 16-byte head {uint32 type; uint32 reserved; uint64 size}
//       followed by size bytes:
//         1 registers: the general registers of the crashed thread as <sys/ucontext.h> lays them out
//           (x86-64: gregset_t, 23 x uint64 in REG_* order; AArch64: x0-x30, sp, pc, pstate);
//         2 memory map: the text of /proc/self/maps;
//         3 stack: uint64 address of the first byte, then the crashed thread's stack from its stack pointer upwards
//           (at most 64 KiB, ending at the first unreadable page).
//   "Crash dump created." or "Failed to create crash dump." goes to standard output as one line.
//
// When the ".mdmp" file cannot be created nothing is written at all. The handler only uses async-signal-safe calls:
// the file names are composed when the handler is installed, and output goes through write(2).
//
// Every crash ends the process promptly: the handler takes no lock and waits for no reader. Console lines are
// dropped when standard output is not read for a second (writeToConsole), a closed standard output does not end
// the process with SIGPIPE, and a FIFO in place of a file fails the report instead of blocking it. Only the first
// crash is reported; a thread that crashes while another one writes the report waits for it (10 seconds at most)
// and then ends the process.

#include "base/core/Types.h"

namespace base::core {

/// The Windows exception codes crashes are reported with.
namespace CrashExceptionCode {
/// An invalid memory access (SIGSEGV, and SIGBUS other than misalignment).
constexpr uint32 ACCESS_VIOLATION = 0xC0000005u;
/// A misaligned access (SIGBUS with BUS_ADRALN).
constexpr uint32 DATATYPE_MISALIGNMENT = 0x80000002u;
/// An illegal instruction (SIGILL).
constexpr uint32 ILLEGAL_INSTRUCTION = 0xC000001Du;
/// A privileged instruction (SIGILL with ILL_PRVOPC or ILL_PRVREG).
constexpr uint32 PRIVILEGED_INSTRUCTION = 0xC0000096u;
/// Integer division by zero (SIGFPE with FPE_INTDIV).
constexpr uint32 INTEGER_DIVIDE_BY_ZERO = 0xC0000094u;
/// Integer overflow (SIGFPE with FPE_INTOVF).
constexpr uint32 INTEGER_OVERFLOW = 0xC0000095u;
/// Floating-point division by zero (FPE_FLTDIV).
constexpr uint32 FLOAT_DIVIDE_BY_ZERO = 0xC000008Eu;
/// Floating-point inexact result (FPE_FLTRES).
constexpr uint32 FLOAT_INEXACT_RESULT = 0xC000008Fu;
/// Floating-point invalid operation (FPE_FLTINV and any other SIGFPE).
constexpr uint32 FLOAT_INVALID_OPERATION = 0xC0000090u;
/// Floating-point overflow (FPE_FLTOVF).
constexpr uint32 FLOAT_OVERFLOW = 0xC0000091u;
/// Floating-point underflow (FPE_FLTUND).
constexpr uint32 FLOAT_UNDERFLOW = 0xC0000093u;
/// Subscript out of range (FPE_FLTSUB).
constexpr uint32 ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
/// A failed fatal assertion (raiseAssertionFailure).
constexpr uint32 ASSERTION_FAILURE = 0xC0000420u;
/// Any other SIGABRT (abort()).
constexpr uint32 FATAL_APP_EXIT = 0x40000015u;
/// An exception nobody caught (std::terminate).
constexpr uint32 CPP_EXCEPTION = 0xE06D7363u;
} // namespace CrashExceptionCode

/// What the crash handler knows about one crash.
struct CrashInfo {
    /// The Windows exception code.
    uint32 mExceptionCode = 0;
    /// The address of the faulting instruction.
    uint64 mExceptionAddress = 0;
    /// The signal, or 0 for an uncaught exception.
    int32 mSignal = 0;
    /// The signal's si_code.
    int32 mSignalCode = 0;
    /// The accessed address for memory faults (si_addr), else 0.
    uint64 mFaultAddress = 0;
    /// The crashed thread's ucontext_t, or null.
    const void* mContext = nullptr;
};

/// Writes the ".mdmp" and ".info" files for a crash (no crash information: an empty ".info"); returns 1.
/// Async-signal-safe.
int32 writeCrashDump(const CrashInfo* info);

/// Writes `size` bytes of text to a console stream (standard output or error), giving up when it takes no bytes for
/// a second (a full pipe nobody reads, a stopped terminal). Takes no lock; async-signal-safe.
void writeToConsole(int32 fd, const char* text, size_t size);

/// The Windows exception code for a signal and its si_code (SIGABRT: FATAL_APP_EXIT).
uint32 exceptionCodeForSignal(int32 signal, int32 signalCode);

/// Gives the calling thread an alternate signal stack (once per thread), so a stack overflow can be reported.
/// installCrashHandler does it for its own thread; other threads call it when they start.
void installAlternateSignalStack();

/// The ".mdmp" file name the handler writes ("<process name>.mdmp").
const char* getCrashDumpFileName();

/// The ".info" file name the handler writes ("<process name>.info").
const char* getCrashInfoFileName();

} // namespace base::core
