#pragma once

// Aims: the nodes of the routing components, which connect a device's graph to the IO buses. A source component
// points its output at the audio of the source its selector chose (or merges that source's notes into its own
// stream); a destination component hands what the graph delivers to its selectable source, which other tracks and
// devices pick.
//
// Notes
// - The source component's output is a proxy re-pointed every block: the selected source's audio; without one,
//   what is wired to input 0 (sidechains only); else the 2-channel silent outport.
// - The note source component merges one stream a block (the selected source's, else what is wired to its input)
//   through a held-note table, so that a source that goes away, or whose stream ends or changes (a picked track
//   that stops), leaves no note hanging.
// - The selector's node and the node of "source_to_pull" are owned by the component's node from construction on
//   (it is their parent, so that a node the node manager deletes first is forgotten here).
// - The has-source flag follows "has_source" (key 0); the device graph reads it as the mark of an input that
//   delivers a signal.
// - A destination component listens to its enclosing track's running (TrackRunsListener.h): while the track does
//   not run, the graph inside it does not either and keeps its last block, so the component's source offers
//   silence (audio) or no stream (notes) instead; each reader of the stream ends the notes it held.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/routing/NoteMerge.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/track/TrackRunsListener.h"

namespace vnl::core {

class Component;
class DestinationRoutingComponent;
class SourceRoutingComponent;
class SourceSelection;

/// The base of the source routing component nodes.
class SourceRoutingComponentNode : public ComponentNode {
public:
    /// Takes the node of the component's "source" selector (created when missing; model thread).
    explicit SourceRoutingComponentNode(SourceRoutingComponent* component);
    /// Deletes the selector's node.
    ~SourceRoutingComponentNode() override;

    /// Key 0 {bool}: the has-source flag; others go to the base.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool forgetChild(EngineObjectNode* child) override;

    bool hasSource() const noexcept { return mHasSource; }
    /// The selector's node, or null.
    EngineObjectNode* selectorNode() const noexcept { return mSelectorNode; }

protected:
    /// The selector's block step (when it has one).
    void runSelector(engine::ProcessContext& context) noexcept;
    /// The selector as a source selection, or null.
    SourceSelection* selection() const noexcept { return mSelection; }

private:
    EngineObjectNode* mSelectorNode = nullptr;
    SourceSelection* mSelection = nullptr;
    bool mHasSource;
};

/// The audio source routing components: output 0 is the proxy of the top of this header.
class AudioSourceRoutingComponentNode : public SourceRoutingComponentNode {
public:
    explicit AudioSourceRoutingComponentNode(SourceRoutingComponent* component);

    /// Output 0: the proxy; others none.
    engine::Outport* getOutport(uint32 index) override;
    engine::ProcessCallback getProcessCallback() override;
    int32 inportLayoutCount() override { return 1; }
    int32 outportLayoutCount() override { return 1; }
    int32 outportLayoutCode(int32) override { return 1; }

    /// The block step (audio thread).
    void process(engine::ProcessContext& context) noexcept;

    /// The outport the proxy points at after the last block.
    const engine::Outport* currentTarget() const noexcept { return mOutput.next(); }

protected:
    /// What is wired to input 0, or null.
    engine::Outport* mInput = nullptr;

private:
    engine::ProxyAudioOutport mOutput;
};

/// The node of an audio input routing component: the selected source or silence; its input is not used.
class AudioInputSourceRoutingComponentNode : public AudioSourceRoutingComponentNode {
public:
    explicit AudioInputSourceRoutingComponentNode(SourceRoutingComponent* component);

    bool connectInput(uint32, engine::Outport*) override { return false; }
    int32 inportLayoutCode(int32) override { return 14; }
};

/// The node of an audio sidechain routing component: the selected source, else its wired input.
class SidechainAudioSourceRoutingComponentNode : public AudioSourceRoutingComponentNode {
public:
    explicit SidechainAudioSourceRoutingComponentNode(SourceRoutingComponent* component);

    /// Input 0: the audio used while no source is selected.
    bool connectInput(uint32 index, engine::Outport* source) override;
    int32 inportLayoutCode(int32) override { return 1; }
};

/// The node of a note sidechain routing component: the selected source's notes, else its wired input's.
class NoteSourceRoutingComponentNode : public SourceRoutingComponentNode {
public:
    explicit NoteSourceRoutingComponentNode(SourceRoutingComponent* component);

