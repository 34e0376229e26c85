#pragma once

// The nodes of the spectrum readout and the spectrum analyser, both writing a SpectrumRecord: int32 frame counter,
// then 2^order / 2 floats.
//
// Aims
// - Nothing on the audio thread plans a transform or allocates: the analyser makes its transforms for every order
//   from 2 to 16 and its buffers for the largest order when it is made (model thread); a new order only selects.
//
// Notes
// - Orders outside 2 to 16 are refused (the node keeps its order). A record smaller than the frame it would hold
//   is not written.
// - Analyser frame: window x the last 2^order samples, forward real FFT scaled by 1/N, power re^2 + im^2 of bins 0
//   to N/2 - 1; with a fall factor above 0 each value is max(previous x factor, power). The last overlap samples
//   open the next frame.

#include "engine/core/port/Outport.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/analysis/SharedMemoryAnalysisAtomNode.h"
#include "platform/signal-kit/RealFftPlan.h"

#include <array>
#include <memory>

namespace vnl::core {

class SpectrumAnalyserComponent;
class SpectrumReadoutComponent;

/// The node of a SpectrumReadoutComponent: copies each frame its input events point to.
class SpectrumReadoutComponentNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr int32 kOrderKey = 2;
    static constexpr int32 kMinOrder = 2;
    static constexpr int32 kMaxOrder = 16;

    /// The node with the component's order (when valid).
    explicit SpectrumReadoutComponentNode(SpectrumReadoutComponent* component);

    /// Input 0 is the frame-event input; other indexes are ignored.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Key 2: a new valid order runs orderChanged; the rest as the analysis node.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// process while enabled and connected.
    engine::ProcessCallback getProcessCallback() override;
    /// 32776: events carrying a frame address.
    int32 inportLayoutCode(int32 index) override;

    /// The FFT order.
    int32 order() const noexcept { return mOrder; }
    /// Frames written so far.
    int32 frameCounter() const noexcept { return mFrameCounter; }
    /// Record bytes a frame of `order` needs.
    static base::core::uint32 recordBytes(int32 order) noexcept { return 4u + (2u << order); }

protected:
    /// Called after the order changed; nothing for the readout.
    virtual void orderChanged();
    /// Writes the next frame counter into `record` and counts it.
    void writeCounter(base::core::uint8* record) noexcept;

    int32 mOrder = 0;

private:
    void process(engine::ProcessContext& context);

    int32 mFrameCounter = 0;
    engine::EventOutport* mInput = nullptr;
};

/// The node of a SpectrumAnalyserComponent (see the top of this header).
class SpectrumAnalyserComponentNode : public SpectrumReadoutComponentNode {
public:
    static constexpr int32 kWindowKey = 3;
    static constexpr int32 kOverlapKey = 4;
    static constexpr int32 kFallSpeedKey = 5;

    /// Plans every order and allocates the buffers (model thread). Throws std::bad_alloc.
    explicit SpectrumAnalyserComponentNode(SpectrumAnalyserComponent* component);

    /// Input 0 is the analysed mono audio.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Keys 3 (window ordinal), 4 (overlap), 5 (fall factor); the rest as the readout.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// process while enabled and connected.
    engine::ProcessCallback getProcessCallback() override;
    /// 0: mono audio.
    int32 inportLayoutCode(int32 index) override;

    /// Samples kept from one frame for the next.
    int32 overlapSamples() const noexcept { return mOverlapSamples; }

protected:
    /// Re-selects transform and window, resets the fill position.
    void orderChanged() override;

private:
    void process(engine::ProcessContext& context);
    void appendSamples(const engine::AudioBuffer& buffer, int32 frames) noexcept;
    void writeFrame() noexcept;
    void selectWindow() noexcept;
    void updateOverlap() noexcept;

    std::array<std::unique_ptr<signalkit::RealFftPlan>, kMaxOrder + 1> mPlans;
    engine::FloatArray mSamples;
    engine::FloatArray mFrame;
    engine::FloatArray mSpectrum;
    const float* mWindow = nullptr;
    int32 mWindowOrdinal;
    double mOverlap;
    int32 mOverlapSamples = 0;
    float mFallFactor;
    int32 mFill = 0;
    engine::AudioOutport* mAudioInput = nullptr;
};

} // namespace vnl::core
