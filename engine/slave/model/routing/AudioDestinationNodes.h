#pragma once

// Aims: the nodes of the audio destinations. Each sums the sources routed into it once per block, in its process
// callback, which its owner runs: the track node for a track's input, the document for the hardware outputs.
//
// Notes
// - Sum: no contributing source (none listed, all inactive, or none delivering a buffer) gives a constant zero.
//   A mono destination takes the mean of the first two channels of a stereo source; a stereo destination
//   duplicates a mono source into both channels. Other channel counts are skipped.
// - A stereo destination of many sources, run in a block shared across threads, sums by frame ranges on the
//   block's threads (ParallelComponentExecutor::runParts): its sources ran on those threads, and one thread reading
//   every source's buffer from the others' caches took longer than all the tracks of its share. Each frame adds the
//   same sources in the same order with the same operations, so the sum is the same to the bit, and the output
//   takes the form (constant or full) the whole-block sum gives it.
// - A destination whose "audio_bus_type" is neither mono nor stereo ("unsupported") is a silent bus: its output
//   stays a 2-channel constant zero.
// - A hardware destination reads "channel_routing" once, when its node is initialized; a routing of more than 8
//   entries is refused (a log line; the destination writes nothing).

#include "engine/core/port/Outport.h"
#include "engine/slave/model/routing/IoBusNodes.h"

#include <array>

namespace engine {
class AudioBuffer;
class ProcessContext;
} // namespace engine

namespace vnl::core {

class AudioDestination;
class ChannelAudioDestination;
class ComponentNode;
class EngineHardwareAudioDestination;
class MonitoringAudioDestination;
class MonitoringRouterAudioDestination;
class TrackAudioDestination;

/// The base of the audio destination nodes: the sum and its meter.
class AudioDestinationNode : public DestinationIoBusNode {
public:
    /// Allocates the output (1,024 frames of the bus's channels) and a scratch buffer (model thread; throws
    /// std::bad_alloc).
    explicit AudioDestinationNode(AudioDestination* destination);
    ~AudioDestinationNode() override;

    /// The base's, then the meter of "vu_meter" fed by the output.
    void initialize() override;
    /// Output 0: the sum.
    engine::Outport* getOutport(uint32 index) override;
    bool connectInput(uint32, engine::Outport*) override { return false; }
    /// The sum.
    engine::ProcessCallback getProcessCallback() override;
    /// Clears the active flag and silences the output.
    void deactivate() override;
    /// Forgets the meter's node when the node manager deletes it first.
    bool forgetChild(EngineObjectNode* child) override;

    /// The sum of the block (audio thread).
    void collectInputs(engine::ProcessContext& context) noexcept;
    /// Makes the output a constant zero.
    void silence() noexcept;
    /// Whether every source that would contribute to this block's sum offers a constant zero (audio thread).
    bool sourcesSilent() const noexcept;

    /// 1 mono, 2 stereo, 0 a silent bus.
    int32 channelCount() const noexcept { return mChannelCount; }
    engine::AudioOutport& output() noexcept { return mOutput; }
    const engine::AudioBuffer& outputBuffer() const noexcept { return *mOutput.buffer(); }
    ComponentNode* meterNode() const noexcept { return mMeterNode; }

private:
    void sumMono(int32 frames) noexcept;
    void sumStereo(int32 frames) noexcept;
    /// sumStereo by frame ranges in `parts` parts.
    void sumStereoInParts(int32 frames, int32 parts) noexcept;
    /// Part `part` of `parts` of sumStereoInParts on the destination `node` (a runParts function): the sum of a
    /// frame range from the gathered buffers.
    static void sumStereoPart(void* node, int32 part, int32 parts) noexcept;
    /// Part `part` of `parts` of gathering the sources' contributions into mSplitBuffers (a runParts function).
    static void gatherPart(void* node, int32 part, int32 parts) noexcept;
    /// Adds one source's buffer (null: none) to the stereo sum, or copies it in when it is the `first`.
    void sumStereoSource(engine::AudioBuffer& out, const engine::AudioBuffer* buffer, int32 frames,
                         bool& first) noexcept;

    int32 mChannelCount;
    engine::AudioOutport mOutput;
    engine::AudioOutport mScratch;
    ComponentNode* mMeterNode = nullptr;
    /// The contributions of a sum in parts, one per source (null: none), the sum's frames, and the output's form
    /// as its part 0 found it (SplitForm).
    const engine::AudioBuffer** mSplitBuffers = nullptr;
    int32 mSplitFrames = 0;
    int32 mSplitForm = 0;
};

/// The node of a nested chain's input summation point.
class ChannelAudioDestinationNode : public AudioDestinationNode {
public:
    explicit ChannelAudioDestinationNode(ChannelAudioDestination* destination);
};

/// The node of a track's input summation point.
class TrackAudioDestinationNode : public ChannelAudioDestinationNode {
public:
    explicit TrackAudioDestinationNode(TrackAudioDestination* destination);
};

/// The node of a cue or preview bus of the document.
class MonitoringAudioDestinationNode : public AudioDestinationNode {
public:
    explicit MonitoringAudioDestinationNode(MonitoringAudioDestination* destination);
};

/// The node of what the monitoring router listens to; the router runs its sum.
class MonitoringRouterAudioDestinationNode : public AudioDestinationNode {
public:
    explicit MonitoringRouterAudioDestinationNode(MonitoringRouterAudioDestination* destination);
};

/// The node of a hardware output: the device channels of its routing.
class EngineHardwareAudioDestinationNode : public AudioDestinationNode {
public:
    /// Entries of the channel routing that the node keeps.
    static constexpr int32 kMaxChannels = 8;

    explicit EngineHardwareAudioDestinationNode(EngineHardwareAudioDestination* destination);

    /// The base's, then the channel routing (model thread).
    void initialize() override;
    /// Key 3 {bool}: used for cue and preview; others go to the source list.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    bool hasChannels() const noexcept { return mHasChannels; }
    int32 routingCount() const noexcept { return mRoutingCount; }
    const std::array<int32, kMaxChannels>& channels() const noexcept { return mChannels; }
    bool useForCueAndPreview() const noexcept { return mUseForCueAndPreview; }

    /// Room for the sum mixed with cue and preview, of 1 or 2 channels (the document's output step fills it).
    engine::AudioBuffer& cueAndPreviewMix(int32 channels) noexcept;
    /// What goes to the device in this block: the sum, or the mix with cue and preview.
    const engine::AudioBuffer& writtenBuffer() const noexcept { return *mWritten; }
    void setWrittenBuffer(const engine::AudioBuffer& buffer) noexcept { mWritten = &buffer; }

private:
    engine::AudioOutport mMonoMix;
    engine::AudioOutport mStereoMix;
    const engine::AudioBuffer* mWritten;
    std::array<int32, kMaxChannels> mChannels{};
    int32 mRoutingCount = 0;
    bool mHasChannels = false;
    bool mUseForCueAndPreview;
};

} // namespace vnl::core
