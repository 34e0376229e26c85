#pragma once

// Aims: the nodes of the audio destinations. Each sums the sources routed into it once per block, in its process
// callback, which its owner runs: the track node for a track's input, the document for the hardware outputs.
//
// Notes
// - Sum: no contributing source (none listed, all inactive, or none delivering a buffer) gives a constant zero.
//   A mono destination takes the mean of the first two channels of a stereo source; a stereo destination
//   duplicates a mono source into both channels. Other channel counts are skipped.
// - A stereo sum is the sum of runs of kSumRun sources fixed by source index (0-31, 32-63, ...): each run is summed in
//   source order, the run sums are added in run order. A destination of more than one run, run in a block shared
//   across threads, sums its runs on the block's threads (ParallelComponentExecutor::runParts), each run preferably
//   on the thread that ran its sources: one thread reading every source's buffer from the others' caches took
//   longer than all the tracks of its share, and frame ranges had every thread read every source. The grouping does
//   not depend on the threads, so the sum is the same to the bit on one thread and on any number; a sum of at most
//   one run is the plain sum in source order. The output is constant while every contribution is. Full stereo
//   contributions are added in one pass over the frames (a load per source sample, the sum kept in registers), with
//   the same additions in the same order as one add per source.
// - What each source contributes is found through its node, its outport and a chain of forwarding outports, on lines
//   its own thread wrote. Each run keeps what its sources resolved to while no forwarding changed anywhere
//   (ProxyAudioOutport::forwardingChanges) and its entries stay: a steady block reads one pointer per source and the
//   buffer. A source whose buffer changes without a forwarding change (a send's, with its mute sources) is asked
//   in every block.
// - A destination whose "audio_bus_type" is neither mono nor stereo ("unsupported") is a silent bus: its output
//   stays a 2-channel constant zero.
// - A hardware destination reads "channel_routing" once, when its node is initialized; a routing of more than 8
//   entries is refused (a log line; the destination writes nothing).

#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/routing/IoBusNodes.h"

#include <array>
#include <memory>

namespace engine {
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
    /// Sources summed as one run of a stereo sum.
    static constexpr int32 kSumRun = 32;
    /// Frames the output holds: a longer block sums its first 1,024.
    static constexpr int32 kBufferFrames = 1024;

    /// Allocates the output (1,024 frames of the bus's channels) and the source list with room for the run sums
    /// (model thread; throws std::bad_alloc).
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
    /// The node's block plan is what each run's entries contribute (their HeldEnds), found by findEnds() and held
    /// while no forwarding changes. planDrift() names the first field of a run still held that differs from what
    /// findEnds() gives now; null when none does. Builds with the allocation trap check it at the start of every
    /// sum.
    const char* planDrift() const noexcept;

    /// 1 mono, 2 stereo, 0 a silent bus.
    int32 channelCount() const noexcept { return mChannelCount; }
    engine::AudioOutport& output() noexcept { return mOutput; }
    const engine::AudioBuffer& outputBuffer() const noexcept { return *mOutput.buffer(); }
    ComponentNode* meterNode() const noexcept { return mMeterNode; }

    /// The entries' next block: what they resolve to is found anew.
    void sourceAdded(int32 index) override;
    void sourceRemoved(int32 index) override;

protected:
    /// A list with room for the sum of every run of its entries.
    std::unique_ptr<SourceList> makeSourceList(int32 entries) const override;

private:
    /// What an entry contributes while forwarding holds: a buffer (null: nothing), or the source to ask every block.
    struct HeldEnd {
        const engine::AudioBuffer* mBuffer = nullptr;
        const AudioSourceNode* mAsked = nullptr;
    };
    /// One run of a stereo sum: where it is summed (run 0 into the output) and whether a source contributed; and
    /// the forwarding count its entries' HeldEnds were found at.
    struct alignas(64) RunSum {
        engine::OwnedAudioBuffer mPartial;
        uint32 mEndsSeen = 0;
        bool mEndsHeld = false;
        bool mContributed = false;
    };
    /// The source list with a RunSum per run of its entries and a HeldEnd per entry (model thread; throws
    /// std::bad_alloc).
    struct AudioSourceList final : SourceList {
        explicit AudioSourceList(int32 entries);

        std::unique_ptr<RunSum[]> mRuns;
        std::unique_ptr<HeldEnd[]> mEnds;
    };

    /// What entries [begin, end) contribute, into `out` (the walk through every source's forwarding): the one
    /// computation of the plan.
    void findEnds(int32 begin, int32 end, HeldEnd* out) const noexcept;
    /// In builds with the allocation trap, aborts naming the field planDrift() finds.
    void checkPlan() const noexcept;
    /// The contributions of run `run`'s entries into `out` (null: none), from its HeldEnds while they hold; returns
    /// the run's entries.
    int32 gatherRun(int32 run, const engine::AudioBuffer** out) const noexcept;
    /// Forgets every run's HeldEnds.
    void forgetEnds() noexcept;

    void sumMono(int32 frames) noexcept;
    void sumStereo(int32 frames) noexcept;
    /// Part `part` of `parts` of a stereo sum on the destination `node` (a runParts function): the sums of runs
    /// [runs * part / parts, runs * (part + 1) / parts).
    static void sumRunsPart(void* node, int32 part, int32 parts) noexcept;
    /// Sums run `run` into its RunSum's buffer.
    void sumRun(int32 run) noexcept;
    /// Adds `count` (at most kSumRun) sources' buffers (null: none) to the stereo sum `out` in order, the first
    /// contribution copied in when `first` is set; clears `first` once one contributed.
    void sumStereoSources(engine::AudioBuffer& out, const engine::AudioBuffer* const* buffers, int32 count,
                          int32 frames, bool& first) noexcept;
    /// Adds one source's buffer (null: none) to the stereo sum `out`, or copies it in when it is the `first`.
    void sumStereoSource(engine::AudioBuffer& out, const engine::AudioBuffer* buffer, int32 frames,
                         bool& first) noexcept;
    AudioSourceList& audioSourceList() const noexcept { return static_cast<AudioSourceList&>(sourceList()); }

    int32 mChannelCount;
    engine::AudioOutport mOutput;
    ComponentNode* mMeterNode = nullptr;
    /// The frames of the stereo sum being taken.
    int32 mSumFrames = 0;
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
