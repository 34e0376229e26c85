#pragma once

// Reads the compiler-cache entry file the application names for a Fulgor atom and turns the decoded model object
// into the JitEntry the compiler works on.
//
// Aims
// - The file name and the file are outside input: only a regular file no larger than kMaximumFileBytes is read
//   (opened without blocking, so a FIFO or device named by the peer cannot stall the reader).
// - Every count and number the compiler and the processor later index with is checked here: port counts, port
//   indexes, channel counts, event sizes, rates and the entry-point names. A bad entry is an IOException with a
//   reason, never a crash later on the audio thread.
//
// Notes
// - Decoding uses the compact binary encoding over the model the fulgor_cache module is registered with; the
//   module must be registered first.

#include "app/fulgor/JitEntry.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <cstdint>
#include <vector>

namespace fulgor_cache {
class FulgorCompilerCacheEntry;
}

namespace fulgor {

class CompilerCacheEntryReader {
public:
    /// Entry files are IR text plus a few names; anything larger is refused before it is read.
    static constexpr base::core::int64 kMaximumFileBytes = 64 * 1024 * 1024;
    /// One constant-mask bit per audio port.
    static constexpr base::core::int32 kMaximumAudioPorts = 64;
    static constexpr base::core::int32 kMaximumEventPorts = 64;
    /// Port indexes name inports and outports of the atom.
    static constexpr base::core::int32 kMaximumPortIndex = 1023;
    static constexpr base::core::int32 kMaximumChannelCount = 64;
    static constexpr base::core::int32 kMaximumEventSize = 64 * 1024;
    static constexpr base::core::int32 kMaximumSampleRate = 16 * 768000;
    static constexpr base::core::int32 kMaximumBlockSize = 1 << 16;

    /// Reads the entry file at the native path `nativePath`; IOException with the reason on any failure.
    static JitEntry readFile(const base::core::String& nativePath);
    /// Decodes entry file contents; IOException with the reason on any failure.
    static JitEntry decode(const std::vector<base::core::uint8>& bytes);
    /// The checked JitEntry of a decoded entry; IOException naming the first bad member.
    static JitEntry toJitEntry(const fulgor_cache::FulgorCompilerCacheEntry& entry);
};

} // namespace fulgor