    /// Output 0: the merged stream; others none.
    engine::Outport* getOutport(uint32 index) override;
    /// Input 0: the notes used while no source is selected; connected while none is, the held notes are released.
    bool connectInput(uint32 index, engine::Outport* source) override;
    engine::ProcessCallback getProcessCallback() override;
    int32 inportLayoutCount() override { return 1; }
    int32 outportLayoutCount() override { return 1; }
    int32 inportLayoutCode(int32) override;
    int32 outportLayoutCode(int32) override;

    /// The block step (audio thread).
    void process(engine::ProcessContext& context) noexcept;

    engine::EventOutport& output() noexcept { return mOutput; }
    const HeldNoteTable& heldNotes() const noexcept { return mHeldNotes; }

private:
    HeldNoteTable mHeldNotes;
    engine::EventOutport mOutput;
    engine::Outport* mInput = nullptr;
    /// The stream merged in the last block.
    const engine::EventBufferBase* mLastStream = nullptr;
};

/// The base of the destination routing component nodes.
class DestinationRoutingComponentNode : public ComponentNode, public TrackRunsListener {
public:
    /// Takes the node of "source_to_pull" (created when missing) and updates its callback (model thread).
    explicit DestinationRoutingComponentNode(DestinationRoutingComponent* component);
    /// Deletes the source's node.
    ~DestinationRoutingComponentNode() override;

    engine::ProcessCallback getProcessCallback() override;
    bool forgetChild(EngineObjectNode* child) override;
    /// Leaves the track's listeners (audio thread).
    void removedFromGraph() override;
    int32 outportLayoutCount() override { return 0; }

    /// The block step: the source's own callback (audio thread); the first block finds the enclosing track.
    void process(engine::ProcessContext& context) noexcept;

    /// The node of "source_to_pull", or null.
    EngineObjectNode* sourceNode() const noexcept { return mSourceNode; }

protected:
    /// Offers what the graph delivers, or nothing while the track does not run.
    virtual void publish() noexcept = 0;
    void setTrackRuns(bool runs) noexcept final;

    EngineObjectNode* mSourceNode = nullptr;
    /// Whether the enclosing track runs (true without one).
    bool mTrackRuns = true;
};

/// The node of an audio output routing component: input 0 becomes its selectable source's input.
class AudioOutDestinationRoutingComponentNode : public DestinationRoutingComponentNode {
public:
    explicit AudioOutDestinationRoutingComponentNode(DestinationRoutingComponent* component);

    /// Output 0: the process-wide empty note-trigger outport; others none.
    engine::Outport* getOutport(uint32 index) override;
    /// Any index: the source's input.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// The own flag, then the source's.
    void activate() override;
    void deactivate() override;
    int32 inportLayoutCount() override { return 1; }
    int32 inportLayoutCode(int32) override { return 1; }
    int32 outportLayoutCode(int32) override { return 14; }

private:
    /// The source's input: input 0, or the 2-channel silence while the track does not run.
    void publish() noexcept override;

    engine::Outport* mInput = nullptr;
};

/// The node of a MIDI output routing component: input 0 becomes its selectable note source's stream; the first
/// value of input 1 in a block, its MIDI channel.
class NoteOutDestinationRoutingComponentNode : public DestinationRoutingComponentNode {
public:
    explicit NoteOutDestinationRoutingComponentNode(DestinationRoutingComponent* component);

    /// Output 0: the process-wide empty note-trigger outport; others none.
    engine::Outport* getOutport(uint32 index) override;
    /// Input 0: the source's stream; input 1: the channel; others refused.
    bool connectInput(uint32 index, engine::Outport* source) override;
    engine::ProcessCallback getProcessCallback() override;
    int32 inportLayoutCount() override { return 2; }
    /// 12 (notes) for input 0, 24 (int values) for input 1; any other index is an illegal state.
    int32 inportLayoutCode(int32 index) override;
    int32 outportLayoutCode(int32) override;

    /// The channel from input 1, then the source's own callback (audio thread).
    void process(engine::ProcessContext& context) noexcept;

private:
    /// The source's stream: input 0, or none while the track does not run.
    void publish() noexcept override;

    engine::Outport* mChannelInput = nullptr;
    engine::EventOutport* mNotes = nullptr;
};

} // namespace vnl::core
