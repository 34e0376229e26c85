/*
 * Creates the observers' nodes and lets them publish triggers, booleans, integers, notes and
 * per-voice values to the application's shared memory. The first four node classes reach their
 * record through their base class, the polyphonic one through a helper node it embeds and deletes.
 * In each, connectInput stores a typed port, getProcessCallback decides whether process is bound,
 * and process reads the ports and writes the record. Records may be missing at any time, so each
 * write is guarded by a null check. The note observer alone queues its input and applies it later.
 */
#include "engine/slave/model/analysis/ObserverNodes.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/analysis/AnalysisInputs.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/ObserverAtoms.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vnl::core {

// ---- atoms

EngineObjectNode* TriggerLedAtom::createNode() {
    return new TriggerLedAtomNode(this);
}

EngineObjectNode* BooleanObserverAtom::createNode() {
    return new BooleanObserverAtomNode(this);
}

EngineObjectNode* IntObserverAtom::createNode() {
    return new IntObserverAtomNode(this);
}

EngineObjectNode* NoteObserverAtom::createNode() {
    return new NoteObserverAtomNode(this);
}

EngineObjectNode* PolyphonicObserverAtom::createNode() {
    return new PolyphonicObserverAtomNode(this);
}

bool PolyphonicObserverAtom::createsProcessors() {
    return false;
}

void PolyphonicObserverAtom::setDimensions(int32 value) {
    PolyphonicObserverAtomBase::setDimensions(value);
    // The count is posted as given and limited by the node, so 5 is used there as 3. A node
    // created later reads the stored count in its constructor.
    sendArgumentsToNode(PolyphonicObserverAtomNode::kDimensionsKey, engine::Arguments::ofInt(value));
}

// ---- TriggerLedAtomNode

TriggerLedAtomNode::TriggerLedAtomNode(TriggerLedAtom* atom) : SharedMemoryAnalysisAtomNode(atom) {}

bool TriggerLedAtomNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    // A source that is not an event port becomes null but is still accepted; getProcessCallback
    // then returns no callback.
    mInput = dynamic_cast<engine::EventOutport*>(source);
    refresh();
    return true;
}

engine::ProcessCallback TriggerLedAtomNode::getProcessCallback() {
    if (isEnabled() && mInput != nullptr) {
        return engine::ProcessCallback::bind<&TriggerLedAtomNode::process>(this);
    }
    return {};
}

int32 TriggerLedAtomNode::inportLayoutCode(int32) {
    return 8;
}

void TriggerLedAtomNode::process(engine::ProcessContext& context) {
    const auto frames = static_cast<float>(context.mFrames);
    // Taken before the count down, so that a change shows once: with 30 frames left, a 64-frame
    // block ends at 0 and writes a single 0.
    const bool wasLit = mRemaining > 0.0f;
    mRemaining = std::max(mRemaining - frames, 0.0f); // only lit or not matters: no endless count down
    // 100 ms: the single-precision tenth widened, as the application's hold.
    const auto hold = static_cast<float>(std::trunc(context.mSampleRate * static_cast<double>(0.1f)));
    if (const engine::EventBufferBase* events = analysis::eventsOf(mInput); events != nullptr && !events->isEmpty()) {
        // Event times are in 1/256 frames, hence the factor: time 4096 is frame 16. At 48 kHz the
        // hold is 4800 frames, so in a 64-frame block 4800 - (64 - 16) = 4752 remain. Only the
        // last trigger matters, because each one restarts the hold.
        const float lastFrame = static_cast<float>(events->timeAt(events->count() - 1)) * 0.00390625f;
        mRemaining = hold - (frames - lastFrame); // the hold minus what passed after the last trigger
    }
    const bool lit = mRemaining > 0.0f;
    if (lit != wasLit) {
        if (base::core::uint8* record = this->record(kRecordBytes)) {
            storeField<int32>(record, 0, lit ? 1 : 0);
        }
    }
}

