#pragma once

// A device chain inside a container device (a layer, a selector's chain, a drum pad, a slot's chain) and the
// base of the containers' nodes.
//
// Aims
// - Around the device chain: an optional mixer, an optional input summation point (the audio of an effect chain),
//   latency compensation, a note-channel filter and override, the key a drum pad answers to, and a note input the
//   container may fill directly.
// - A chain with nothing to run passes its input through and sleeps (it offers no callback) until its container
//   reports input activity or an inner node gains a callback.
//
// Notes
// - The nested chain node owns the nodes of its device chain, mixer and summation point, unless the node manager
//   took one back first (forgetChild): every node has exactly one owner.
// - The dedicated note input and the spare audio outport are made with the node (model thread), so nothing here
//   allocates on the audio thread. The spare outport holds kSpareFrames frames: a container filling it checks the
//   (oversampled) block against that.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "schema/vantel_core/NestedDeviceChainBase.h"
#include "schema/vantel_core/NestedDeviceChainContainerBase.h"

#include <memory>

namespace vnl::core {

class DeviceChainNode;

/// The base of every container node of nested chains: input and output 0 audio, 1 notes. Its chains are child
/// nodes; containers of several chains keep them in list 0.
class NestedDeviceChainContainerNode : public ComponentNodeWithChildren {
public:
    explicit NestedDeviceChainContainerNode(Component* container) noexcept : ComponentNodeWithChildren(container) {}

    int32 inportLayoutCount() override { return 2; }
    int32 outportLayoutCount() override { return 2; }
    int32 inportLayoutCode(int32 index) override;
    /// The present kinds in order (audio, notes); an absent kind yields none.
    int32 outportLayoutCode(int32 index) override;
    virtual bool hasAudioOutput() { return true; }
    virtual bool hasNoteOutput() { return true; }

protected:
    void insertChild(int32, EngineObjectNode*, int64) override {}
    void eraseChild(int32, EngineObjectNode*, int64) override {}
    void rebuildChildList(int32) override {}
};

/// The node of a NestedDeviceChain (see the top of this header).
class alignas(64) NestedDeviceChainNode : public ComponentNode {
public:
    /// Argument keys.
    static constexpr int32 kForDrumsKey = 0;
    static constexpr int32 kForEffectKey = 1;
    static constexpr int32 kDedicatedNoteInputKey = 2;
    static constexpr int32 kPlayNoteKey = 3;
    static constexpr int32 kActiveKey = 4;
    static constexpr int32 kCompensationKey = 5;
    static constexpr int32 kFilterChannelKey = 6;
    static constexpr int32 kOverrideChannelKey = 7;
    /// Frames of the spare audio outport.
    static constexpr int32 kSpareFrames = 1024;
    /// Events the dedicated note input holds before it grows.
    static constexpr base::core::uint32 kDedicatedCapacity = 64;

    explicit NestedDeviceChainNode(NestedDeviceChain* chain);
    /// Deletes the device chain, mixer and summation nodes it still holds.
    ~NestedDeviceChainNode() override;

    /// 0: audio output; 1: note output.
    engine::Outport* getOutport(uint32 index) override;
    /// 0: audio input (reaches the device chain unless the chain is for an effect); 1: note input.
    bool connectInput(uint32 index, engine::Outport* source) override;
    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void processCallbackChanged(const engine::ProcessCallback& callback) override;
    void activate() override;
    void deactivate() override;
    void childChanged(engine::Processable* child) override;
    /// Always process: a sleeping chain is bypassed (and so offers none).
    engine::ProcessCallback getProcessCallback() override;
    void attachSettingsNode() override;
    bool forgetChild(EngineObjectNode* child) override;
    int32 inportLayoutCount() override { return 2; }
    int32 outportLayoutCount() override { return 2; }
    int32 inportLayoutCode(int32 index) override;
    int32 outportLayoutCode(int32 index) override;

    /// The summation point reads silence, the devices end their notes, the mixer's meters reset.
    void invalidate();
    /// Told by the container once per block, before the chain runs.
    void setInputActivity(bool audioPresent, bool notesPresent);
    /// The block routine.
    void process(engine::ProcessContext& context);

    /// True when the filter channel is -1 or `channel`.
    bool acceptsChannel(int32 channel) const noexcept { return mFilterChannel == -1 || mFilterChannel == channel; }
    int32 overrideNoteChannel() const noexcept { return mOverrideChannel; }
    int32 playNote() const noexcept { return mPlayKey; }
    /// The chain's `active` attribute (not the activated flag).
    bool isChainActive() const noexcept { return mActive; }
    bool isForDrums() const noexcept { return mForDrums; }
    /// The note buffer of the dedicated note input (the container fills it).
    engine::EventBufferBase* dedicatedNoteBuffer() const noexcept { return mDedicatedNotes.buffer(); }
    /// The spare audio outport (kSpareFrames frames, stereo), or null before initialize.
    engine::AudioOutport* spareAudioOutport() const noexcept { return mSpareAudio.get(); }
    /// True when nothing in the chain runs: its outputs follow its inputs.
    bool isPassThrough() const noexcept;
    DeviceChainNode* deviceChainNode() const noexcept { return mDeviceChain; }
    ComponentNode* mixerNode() const noexcept { return mMixer; }
    EngineObjectNode* summationNode() const noexcept { return mSummation; }

private:
    void updateOutputRouting();
    void rewireInputs();

    DeviceChainNode* mDeviceChain = nullptr;
    ComponentNode* mMixer = nullptr;
    EngineObjectNode* mSummation = nullptr;
    /// Used while has_dedicated_note_input is set.
    engine::EventOutport mDedicatedNotes;
    std::unique_ptr<engine::AudioOutport> mSpareAudio;
    engine::ProxyAudioOutport mAudioOutput;
    engine::ProxyEventOutport mNoteOutput;
    engine::Outport* mAudioInput;
    engine::Outport* mNoteInput;
    bool mForEffect = false;
    bool mForDrums = false;
    bool mDedicatedNoteInput = false;
    bool mNotesPresent = false;
    bool mAudioPresent = false;
    int32 mPlayKey = 0;
    bool mActive;
    int32 mFilterChannel;
    int32 mOverrideChannel;
};

/// The engine class of "nested_device_chain".
class NestedDeviceChain : public NestedDeviceChainBase {
public:
    NestedDeviceChain() = default;

    /// A NestedDeviceChainNode.
    EngineObjectNode* createNode() override;
    void setIsForDrums(bool value) override;
    void setIsForEffect(bool value) override;
    void setHasDedicatedNoteInput(bool value) override;
    void setPlayNote(int32 value) override;
    void setActive(bool value) override;
    void setCompensationLatencyInSamples(int32 value) override;
    void setFilterNoteChannel(int32 value) override;
    void setOverrideNoteChannel(int32 value) override;

protected:
    ~NestedDeviceChain() override = default;
};

} // namespace vnl::core
