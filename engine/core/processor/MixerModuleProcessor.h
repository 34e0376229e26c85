#pragma once

// The channel strip of a track, send or chain: gain, pan and crossfader assignment on a signal.
//
// Gain and pan are audio signals read frame by frame (their sources ramp them); nothing is smoothed here. The
// output is always an interleaved stereo pair.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/ProcessorCreator.h"

#include <atomic>
#include <tuple>

namespace engine {

/// Applies gain, the pan law and the crossfader weight to a mono or stereo signal.
class MixerModuleProcessor : public FixedPortsProcessor<MixerModuleProcessor> {
public:
    /// Ordinals of the crossfade mode input ("crossfade_mode").
    enum CrossfadeMode : int32 {
        kCrossfadeA = 0,  ///< fades out as the crossfader moves towards B
        kCrossfadeAB = 1, ///< not affected by the crossfader
        kCrossfadeB = 2,  ///< fades out as the crossfader moves towards A
    };

    /// Ports for the signal of input code 0; the output (output code 0) must be stereo. Throws
    /// std::invalid_argument for a layout that does not fit, std::bad_alloc.
    explicit MixerModuleProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit MixerModuleProcessor(const ProcessorConstructionRecord& record) : MixerModuleProcessor(record.mLayouts) {}

    /// Signal, gain, pan and crossfade mode.
    auto inports() { return std::tie(mSignal, mGain, mPan, mCrossfadeMode); }
    /// The stereo output.
    auto outports() { return std::tie(mOutput); }

    /// Refreshes: the callback depends on whether the crossfade mode is connected.
    bool inputConnected(uint32 index) override;
    /// Refreshes, for the same reason.
    void inputDisconnected(uint32 index) override;
    /// Only the crossfade mode may stay unconnected.
    bool isInputOptional(uint32 index) const override { return index == 3; }
    /// The crossfade variant while the mode is connected, else the stereo or mono variant.
    ProcessCallback getProcessCallback() override;

    /// The pan weight w(x) = 1.1805121·x - 0.180356·x²; left takes w(1 - pan), right w(1 + pan).
    static float panWeight(float x) noexcept { return 1.1805121f * x - 0.180356f * x * x; }
    /// The crossfader weight of `mode` at crossfader value `c`: min(1, 1.5·(1 + s·c)²), s = +1 for B, else -1.
    static float crossfadeWeight(int32 mode, float c) noexcept;
    /// The owner connects gain and pan only through connectInput() (never their ports directly): a block then
    /// takes their buffers as the ports cached them at connect time (model thread).
    void holdInputs() noexcept;
    /// While held: the owner says that every writer of gain's and pan's buffers raises the flag answered here (a
    /// relaxed store of 1) after each write. A block that finds it down takes both values as it held them last,
    /// reading neither buffer; the flag goes down only while both buffers are constant (model thread).
    std::atomic<uint8>* watchGainAndPan() noexcept;
    /// The writers no longer raise the flag: gain and pan are read every block again (model thread).
    void stopWatchingGainAndPan() noexcept;
    /// Asks for the line of its own a block reads while held (reads none).
    void prefetchBlock() const noexcept { __builtin_prefetch(&mSignal); }

private:
    /// `Wide`: the held gain and pan run eight floats a vector; `Held`: gain and pan as held (the callback carries
    /// both choices, so that a block reads no flag of its own).
    template <bool Wide, bool Held> void processCrossfade(ProcessContext& context);
    template <bool Wide, bool Held> void processStereo(ProcessContext& context);
    void processMono(ProcessContext& context);
    /// Signal × gain (stereo by mono), constant when both are; a mono signal as its full widened copy.
    void processShortcut(const AudioBuffer& signal, const AudioBuffer& gain, int32 frames);
    /// processShortcut for a held constant gain.
    void processHeldShortcut(const AudioBuffer& signal, int32 frames);
    /// The signal channel the right side reads: 1 for a stereo signal at a stereo input, else 0 (a mono signal,
    /// such as a switcher's mono source passed on, stands for both channels).
    int32 rightChannelOf(const AudioBuffer& signal) const noexcept {
        return stereoInput() && signal.channels() >= 2 ? 1 : 0;
    }
    /// True for a stereo signal input (fixed by the layout).
    bool stereoInput() const noexcept { return mSignal.channels() == 2; }
    /// The gain's buffer: as cached while `Held` and cached, else through the port.
    template <bool Held> const AudioBuffer& gainBuffer() const noexcept {
        return Held && mHeldGain != nullptr ? *mHeldGain : *mGain.buffer();
    }
    /// The pan's buffer, as gainBuffer().
    template <bool Held> const AudioBuffer& panBuffer() const noexcept {
        return Held && mHeldPan != nullptr ? *mHeldPan : *mPan.buffer();
    }
    /// Takes gain's and pan's cached buffers while held (null: read through the port, as for a proxy).
    void holdBuffers() noexcept;
    /// True when mGainValue and mPanValue are this block's gain and pan: the flag was down, or both buffers are
    /// constant now (read, and the flag lowered while watched).
    bool gainAndPanHeld() noexcept;
    /// True when the signal is constant zero; the output is then made constant zero.
    bool silenceForSilentSignal(const AudioBuffer& signal);
    /// Gain and pan for panPair: sample pointers and frame strides (0: one value for the block).
    struct GainAndPan {
        const float* mGain;
        const float* mPan;
        int32 mGainStride;
        int32 mPanStride;
    };
    /// Of the buffers (`Held`: as held), or of the held values when `values`.
    template <bool Held> GainAndPan gainAndPan(bool values) const noexcept;
    /// Pans `signal` by gain and pan into the stereo output for `frames` frames, the right side read from channel
    /// `rightChannel` (0 for a mono signal); a mode other than crossfade_ab also weighs both sides by `crossfader`
    /// (null reads as 0); `wide` takes the AVX2 loop for the held gain and pan.
    void panPair(const AudioBuffer& signal, int32 rightChannel, int32 mode, const AudioBuffer* crossfader,
                 int32 frames, bool wide, const GainAndPan& parameters);

    // What a steady block reads of its own lies on the line after the base: the signal's port (a chain's output,
    // read through its proxies), the output's buffer and, while watched, the held gain and pan and their flag.
    // The rest is read only in a block that finds the flag raised: the ports (where the held buffers below are
    // null), the held buffers; the crossfade mode is read in its own variant only, the kernel choice when the
    // callback is chosen.
    alignas(64) AudioInport mSignal;
    /// The output's own buffer, which it keeps for its whole life.
    AudioBuffer* mOutputBuffer = nullptr;
    float mGainValue = 0.0f;
    float mPanValue = 0.0f;
    /// Raised by gain's and pan's writers (watchGainAndPan()), by every connection, and every block while not
    /// watched or while either buffer is not constant.
    std::atomic<uint8> mGainAndPanChanged{1};
    AudioOutport mOutput;
    AudioInport mGain;
    AudioInport mPan;
    DiscreteParameterInport mCrossfadeMode;
    const AudioBuffer* mHeldGain = nullptr;
    const AudioBuffer* mHeldPan = nullptr;
    /// The engine's kernels run AVX2.
    bool mWide;
    /// True once holdInputs() was called.
    bool mHoldsInputs = false;
    /// True while the writers raise mGainAndPanChanged.
    bool mWatched = false;
};

} // namespace engine