// ---- BooleanObserverAtomNode

BooleanObserverAtomNode::BooleanObserverAtomNode(BooleanObserverAtom* atom) : SharedMemoryAnalysisAtomNode(atom) {}

bool BooleanObserverAtomNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    mInput = dynamic_cast<engine::EventOutport*>(source);
    refresh();
    return true;
}

void BooleanObserverAtomNode::deactivate() {
    SharedMemoryAnalysisAtomNode::deactivate();
    if (base::core::uint8* record = this->record(kRecordBytes)) {
        // process leaves the record alone in blocks without events, so a true value would stay
        // visible unless it is cleared here.
        record[0] = 0;
    }
}

engine::ProcessCallback BooleanObserverAtomNode::getProcessCallback() {
    if (isEnabled() && mInput != nullptr) {
        return engine::ProcessCallback::bind<&BooleanObserverAtomNode::process>(this);
    }
    return {};
}

int32 BooleanObserverAtomNode::inportLayoutCode(int32) {
    return 25;
}

void BooleanObserverAtomNode::process(engine::ProcessContext&) {
    const engine::EventBufferBase* events = analysis::eventsOf(mInput);
    if (events == nullptr || events->isEmpty()) {
        return;
    }
    if (base::core::uint8* record = this->record(kRecordBytes)) {
        // Any nonzero payload byte is stored as exactly 1.
        record[0] = analysis::payloadAt<base::core::uint8>(*events, 0) != 0 ? 1 : 0;
    }
}

// ---- IntObserverAtomNode

IntObserverAtomNode::IntObserverAtomNode(IntObserverAtom* atom) : SharedMemoryAnalysisAtomNode(atom) {}

bool IntObserverAtomNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    // The parameter port is tried first and the event port only if that fails, so at most one
    // pointer is set. process relies on this when it picks its branch; a source of neither kind
    // leaves both null and the node idle.
    mParameterInput = dynamic_cast<engine::DiscreteParameterOutport*>(source);
    mEventInput = mParameterInput == nullptr ? dynamic_cast<engine::EventOutport*>(source) : nullptr;
    refresh();
    return true;
}

void IntObserverAtomNode::deactivate() {
    SharedMemoryAnalysisAtomNode::deactivate();
    writeValue(0);
}

engine::ProcessCallback IntObserverAtomNode::getProcessCallback() {
    if (isEnabled() && (mParameterInput != nullptr || mEventInput != nullptr)) {
        return engine::ProcessCallback::bind<&IntObserverAtomNode::process>(this);
    }
    // Once process stops, nothing else would replace the last value in the record.
    writeValue(0);
    return {};
}

int32 IntObserverAtomNode::inportLayoutCode(int32) {
    return 13;
}

void IntObserverAtomNode::writeValue(int32 value) noexcept {
    if (base::core::uint8* record = this->record(kRecordBytes)) {
        storeField<int32>(record, 0, value);
    }
}

void IntObserverAtomNode::process(engine::ProcessContext&) {
    // No value is carried over between blocks: a parameter input without events in this block
    // writes 0.
    int32 value = 0;
    if (mParameterInput != nullptr) {
        if (const engine::EventBufferBase* events = analysis::eventsOf(mParameterInput); events && !events->isEmpty()) {
            value = analysis::payloadAt<int32>(*events, 0);
        }
    } else {
        value = analysis::lastIntEvent(mEventInput, 0);
    }
    writeValue(value);
}

// ---- NoteObserverAtomNode

