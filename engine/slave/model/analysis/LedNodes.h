#pragma once

// The nodes of the value LED (also the gain-change meter) and of the note LED.
//
// Notes
// - Value LED: on tick blocks only, the value of voice input 0 (one voice) or the sum over the voices active in
//   the enclosing polyphonic root; published when it moved by more than 0.002. ValueLedRecord: one float.
// - Note LED: a held-key set of 16 channels x 128 keys from note-on and note-off events; the record (int32) is 1
//   while any key is held, written every block. Keys are masked to 7 bits before they index the set.
// - The voice-input list holds kMaxVoices entries from construction, so a voice count arriving on the audio
//   thread never allocates; counts beyond it are limited to it.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/analysis/SharedMemoryAnalysisAtomNode.h"

#include <array>

namespace vnl::core {

class NoteLedAtom;
class ValueLedAtom;

/// The node of a ValueLedAtom or GainChangeMeterAtom.
class ValueLedAtomNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr int32 kMaxVoices = 256;
    static constexpr base::core::uint32 kRecordBytes = 4;

    explicit ValueLedAtomNode(ValueLedAtom* atom);

    /// Voice input 0 = `source` (any port index).
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Voice input `voice` = `source`.
    void connectVoiceInput(int32 port, int32 voice, engine::Outport* source) override;
    /// Voice count = `count` (limited to 0..kMaxVoices); entries beyond it are emptied.
    void setVoiceCount(int32 count) override;
    /// True with two voices or more.
    bool isPolyphonic() override;
    /// Clears the active flag; the record and the last value go to the rest value.
    void deactivate() override;
    /// process while enabled and some voice input is connected.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
    /// The voice activity bytes of the enclosing polyphonic root, or null.
    const base::core::uint8* findActiveVoices() const;

    std::array<engine::AudioOutport*, kMaxVoices> mVoiceInputs{};
    float mLastValue;
    float mRestValue;
};

/// The node of a NoteLedAtom.
class NoteLedAtomNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr base::core::uint32 kRecordBytes = 4;

    explicit NoteLedAtomNode(NoteLedAtom* atom);

    /// Input 0 is the note input; other indexes are ignored.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Clears the active flag, the record and the held keys.
    void deactivate() override;
    /// process while enabled and connected; otherwise the held keys are cleared.
    engine::ProcessCallback getProcessCallback() override;
    /// 12: note events.
    int32 inportLayoutCode(int32 index) override;

private:
    void process(engine::ProcessContext& context);

    engine::EventOutport* mInput = nullptr;
    /// Per channel, keys 0-63 and 64-127.
    base::core::uint64 mHeld[16][2] = {};
};

} // namespace vnl::core
