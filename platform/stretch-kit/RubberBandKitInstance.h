#pragma once

// The kit instance on the Rubber Band library (real-time mode, no threads, channels together). See README.md for
// how the kit's modes map onto Rubber Band's engines and options.

#include "platform/stretch-kit/StretchKit.h"

#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace stretchkit {

/// A kit instance on one Rubber Band stretcher, with an output FIFO in front of it.
class RubberBandKitInstance final : public StretchKitInstance {
public:
    /// The Rubber Band options of a kit mode; -1 for an unknown mode.
    static int32 optionsForMode(int32 mode) noexcept;

    /// An instance for arguments createStretchKitInstance has checked. Throws std::bad_alloc.
    RubberBandKitInstance(int32 channels, int32 sampleRate, int32 mode);
    ~RubberBandKitInstance() override;

    int32 setUp(int32 option) override;
    void reset() override;
    void setSetting(int32 setting) override;
    /// The source position of the output delivered since the reset: each chunk adds its frames ÷ the time ratio.
    int64 consumedFrames() const override;
    int32 setStretchAndPitch(float stretch, float* pitch, int32 option) override;
    int32 setLargeStretch(bool on, int32 option) override;
    int32 setFormant(float factor) override;
    int32 inputFramesNeeded(int32 outputFrames) override;
    int32 process(const float* const* inputs, int32 inputFrames, float* const* outputs,
                  int32 outputFrames) override;

    /// The time ratio Rubber Band runs at (output per input).
    double timeRatio() const noexcept;
    /// Frames waiting in the output FIFO.
    int32 bufferedFrames() const noexcept { return mFifoFrames; }

private:
    /// The largest time ratio handed to Rubber Band (a large stretch runs at it).
    static constexpr double kMaxTimeRatio = 64.0;
    /// Frames the FIFO holds.
    static constexpr int32 kFifoCapacity = 65536;
    /// The most calls without input that process() makes to let Rubber Band finish its input.
    static constexpr int32 kMaxPumpPasses = 64;
    /// Output frames the FIFO is kept ahead of the chunks asked for.
    static constexpr double kOutputLead = 1024.0;

    /// Feeds the start pad and notes the start delay to drop.
    void feedStartPad() noexcept;
    /// Moves everything Rubber Band has ready into the FIFO, dropping the start delay first.
    void drainStretcher() noexcept;
    /// Hands the stretch factor (with the large-stretch flag) to Rubber Band.
    void applyTimeRatio() noexcept;

    RubberBand::RubberBandStretcher* mStretcher = nullptr;
    int32 mChannels;
    /// Per channel kFifoCapacity floats; frames 0 … mFifoFrames − 1 are ready.
    std::vector<std::vector<float>> mFifo;
    int32 mFifoFrames = 0;
    /// Per channel scratch for retrieving and for the start pad.
    std::vector<std::vector<float>> mScratch;
    int64 mFed = 0;
    double mConsumedSource = 0.0;
    bool mPrimed = false;
    int64 mDropFrames = 0;
    /// Frames retrieved from Rubber Band, dropped ones included.
    int64 mRetrieved = 0;
    double mStretch = 1.0;
    bool mLargeStretch = false;
};

} // namespace stretchkit
