#pragma once

// The device named "rendering": instead of a driver calling the engine, the device itself drives the attached
// engine block by block, as fast as it runs, and writes its output channels to a 16-bit WAV file until the
// transport passes an end position. Tests render projects through it; no driver or sound card is involved.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "engine/core/io/IoDevice.h"
#include "engine/core/media/SampleData.h"
#include "engine/core/media/WaveSampleFile.h"

namespace engine {

/// An I/O device that renders the attached engine's output to a WAV file.
class RenderingAudioIoDevice : public IoDevice {
public:
    /// Frames of every block the device runs.
    static constexpr int32 kBlockFrames = 256;

    /// A device of `channelCount` (1 to SampleData::kMaxChannels) output channels at `sampleRate` frames per
    /// second; std::invalid_argument for a channel count outside that range.
    RenderingAudioIoDevice(int32 channelCount, double sampleRate);
    /// Closes nothing: a render closes its file itself.
    ~RenderingAudioIoDevice() override;

    /// Renders into a new WAV file at `path` (16-bit, the device's channels and rate) from the transport's current
    /// position until it has passed `endBeat`: at least one block. An empty path renders nothing. The file is
    /// closed also when rendering fails; IOException from the file, or when no engine is attached.
    void renderToFile(const base::core::String& path, double startBeat, double endBeat);
    /// The loop of renderToFile() into the file already open: blocks of kBlockFrames until the engine's position
    /// (32.32 beats) is past `endBeat`, or the engine is detached. IOException from the file, or when no engine is
    /// attached.
    void renderUntil(double endBeat);

    /// The file renders are written to.
    WaveSampleFile& file() noexcept { return mFile; }

    /// Nothing to hand over.
    void setDriverHandle(void* handle) override;
    /// Nothing to open.
    void open() override;
    /// Nothing to start: renderToFile() drives the engine.
    void start() override;
    /// Nothing to stop.
    void stop() override;
    /// Nothing to close.
    void close() override;
    /// Always open.
    bool isOpen() override;
    /// False: blocks run as fast as the engine computes them.
    bool isRealTime() override;
    /// True: its caller drives it, so a pause between renders is no stalled device.
    bool isProcessing() override { return true; }
    /// 1.
    int32 driverCode() override;
    /// "rendering".
    base::core::String inputDeviceName() override;
    /// "rendering".
    base::core::String outputDeviceName() override;
    /// The rate given at construction.
    double sampleRate() override;
    /// kBlockFrames.
    int32 blockSize() override;
    /// False.
    bool isHardware() override;
    /// 0.
    int32 inputLatency() override;
    /// 0.
    int32 outputLatency() override;
    /// Nothing: the device has no inputs.
    void readInputs(AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                    int32 offset) override;
    /// Copies buffer channel k to output channel channelMap[k] for `frames` frames at `offset` into the block
    /// (within the block and the device's channels; the constant form repeats its frame).
    void writeOutputs(const AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                      int32 offset) override;
    /// 0.
    int32 inputChannelCount() override;
    /// The channel count given at construction.
    int32 outputChannelCount() override;

private:
    WaveSampleFile mFile;
    double mSampleRate;
    base::core::SmartPtr<SampleData> mSamples;
    int32 mChannelCount;
};

} // namespace engine
