#pragma once

// Aims: the nodes of the audio sources. A source node does not process by itself: its owner connects what it
// publishes (a track's or device's output, a send tap), or, for hardware inputs, the document's per-block input
// step fills its buffer from the audio device.
//
// Notes
// - A hardware source reads its "channel_routing" once, when its node is initialized; an existing node keeps its
//   channels. A routing of more than 8 entries is refused (a log line; the source stays silent), and so is an
//   "audio_bus_type" other than mono or stereo ("unsupported" is a silent bus).
// - The hardware source's buffer is always 2 channels of 1,024 frames: a mono input is read into both channels.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/routing/IoBusNodes.h"

#include <array>

namespace engine {
class AudioBuffer;
class IoDevice;
class ProcessContext;
} // namespace engine

namespace vnl::core {

class AudioSource;
class ComponentNode;
class EngineHardwareAudioSource;
class SelectableAudioSource;
class SendAudioSource;

/// The base of the audio source nodes.
class AudioSourceNode : public SourceIoBusNode {
public:
    /// The channel count comes from the source's "audio_bus_type": 1, 2, or 0 for anything else.
    explicit AudioSourceNode(AudioSource* source) noexcept;

    AudioSourceNode* asAudioSource() noexcept final { return this; }
    /// The buffer this source delivers in the current block, or null.
    virtual const engine::AudioBuffer* audioBuffer() const noexcept = 0;
    /// The outport behind it, or null.
    virtual engine::Outport* audioOutport() const noexcept = 0;
    /// True when audioBuffer() changes only with a forwarding change (ProxyAudioOutport::forwardingChanges), so a
    /// destination may keep it from block to block.
    virtual bool bufferFollowsForwarding() const noexcept { return true; }
    /// The base's, counted as a forwarding change: a destination sums active sources only.
    void activate() override;
    void deactivate() override;
    /// How many frames the source's audio lags, as a recorder asks it; 0 here.
    virtual int32 recordingDelay(int32 first, int32 second) const noexcept;

    /// The channel count of the bus type.
    int32 channelCount() const noexcept { return mChannelCount; }

protected:
    int32 mChannelCount;
};

/// The node of a selectable source (a track's, device's or chain's output): it passes on what its owner
/// connected to input 0.
class SelectableAudioSourceNode : public AudioSourceNode {
public:
    /// Argument keys.
    enum Key : int32 { kRecordingDelayKey = 0 };

    explicit SelectableAudioSourceNode(SelectableAudioSource* source) noexcept;

    /// Output 0 is the connected input; others none.
    engine::Outport* getOutport(uint32 index) override;
    /// Any index: the outport this source publishes (null: none); a forwarding change.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Key 0 {int32}: the recording delay; others ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    bool isLiveInput() const noexcept override { return false; }
    const engine::AudioBuffer* audioBuffer() const noexcept override;
    engine::Outport* audioOutport() const noexcept override { return mInput; }
    /// "absolute_delay_for_recording_compensation", whatever the arguments.
    int32 recordingDelay(int32 first, int32 second) const noexcept override;

private:
    engine::Outport* mInput = nullptr;
    int32 mRecordingDelay = 0;
};

/// The node of a send's tap: its input (the send's output), silent while a listed track mixer is muted.
class SendAudioSourceNode : public AudioSourceNode {
public:
    /// Mixers the node can be muted from.
    static constexpr int32 kMaxMuteSources = 64;

    explicit SendAudioSourceNode(SendAudioSource* source) noexcept;

    /// The current node of every listed mixer, in model order (model thread, before publication).
    void initialize() override;
    /// Output 0 is the input; others none.
    engine::Outport* getOutport(uint32 index) override;
    /// Any index: the send's output.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// List 0 only; another list is an illegal state ("Unknown child type").
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    void childrenChanged(int32 list) override;

    bool isLiveInput() const noexcept override { return false; }
    /// The 2-channel silence while a listed mixer is muted, else the input's buffer (null without input).
    const engine::AudioBuffer* audioBuffer() const noexcept override;
    /// False: the mute sources decide in every block.
    bool bufferFollowsForwarding() const noexcept override { return false; }
    engine::Outport* audioOutport() const noexcept override { return mInput; }

    int32 muteSourceCount() const noexcept { return mMuteSourceCount; }

private:
    engine::Outport* mInput = nullptr;
    std::array<EngineObjectNode*, kMaxMuteSources> mMuteSources{};
    int32 mMuteSourceCount = 0;
};

/// The node of a hardware input: the document fills its buffer from the device every block.
class EngineHardwareAudioSourceNode : public AudioSourceNode {
public:
    /// Entries of the channel routing that the node keeps.
    static constexpr int32 kMaxChannels = 8;

    /// Allocates the 2 × 1,024 buffer (model thread; throws std::bad_alloc).
    explicit EngineHardwareAudioSourceNode(EngineHardwareAudioSource* source);
    /// Deletes the meter node.
    ~EngineHardwareAudioSourceNode() override;

    /// Reads the channel routing, the bus type and the meter (model thread).
    void initialize() override;
    /// Output 0: the buffer of the inputs read.
    engine::Outport* getOutport(uint32 index) override;
    bool connectInput(uint32, engine::Outport*) override { return false; }
    /// Forgets the meter's node when the node manager deletes it first.
    bool forgetChild(EngineObjectNode* child) override;

    bool isLiveInput() const noexcept override { return true; }
    const engine::AudioBuffer* audioBuffer() const noexcept override;
    engine::Outport* audioOutport() const noexcept override { return const_cast<engine::AudioOutport*>(&mOutput); }
    /// Without latency compensation `first`; else the device's input latency + `second` (plus `first` and the
    /// output latency where the device reports real latencies).
    int32 recordingDelay(int32 first, int32 second) const noexcept override;

    /// The input step (audio thread): the device's inputs of the routing into the buffer, or silence; then the
    /// meter. `device` null reads nothing.
    void readInputs(engine::IoDevice* device, engine::ProcessContext& context) noexcept;

    bool hasChannels() const noexcept { return mHasChannels; }
    int32 busType() const noexcept { return mBusType; }
    const std::array<int32, kMaxChannels>& channels() const noexcept { return mChannels; }
    /// The meter's node, or null.
    ComponentNode* meterNode() const noexcept { return mMeterNode; }

private:
    engine::AudioOutport mOutput;
    std::array<int32, kMaxChannels> mChannels{};
    bool mHasChannels = false;
    int32 mBusType = 1;
    ComponentNode* mMeterNode = nullptr;
};

} // namespace vnl::core
