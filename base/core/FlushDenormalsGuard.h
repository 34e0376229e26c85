#pragma once

// Flush-to-zero and denormals-are-zero for the calling thread.
//
// Denormal floats cost x86 processors a hundred cycles and more per operation; filters and reverbs decaying
// towards silence produce them all the time. Every thread that processes audio therefore runs with the SSE
// control register (MXCSR) set to flush results and treat inputs below the normal range as zero, with every
// floating-point exception masked and rounding to nearest. On other processors the guard does nothing.

#include "base/core/Types.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace base::core {

/// Saves the floating-point control register, sets flush-to-zero and denormals-are-zero, and puts it back.
class FlushDenormalsGuard {
public:
    /// Flush-to-zero (0x8000) and denormals-are-zero (0x0040).
    static constexpr uint32 kFlagMask = 0x8040;
    /// The six exception masks; all of them are set so no operation traps.
    static constexpr uint32 kExceptionMasks = 0x1F80;
    /// The two rounding-control bits; cleared, which means round to nearest.
    static constexpr uint32 kRoundingBits = 0x6000;

    /// Changes nothing yet.
    FlushDenormalsGuard() = default;
    /// Puts the saved register back when enable() was called.
    ~FlushDenormalsGuard() { restore(); }
    FlushDenormalsGuard(const FlushDenormalsGuard&) = delete;
    FlushDenormalsGuard& operator=(const FlushDenormalsGuard&) = delete;

    /// Saves the register and writes (saved | flags | exception masks) & ~rounding bits.
    void enable() {
        mSaved = readRegister();
        mEnabled = true;
        writeRegister((mSaved | mMask | kExceptionMasks) & ~kRoundingBits);
    }

    /// Writes the saved register back. Does nothing before enable(): writing the initial 0 would unmask every
    /// floating-point exception.
    void restore() {
        if (mEnabled) {
            writeRegister(mSaved);
            mEnabled = false;
        }
    }

    /// The register value saved by enable(); 0 before.
    uint32 getSaved() const { return mSaved; }

    /// The calling thread's control register (0 where there is none).
    static uint32 readRegister() {
#if defined(__x86_64__) || defined(__i386__)
        return _mm_getcsr();
#else
        return 0;
#endif
    }

    /// Sets the calling thread's control register (nothing where there is none).
    static void writeRegister([[maybe_unused]] uint32 value) {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(value);
#endif
    }

private:
    uint32 mSaved = 0;
    uint32 mMask = kFlagMask;
    bool mEnabled = false;
};

} // namespace base::core