namespace {

// Byte offsets in the record. Each key set takes 16 bytes (two 64-bit words) and each table 512
// (128 floats), so the last table ends at 1568 + 512 = 2080, which is kRecordBytes. A change here
// must keep the two in step.
constexpr base::core::uint32 kHeldOffset = 0;
constexpr base::core::uint32 kEndedOffset = 16;
constexpr base::core::uint32 kVelocityOffset = 32;
constexpr base::core::uint32 kType2Offset = 544;
constexpr base::core::uint32 kType5Offset = 1056;
constexpr base::core::uint32 kType6Offset = 1568;

/// Sets or clears bit `key` of the two-word key set at `offset`.
void storeKeyBit(base::core::uint8* record, base::core::uint32 offset, int32 key, bool set) noexcept {
    // Key 70 is bit 6 of the second word, so in the ended set it lies in the word at 16 + 8 = 24.
    // The word is read, changed and written back so that the other 63 keys keep their state.
    const base::core::uint32 at = offset + 8u * static_cast<base::core::uint32>(key >> 6);
    auto word = loadField<base::core::uint64>(record, at);
    const base::core::uint64 bit = base::core::uint64{1} << (key & 63);
    storeField<base::core::uint64>(record, at, set ? (word | bit) : (word & ~bit));
}

void storeKeyValue(base::core::uint8* record, base::core::uint32 offset, int32 key, float value) noexcept {
    // Expects a key of 0 to 127; apply masks it. The velocity of key 70 goes to 32 + 280 = 312.
    storeField<float>(record, offset + 4u * static_cast<base::core::uint32>(key), value);
}

} // namespace

NoteObserverAtomNode::NoteObserverAtomNode(NoteObserverAtom* atom) : SharedMemoryAnalysisAtomNode(atom) {}

bool NoteObserverAtomNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    // No refresh is needed, because getProcessCallback does not depend on the input: process stays
    // bound without one and goes on releasing queued events.
    mInput = dynamic_cast<engine::EventOutport*>(source);
    return true;
}

void NoteObserverAtomNode::deactivate() {
    SharedMemoryAnalysisAtomNode::deactivate();
    mHeld[0] = mHeld[1] = 0;
}

engine::ProcessCallback NoteObserverAtomNode::getProcessCallback() {
    if (isEnabled()) {
        return engine::ProcessCallback::bind<&NoteObserverAtomNode::process>(this);
    }
    return {};
}

int32 NoteObserverAtomNode::inportLayoutCode(int32) {
    return 12;
}

void NoteObserverAtomNode::apply(const engine::NoteEvent& event, base::core::uint8* record) noexcept {
    // The channel is not looked at, so the same key on two channels shares one entry. mHeld is
    // updated even without a record, while the expression values exist only in the record.
    const int32 key = event.getStoredKey() & 127;
    const base::core::uint64 bit = base::core::uint64{1} << (key & 63);
    base::core::uint64& held = mHeld[key >> 6];
    switch (event.getEventType()) {
    case engine::NOTE_ON:
        held |= bit;
        if (record != nullptr) {
            // The three expression values start from 0 with each note, so that a new note does not
            // show those of the previous note on its key.
            storeKeyValue(record, kType2Offset, key, 0.0f);
            storeKeyValue(record, kType5Offset, key, 0.0f);
            storeKeyValue(record, kType6Offset, key, 0.0f);
            storeKeyBit(record, kHeldOffset, key, true);
            storeKeyBit(record, kEndedOffset, key, false);
            storeKeyValue(record, kVelocityOffset, key, event.getValue());
        }
        break;
    case engine::NOTE_OFF:
        held &= ~bit;
        if (record != nullptr) {
            storeKeyBit(record, kHeldOffset, key, false);
        }
        break;
    case engine::TRANSPOSE:
        if (record != nullptr) {
            storeKeyValue(record, kType2Offset, key, event.getValue());
        }
        break;
    case engine::TIMBRE:
        if (record != nullptr) {
            storeKeyValue(record, kType5Offset, key, event.getValue());
        }
        break;
    case engine::PRESSURE:
        if (record != nullptr) {
            storeKeyValue(record, kType6Offset, key, event.getValue());
        }
        break;
    case engine::ALL_NOTES_OFF:
        // This event type also acts on its own key only. Unlike a note-off it sets the ended bit
        // as well, which stays until the next note-on of that key.
        held &= ~bit;
        if (record != nullptr) {
            storeKeyBit(record, kHeldOffset, key, false);
            storeKeyBit(record, kEndedOffset, key, true);
        }
        break;
    default:
        break;
    }
}

