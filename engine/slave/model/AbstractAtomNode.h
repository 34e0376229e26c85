#pragma once

// The graph node of an atom: one processor, or one per voice, and the routine that runs them.
//
// Aims
// - A monophonic atom without oversampling hands its processor's own callback to the graph: one indirect call per
//   block. Otherwise the node runs one of four routines: all voices or only the voices the root module marks
//   active, at the block rate or in the oversampled context of the node's order.
// - Nothing is freed or allocated on the audio thread: what a reconfiguration replaces goes back in its record
//   (AtomConfiguration.h).
//
// Notes
// - Per-voice work and queries use min(voice count, processors held) processors: a voice count that arrives alone
//   never makes the node read past its processor array.
// - mFlags: bit 0 enabled (the processor has every required input), bit 1 polyphonic, bit 2 processor per voice,
//   bit 3 set by subclasses to force a routine.

#include "engine/core/core/Processor.h"
#include "engine/slave/model/AtomConfiguration.h"
#include "engine/slave/model/ComponentNode.h"

namespace vnl::core {

class Atom;

/// The base of atom nodes.
class AbstractAtomNode : public ComponentNode {
public:
    /// Bit 0 of mFlags: the node has a process callback.
    static constexpr base::core::uint8 kEnabled = 1;
    /// Bit 1: more than one voice.
    static constexpr base::core::uint8 kPolyphonic = 2;
    /// Bit 2: one processor per voice.
    static constexpr base::core::uint8 kProcessorPerVoice = 4;
    /// Bit 3: always run through a routine.
    static constexpr base::core::uint8 kForceRoutine = 8;

    /// A node bound to `atom`.
    explicit AbstractAtomNode(Atom* atom) noexcept;
    /// Deletes the processors and the layout record.
    ~AbstractAtomNode() override;

    /// The first processor's output `index`, or null.
    engine::Outport* getOutport(uint32 index) override;
    /// connectVoiceInput for every processor; true when any input changed.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// refreshVoiceCount, then the atom's layout record and, when it creates processors, its processors (model
    /// thread, before publication).
    void initialize() override;
    /// 0x10000000 the voice count, 0x10000001 a new configuration, other keys to every processor.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The empty callback while disabled; the single processor's own callback when nothing needs a routine; else
    /// this node with one of the four routines.
    engine::ProcessCallback getProcessCallback() override;
    /// Stores the count and the polyphony bits, drops surplus processors into the applying record's room (or keeps
    /// them unused), voiceModeChanged, refresh.
    void setVoiceCount(int32 count) override;
    /// Connects (or, with a null source, disconnects) input `port` of the voice's processor and re-evaluates
    /// whether the node is enabled.
    void connectVoiceInput(int32 port, int32 voice, engine::Outport* source) override;
    /// Sets the active flag, then activates the processors of active voices (all without a polyphonic root).
    void activate() override;
    /// Deactivates the processors of active voices (all without a polyphonic root), then clears the active flag.
    void deactivate() override;
    /// With at least two voices and a valid voice: activates that voice's processor.
    void activateVoice(int32 voice) override;
    /// With at least two voices and a valid voice: deactivates that voice's processor.
    void deactivateVoice(int32 voice) override;
    /// Output `port` of the voice's processor with a processor per voice, else of the first.
    engine::Outport* getVoiceOutport(int32 port, int32 voice) override;
    /// True with more than one voice.
    bool isPolyphonic() override;
    /// True with more than one voice.
    bool hasProcessorPerVoice() override;
    /// From the layout record.
    int32 inportLayoutCount() override;
    /// From the layout record.
    int32 outportLayoutCount() override;
    /// From the layout record; 29 outside it.
    int32 inportLayoutCode(int32 index) override;
    /// From the layout record; 29 outside it.
    int32 outportLayoutCode(int32 index) override;

    /// True: a root module may inline the single processor's callback.
    virtual bool canInlineProcessor();
    /// Every processor's setArguments.
    virtual void forwardArgumentsToProcessors(int32 key, engine::Arguments* arguments);
    /// Hook per newly installed processor; nothing by default.
    virtual void processorAdded(engine::Processor* processor);
    /// Hook after setVoiceCount; nothing by default.
    virtual void voiceModeChanged(bool polyphonic);
    /// True: the voices of this atom may run on several threads at once (atoms that share state across voices
    /// answer false).
    virtual bool allowsVoiceParallel();
    /// Runs the processor of `voice` alone, in the context of the node's oversampling order; nothing for a voice
    /// without a processor in use.
    void runVoice(int32 voice, engine::ProcessContext& context);

    /// The active bytes of the polyphonic root module this node sits in, or null.
    const base::core::uint8* findPolyphonicRoot() const;
    /// Tells the parent (a root module) that this node's processors changed; nothing for other parents.
    void invalidateRootModule();
    /// The engine's sample rate truncated to an integer, shifted left by the oversampling order.
    float oversampledSampleRate() const;

    /// The processors in use: min(voice count, processors held).
    int32 usableProcessorCount() const noexcept;
    /// The processors held (possibly more than in use).
    int32 processorCount() const noexcept { return mProcessors == nullptr ? 0 : mProcessors->size(); }
    /// Processor `index` (< processorCount()).
    engine::Processor* processorAt(int32 index) const noexcept { return (*mProcessors)[index]; }
    /// The layout record in use, or null.
    const engine::ProcessorConstructionRecord* portLayouts() const noexcept { return mPortLayouts; }
    /// The flag bits.
    base::core::uint8 flags() const noexcept { return mFlags; }
    /// Whether the routine chosen last runs every processor.
    bool runsAllVoices() const noexcept { return mRunsAllVoices; }

protected:
    /// The flag bits (see the top of this header).
    base::core::uint8 mFlags = 0;

private:
    /// Installs `processors`, returning the array given up (audio thread: the caller hands it back).
    ProcessorArray* installProcessors(ProcessorArray* processors);
    /// The processor of `voice` among those in use, or null without processors.
    engine::Processor* processorOfVoice(int32 voice) const noexcept;
    /// Re-evaluates bit 0 from `processor`'s inputs.
    void updateEnabled(engine::Processor* processor);
    /// The context of the node's oversampling order derived from `context` (itself when none was derived).
    engine::ProcessContext& oversampledContext(engine::ProcessContext& context) const noexcept;

    void runAllVoices(engine::ProcessContext& context);
    void runAllVoicesOversampled(engine::ProcessContext& context);
    void runActiveVoices(engine::ProcessContext& context);
    void runActiveVoicesOversampled(engine::ProcessContext& context);

    ProcessorArray* mProcessors = nullptr;
    engine::ProcessorConstructionRecord* mPortLayouts = nullptr;
    bool mRunsAllVoices = true;
    /// While a voice-count record is applied: where dropped processors go.
    ProcessorArray* mDropSink = nullptr;
};

} // namespace vnl::core
