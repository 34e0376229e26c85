#pragma once

// The circular float buffer a buffer writer atom fills and buffer readers read behind it, one per voice.
//
// Notes
// - Positions count floats (a stereo frame is two). The ring's size is a power of two and every access wraps at
//   it; four floats after the ring mirror its first four, as readers of groups of four may expect.
// - Made on the model thread only; the writer processor borrows it and readers hold counted references, all on
//   the audio thread, so it needs no lock. A reference a reader gives up on the audio thread travels back in its
//   argument record, so the last release never happens there.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;

/// A reference-counted ring of floats with its write position and filled length.
class SharedAudioBuffer : public base::core::Object {
public:
    /// Most floats a ring holds (256 MiB): longer requests are limited to it.
    static constexpr int32 kMaxSize = int32{1} << 26;
    /// Floats after the ring that mirror its first ones.
    static constexpr int32 kMirrorFloats = 4;

    /// The ring size for `seconds` of `channels` channels at `framesPerSecond`: the smallest power of two at least
    /// trunc(framesPerSecond × seconds × channels) + 32, limited to kMaxSize (negative or NaN lengths count as 0).
    static int32 sizeFor(double framesPerSecond, double seconds, int32 channels) noexcept;
    /// A zeroed ring of sizeFor(...) floats; throws std::bad_alloc.
    SharedAudioBuffer(double framesPerSecond, double seconds, int32 channels);

    /// Stores `count` floats: `input`'s own when it is full, its constant frame repeated when it is constant (at
    /// most as many as the input holds); advances the write position and the filled length. Allocation-free.
    void write(const engine::AudioBuffer& input, int32 count) noexcept;
    /// Restarts: filled 0 and the `count` floats before the write position zeroed. Allocation-free.
    void reset(int32 count) noexcept;

    /// The float at ring position `position` (wrapped).
    float at(int32 position) const noexcept { return mData[static_cast<uint32>(position) & mMask]; }
    /// The ring and its mirror floats.
    const float* data() const noexcept { return mData.data(); }
    /// Floats per frame (1 or 2).
    int32 channels() const noexcept { return mChannels; }
    /// The ring's size in floats.
    int32 size() const noexcept { return static_cast<int32>(mMask + 1); }
    /// The next float written.
    int32 writePosition() const noexcept { return mWritePosition; }
    /// Floats written since the last reset, at most size().
    int32 filled() const noexcept { return mFilled; }

private:
    ~SharedAudioBuffer() override = default;
    /// Copies the first floats into the mirror.
    void mirror() noexcept;

    engine::FloatArray mData;
    uint32 mMask;
    int32 mChannels;
    int32 mWritePosition = 0;
    int32 mFilled = 0;
};

} // namespace vnl::common_atoms