void NoteObserverAtomNode::process(engine::ProcessContext& context) {
    if (const engine::EventBufferBase* events = analysis::eventsOf(mInput);
        events != nullptr && events->eventSize() >= engine::NoteEvent::kSize) {
        for (uint32 i = 0; i < events->count(); ++i) {
            // One slot always stays free, because equal indexes mean an empty ring; 4096 slots
            // therefore hold at most 4095 events.
            const int32 next = (mWrite + 1) % kRingSize;
            if (next == mRead) {
                // Full: the events already queued are older and still due, so the newest ones are dropped.
                mDropped.fetch_add(events->count() - i, std::memory_order_relaxed);
                break;
            }
            std::memcpy(&mRing[static_cast<std::size_t>(mWrite)], events->slot(i), sizeof(engine::NoteEvent));
            mWrite = next;
        }
    }
    const int32 frames = context.mFrames;
    // The limit is in frames relative to this block's start. With 64 frames, no atom delay and a
    // processing delay of 128 it is -64: an event at frame 10 waits, is lowered to -54 and then
    // -118, and is applied in the third block.
    const int64 dueLimit = int64{frames} + delay() - context.mProcessingDelay;
    base::core::uint8* record = this->record(kRecordBytes);
    while (mRead != mWrite) {
        engine::NoteEvent& event = mRing[static_cast<std::size_t>(mRead)];
        // The first event that is not yet due ends the pass, even if later ones were due, so
        // events are applied in the order they arrived.
        if ((event.getTime() >> 8) >= dueLimit) {
            // Times count from the start of a block, so each waiting event moves back by this
            // block's length before the next one. When the loop above empties the ring instead,
            // there is nothing to move.
            for (int32 i = mRead; i != mWrite; i = (i + 1) % kRingSize) {
                engine::NoteEvent& queued = mRing[static_cast<std::size_t>(i)];
                // Saturated: a delay from outside that never lets events fall due must not wrap their times.
                const int64 lowered = int64{queued.getTime()} - int64{frames} * 256;
                queued.setTime(static_cast<engine::EventTime>(std::max<int64>(lowered, INT32_MIN)));
            }
            return;
        }
        apply(event, record);
        mRead = (mRead + 1) % kRingSize;
    }
}

// ---- PolyphonicObserverAtomNode

PolyphonicObserverAtomNode::PolyphonicObserverAtomNode(PolyphonicObserverAtom* atom)
    : AbstractAtomNode(atom), mHelper(adoptHelperNode(atom->getEngineAnalysisHelper(), this)),
      mDimensions(std::clamp(atom->getDimensions(), 1, kMaxDimensions)) {}

PolyphonicObserverAtomNode::~PolyphonicObserverAtomNode() {
    // mHelper is null after forgetChild has given the node up, and deleting null does nothing.
    delete mHelper;
}

bool PolyphonicObserverAtomNode::connectInput(uint32 index, engine::Outport* source) {
    // Checked against the maximum of 3 rather than the current count, so ports stay connected
    // while the dimension count changes.
    if (index >= static_cast<uint32>(kMaxDimensions)) {
        return false;
    }
    mMonoInputs[index] = dynamic_cast<engine::AudioOutport*>(source);
    return true;
}

void PolyphonicObserverAtomNode::connectVoiceInput(int32 port, int32 voice, engine::Outport* source) {
    if (port < 0 || port >= kMaxDimensions || voice < 0 || voice >= kMaxVoices) {
        return;
    }
    // Voices are laid out with a fixed stride of three, whatever the dimension count: voice 2,
    // port 1 is entry 7. process uses the same formula.
    mVoiceInputs[static_cast<std::size_t>(voice * kMaxDimensions + port)] = dynamic_cast<engine::AudioOutport*>(source);
}

void PolyphonicObserverAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == EngineAnalysisHelperNode::kEnabledKey) {
        // The helper node's enabled state decides whether process is bound, so a change needs a
        // refresh before the base class handles the key.
        refresh();
    } else if (key == kDimensionsKey) {
        if (arguments != nullptr && arguments->count() >= 1) {
            // Kept within 1 to 3, as process indexes the inputs and the record's float groups with
            // it. A message without arguments leaves the count unchanged.
            mDimensions = std::clamp(arguments->intAt(0), 1, kMaxDimensions);
        }
        return;
    }
    AbstractAtomNode::setArguments(key, arguments);
}

engine::ProcessCallback PolyphonicObserverAtomNode::getProcessCallback() {
    if (mHelper != nullptr && mHelper->isEnabled()) {
        return engine::ProcessCallback::bind<&PolyphonicObserverAtomNode::process>(this);
    }
    // A count of 0 tells the reader that no voice group is valid once process no longer runs.
    writeCount(0);
    return {};
}

int32 PolyphonicObserverAtomNode::inportLayoutCount() {
    return mDimensions;
}

int32 PolyphonicObserverAtomNode::inportLayoutCode(int32 index) {
    return index >= 0 && index < mDimensions ? 0 : 29;
}

bool PolyphonicObserverAtomNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr || child != mHelper) {
        return AbstractAtomNode::forgetChild(child);
    }
    // Cleared so that the destructor does not delete a node that was given away.
    mHelper = nullptr;
    child->setParent(nullptr);
    return true;
}

void PolyphonicObserverAtomNode::writeCount(int32 count) noexcept {
    if (base::core::uint8* record = mHelper == nullptr ? nullptr : mHelper->record(kRecordBytes)) {
        storeField<int32>(record, 0, count);
    }
}

void PolyphonicObserverAtomNode::process(engine::ProcessContext&) {
    // mHelper is used unchecked because the callback is bound only while it exists and is enabled.
    base::core::uint8* record = mHelper->record(kRecordBytes);
    if (record == nullptr) {
        return;
    }
    const int32 voices = voiceCount();
    if (voices <= 1) {
        for (int32 i = 0; i < mDimensions; ++i) {
            const engine::AudioOutport* input = mMonoInputs[static_cast<std::size_t>(i)];
            if (input == nullptr) {
                // The first three voice entries belong to voice 0, so a single voice connected
                // through connectVoiceInput is read here as well.
                input = mVoiceInputs[static_cast<std::size_t>(i)];
            }
            storeField<float>(record, 4u + 4u * static_cast<uint32>(i), analysis::firstValue(input, 0.0f));
        }
        storeField<int32>(record, 0, 1);
        return;
    }
    const base::core::uint8* active = findPolyphonicRoot();
    // Without activity bytes the active voices are unknown, and the record keeps its previous
    // content.
    if (active == nullptr) {
        return;
    }
    int32 written = 0;
    for (int32 v = 0; v < std::min(voices, kMaxVoices) && written < kMaxVoices; ++v) {
        if (active[v] == 0) {
            continue;
        }
        // Groups are packed by the number written, not by voice: with voices 0 and 3 active, voice
        // 3 goes to offset 16. Each group keeps room for three floats, so 128 voices end at 4 + 12
        // * 128 = 1540 bytes, the record size.
        const uint32 group = 4u + 12u * static_cast<uint32>(written);
        for (int32 i = 0; i < mDimensions; ++i) {
            const engine::AudioOutport* input = mVoiceInputs[static_cast<std::size_t>(v * kMaxDimensions + i)];
            storeField<float>(record, group + 4u * static_cast<uint32>(i), analysis::firstValue(input, 0.0f));
        }
        ++written;
    }
    // Stored after the groups it covers; groups beyond this count may still hold values of earlier
    // blocks.
    storeField<int32>(record, 0, written);
}

} // namespace vnl::core
