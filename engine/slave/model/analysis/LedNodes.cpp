/*
 * Reduces audio values and note events to one four-byte number each and stores it in the
 * shared-memory record of its LED. Connecting an input stores the port and calls refresh;
 * getProcessCallback offers process only while the node is enabled and has an input. A missing
 * record just skips the write, and deactivation puts the record back to its idle value.
 */
#include "engine/slave/model/analysis/LedNodes.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/analysis/NoteLedAtom.h"
#include "engine/slave/model/analysis/ValueLedAtom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnl::core {

namespace {

/// The first value of `input`'s buffer, 0 without one.
float currentValue(const engine::AudioOutport* input) noexcept {
    const engine::AudioBuffer* buffer = input == nullptr ? nullptr : input->chainEndAudioBuffer();
    if (buffer == nullptr) {
        return 0.0f;
    }
    // Buffers hold either doubles or floats, told apart by the sample size; only the first sample
    // counts, as the LED needs one value per block.
    return buffer->bytesPerSample() == 8 ? static_cast<float>(buffer->samples64()[0]) : buffer->samples()[0];
}

} // namespace

ValueLedAtomNode::ValueLedAtomNode(ValueLedAtom* atom)
    : SharedMemoryAnalysisAtomNode(atom), mLastValue(atom->restValue()), mRestValue(atom->restValue()) {}

bool ValueLedAtomNode::connectInput(uint32, engine::Outport* source) {
    // The single input shares slot 0 with voice 0. A source that is not an audio port is stored as
    // null and so counts as unconnected.
    mVoiceInputs[0] = dynamic_cast<engine::AudioOutport*>(source);
    refresh();
    return true;
}

void ValueLedAtomNode::connectVoiceInput(int32, int32 voice, engine::Outport* source) {
    if (voice < 0 || voice >= kMaxVoices) {
        return;
    }
    mVoiceInputs[static_cast<std::size_t>(voice)] = dynamic_cast<engine::AudioOutport*>(source);
    refresh();
}

void ValueLedAtomNode::setVoiceCount(int32 count) {
    // Limited before the base class stores it, because voiceCount() later bounds the loops over
    // mVoiceInputs: 300 becomes 256. Emptying the tail keeps old ports from coming back when the
    // count grows again.
    const int32 voices = std::clamp(count, 0, kMaxVoices);
    SharedMemoryAnalysisAtomNode::setVoiceCount(voices);
    std::fill(mVoiceInputs.begin() + voices, mVoiceInputs.end(), nullptr);
    refresh();
}

bool ValueLedAtomNode::isPolyphonic() {
    return voiceCount() >= 2;
}

void ValueLedAtomNode::deactivate() {
    SharedMemoryAnalysisAtomNode::deactivate();
    if (base::core::uint8* record = this->record(kRecordBytes)) {
        // mLastValue has to follow the record, since process compares new values with what was
        // last published.
        storeField(record, 0, mRestValue);
        mLastValue = mRestValue;
    }
}

engine::ProcessCallback ValueLedAtomNode::getProcessCallback() {
    if (!isEnabled()) {
        return {};
    }
    // A count of 0 still checks slot 0, matching process, which reads that slot for fewer than two
    // voices.
    const int32 voices = std::max(voiceCount(), 1);
    for (int32 v = 0; v < voices; ++v) {
        if (mVoiceInputs[static_cast<std::size_t>(v)] != nullptr) {
            return engine::ProcessCallback::bind<&ValueLedAtomNode::process>(this);
        }
    }
    return {};
}

const base::core::uint8* ValueLedAtomNode::findActiveVoices() const {
    // The search goes upwards and stops at the nearest component that has activity bytes.
    for (EngineObjectNode* node = getParent(); node != nullptr; node = node->getParent()) {
        if (ComponentNode* component = node->asComponentNode()) {
            if (const base::core::uint8* active = component->activeVoices()) {
                return active;
            }
        }
    }
    return nullptr;
}

void ValueLedAtomNode::process(engine::ProcessContext& context) {
    if (!context.mTick) {
        return;
    }
    float value = 0.0f;
    if (voiceCount() < 2) {
        value = currentValue(mVoiceInputs[0]);
    } else {
        const base::core::uint8* active = findActiveVoices();
        for (int32 v = 0; v < voiceCount(); ++v) {
            // Inactive voices are left out of the sum: with voices 0 and 2 active at 0.25 and 0.5,
            // the value is 0.75.
            if (active != nullptr && active[v] != 0) {
                value += currentValue(mVoiceInputs[static_cast<std::size_t>(v)]);
            }
        }
    }
    base::core::uint8* record = this->record(kRecordBytes);
    // The comparison is with the published value, not the previous block's, so slow drifts still
    // get through: after 0.5, 0.5015 is skipped but 0.503 is written.
    if (record != nullptr && std::fabs(value - mLastValue) > 0.002f) {
        storeField(record, 0, value);
        mLastValue = value;
    }
}

NoteLedAtomNode::NoteLedAtomNode(NoteLedAtom* atom) : SharedMemoryAnalysisAtomNode(atom) {}

bool NoteLedAtomNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    mInput = dynamic_cast<engine::EventOutport*>(source);
    refresh();
    return true;
}

void NoteLedAtomNode::deactivate() {
    SharedMemoryAnalysisAtomNode::deactivate();
    if (base::core::uint8* record = this->record(kRecordBytes)) {
        storeField<int32>(record, 0, 0);
    }
    std::memset(mHeld, 0, sizeof(mHeld));
}

engine::ProcessCallback NoteLedAtomNode::getProcessCallback() {
    if (isEnabled() && mInput != nullptr) {
        return engine::ProcessCallback::bind<&NoteLedAtomNode::process>(this);
    }
    // Without process no note-off would be seen, and keys held now would keep the LED lit later.
    std::memset(mHeld, 0, sizeof(mHeld));
    return {};
}

int32 NoteLedAtomNode::inportLayoutCode(int32) {
    return 12;
}

void NoteLedAtomNode::process(engine::ProcessContext&) {
    // mInput needs no null check, as the callback is bound only with an input. Buffers with events
    // smaller than a NoteEvent are skipped.
    if (const engine::EventBufferBase* events = mInput->chainEndEventBuffer();
        events != nullptr && events->eventSize() >= engine::NoteEvent::kSize) {
        for (uint32 i = 0; i < events->count(); ++i) {
            const auto* event = static_cast<const engine::NoteEvent*>(events->slot(i));
            const int32 type = event->getEventType();
            if (type != 0 && type != 1) {
                continue;
            }
            const int32 key = event->getStoredKey() & 127;
            // Channel 2, key 70 lands in mHeld[2][1], bit 6. Being a set, it does not count
            // repeated note-ons: one note-off clears the key.
            base::core::uint64& word = mHeld[event->getChannel() & 15][key >> 6];
            const base::core::uint64 bit = base::core::uint64{1} << (key & 63);
            word = type == 0 ? (word | bit) : (word & ~bit);
        }
    }
    // Fetched only after the events were applied, so the held keys stay right while there is no
    // record.
    base::core::uint8* record = this->record(kRecordBytes);
    if (record == nullptr) {
        return;
    }
    base::core::uint64 any = 0;
    for (const auto& channel : mHeld) {
        any |= channel[0] | channel[1];
    }
    storeField<int32>(record, 0, any != 0 ? 1 : 0);
}

} // namespace vnl::core
