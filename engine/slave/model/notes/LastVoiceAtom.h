#pragma once

// The last-voice atoms: at the end of a polyphonic region, pass on the signal of the voice started most recently
// that is still allocated (audio of the atom's channel count, or int events).
//
// Notes
// - The node's output is a proxy pointed at the chosen voice's outport: switching voices copies nothing. It
//   switches in its own place of the root's flat graph (its callback runs once per change, then bypasses itself).
// - The per-voice outports live in a table sized for every voice a root can hold, so connecting a voice never
//   allocates.

#include "base/core/Types.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/device/ModuleVoiceState.h"
#include "schema/vantel_common_atoms/LastVoiceAtomBase.h"

#include <array>

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;

/// The node of the last-voice atoms.
class alignas(64) LastVoiceAtomNode final : public vnl::core::ComponentNode {
public:
    /// The code of no port.
    static constexpr int32 kNoPortCode = 29;

    /// A node of `atom` (may be null in tests) with port type `portType`.
    LastVoiceAtomNode(vnl::core::Component* atom, int32 portType) noexcept;

    /// Index 0: the event output for an event port type, else the audio output; null otherwise.
    engine::Outport* getOutport(uint32 index) override;
    /// Stores `source` for every voice and points the output straight at it.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Port 0: stores `source` for `voice` and, for the last voice, points the output at it.
    void connectVoiceInput(int32 port, int32 voice, engine::Outport* source) override;
    /// The ComponentNode initialisation; the outputs point at silence and at the unconnected outport.
    void initialize() override;
    /// Stores the count; once the channels are known the audio output points at silence and no voice is chosen.
    void setVoiceCount(int32 count) override;
    /// The outputs point at silence and at the unconnected outport.
    void resetOutports() override;
    /// Active, then voice 0 started.
    void activate() override;
    /// Voice 0 stopped, then inactive.
    void deactivate() override;
    /// The root's voiceStarted: `voice` becomes the last voice.
    void activateVoice(int32 voice) override;
    /// The root's voiceStopped: see voiceStopped.
    void deactivateVoice(int32 voice) override;
    /// The switch routine.
    engine::ProcessCallback getProcessCallback() override;
    /// True: one input per voice.
    bool hasPerVoiceInputs() override { return true; }
    /// False: one output.
    bool hasPerVoiceOutputs() override { return false; }
    /// 1.
    int32 inportLayoutCount() override { return 1; }
    /// 1.
    int32 outportLayoutCount() override { return 1; }
    /// The port type for index 0, 29 otherwise.
    int32 inportLayoutCode(int32 index) override { return index == 0 ? mPortType : kNoPortCode; }
    /// The port type for index 0, 29 otherwise.
    int32 outportLayoutCode(int32 index) override { return index == 0 ? mPortType : kNoPortCode; }

    /// Makes `voice` the last voice.
    void voiceStarted(int32 voice);
    /// When `voice` is the last voice: silence, then the newest other allocated voice of the root's table.
    void voiceStopped(int32 voice);
    /// The chosen voice, -1 for none.
    int32 lastVoice() const noexcept { return mLastVoice; }
    /// The voice table to search (borrowed; null: the root parent's, when there is one).
    void setVoiceState(const vnl::core::ModuleVoiceState* state) noexcept { mVoiceState = state; }

private:
    void process(engine::ProcessContext& context) noexcept;
    bool isAudio() const noexcept;
    void pointAt(engine::Outport* target) noexcept;
    void pointAtNothing() noexcept;
    const vnl::core::ModuleVoiceState* voiceState() const;

    engine::ProxyAudioOutport mAudioOut;
    engine::ProxyEventOutport mEventOut;
    std::array<engine::Outport*, vnl::core::ModuleVoiceState::kMaxVoices> mVoiceOutports{};
    const vnl::core::ModuleVoiceState* mVoiceState = nullptr;
    int32 mPortType = kNoPortCode;
    int32 mChannels = 0;
    int32 mLastVoice = -1;
};

/// "last_voice_atom": the node; its kinds answer the port type.
class LastVoiceAtom : public LastVoiceAtomBase {
public:
    /// A LastVoiceAtomNode of portType(); throws std::bad_alloc.
    vnl::core::EngineObjectNode* createNode() override;
    /// The port code of the atom's input and output.
    virtual int32 portType() const = 0;
};

} // namespace vnl::common_atoms
