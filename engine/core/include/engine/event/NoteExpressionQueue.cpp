#include "engine/core/include/engine/event/NoteExpressionQueue.h"

namespace engine {

void NoteExpressionQueue::bind(EventBufferBase& output, const ProcessContext& context) noexcept {
    output.clear();
    mPendingOffs.flush(output);
    mOutput = &output;
    mRampFrames = static_cast<int32>(context.mSampleRate * 0.02);
}

bool NoteExpressionQueue::write(const NoteEvent& event) noexcept {
    if (mOutput == nullptr || !mPendingOffs.push(event, *mOutput)) {
        ++mDroppedEvents;
        return false;
    }
    return true;
}

bool NoteExpressionQueue::pushNoteOn(EventTime time, int32 channel, int32 key, float velocity) noexcept {
    // Exact values due before the note go out first, so the buffer stays in time order.
    advanceTo(time >> 8);
    return write(NoteEvent(time, channel, key, NOTE_ON, velocity, 0));
}

void NoteExpressionQueue::pushNoteOff(EventTime time, int32 channel, int32 key, float velocity) noexcept {
    advanceTo(time >> 8);
    write(NoteEvent(time, channel, key, NOTE_OFF, velocity, 0));
}

void NoteExpressionQueue::pushExpression(EventTime time, int32 type, int32 channel, int32 key, float value,
                                         bool immediate) noexcept {
    advanceTo(time >> 8);
    for (int32 i = mReadIndex; i != mWriteIndex; i = (i + 1) % kCapacity) {
        if (mPending[i].type == type && mPending[i].key == key) {
            mPending[i].cancelled = true;
        }
    }
    write(NoteEvent(time, channel, key, type, value, immediate ? 0 : mRampFrames));
    if (immediate) {
        return;
    }
    const int32 next = (mWriteIndex + 1) % kCapacity;
    if (next == mReadIndex) {
        // A full ring would read as empty and lose every pending value: keep them, send only this ramp.
        ++mDroppedEvents;
        return;
    }
    mPending[mWriteIndex] = PendingExpression{time + mRampFrames * 256, type, channel, key, value, false};
    mWriteIndex = next;
}

void NoteExpressionQueue::advanceTo(int32 frame) noexcept {
    while (mReadIndex != mWriteIndex && (mPending[mReadIndex].time >> 8) < frame) {
        const PendingExpression entry = mPending[mReadIndex];
        mReadIndex = (mReadIndex + 1) % kCapacity;
        if (entry.cancelled) {
            continue;
        }
        // The event constructor limits the value to the type's range and masks channel and key.
        write(NoteEvent((entry.time >> 8) << 8, entry.channel, entry.key, entry.type, entry.value, 0));
    }
}

void NoteExpressionQueue::endBlock(const ProcessContext& context) noexcept {
    advanceTo(context.mFrames);
    for (int32 i = mReadIndex; i != mWriteIndex; i = (i + 1) % kCapacity) {
        mPending[i].time -= context.mFrames * 256;
    }
    mOutput = nullptr;
}

} // namespace engine
