/*
 * Sends preview notes from the model to an event port on the audio side. The do... methods pack
 * three values under a key from 0 to 7, and PreviewNotePlayerNode::setArguments turns each record
 * into one event on the port. Events posted between two process calls collect there; process
 * leaves them for the block and marks them as used up, and whichever comes first, the next post or
 * the next process call, clears them.
 */
#include "engine/slave/model/transport/PreviewNotePlayer.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessCallback.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"

namespace vnl::core {

using base::core::int32;

namespace {

/// The note event type of each key; key 2 is the MIDI-bytes event.
constexpr int32 kEventTypes[] = {engine::NOTE_ON, engine::NOTE_OFF, engine::WRAPPED_MIDI_EVENT, engine::TRANSPOSE,
                                 engine::GAIN,    engine::PAN,      engine::TIMBRE,             engine::PRESSURE};

} // namespace

PreviewNotePlayerNode::PreviewNotePlayerNode(Component* player)
    : ComponentNode(player), mOutport(engine::kNoteEventCode, kCapacity) {}

void PreviewNotePlayerNode::setArguments(int32 key, engine::Arguments* arguments) {
    // Keys beyond the event table belong to the base class; the bound also protects the
    // kEventTypes lookup.
    if (key < 0 || key > 7) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    if (arguments == nullptr || arguments->count() < 3)
        return;
    // The first post after a block removes that block's events and resets the flag, so further
    // posts are appended rather than wiping each other.
    if (mClearPending) {
        mOutport.clear();
        mClearPending = false;
    }
    engine::NoteEvent event;
    if (kEventTypes[key] == engine::WRAPPED_MIDI_EVENT) {
        const int32 status = arguments->intAt(0) & 0xFF;
        // Status goes in the low byte, then the two data bytes: 0x90, 60, 100 packs to 0x643C90.
        // The masks keep an oversized value from spilling into its neighbour.
        const int32 message = status | (arguments->intAt(1) & 0xFF) << 8 | (arguments->intAt(2) & 0xFF) << 16;
        event = engine::NoteEvent::wrappedMidi(0, message);
    } else {
        event = engine::NoteEvent(0, arguments->intAt(0), arguments->intAt(1), kEventTypes[key],
                                  arguments->floatAt(2), 0);
    }
    mOutport.pushEvent(event);
    // A sleeping owner (a device chain) wakes for the new notes.
    if (engine::Processable* owner = parent()) {
        owner->childChanged(this);
    }
}

engine::ProcessCallback PreviewNotePlayerNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&PreviewNotePlayerNode::process>(this);
}

void PreviewNotePlayerNode::process(engine::ProcessContext&) noexcept {
    // A set flag means nothing was posted since the last block, so the old events go. Otherwise
    // they are new and must stay on the port for this block.
    if (mClearPending)
        mOutport.clear();
    mClearPending = true;
}

EngineObjectNode* PreviewNotePlayer::createNode() {
    return new PreviewNotePlayerNode(this);
}

void PreviewNotePlayer::post(int32 key, int32 first, int32 second, float third) {
    // Channel and key as integers, then a float: the layout setArguments reads for every key
    // except 2.
    engine::Arguments* arguments = engine::Arguments::ofInt(first);
    arguments->pushInt(second);
    arguments->pushFloat(third);
    sendArgumentsToNode(key, arguments);
}

void PreviewNotePlayer::doStartPlayingNote(int32 channel, int32 key, float velocity) {
    post(0, channel, key, velocity);
}
void PreviewNotePlayer::doStopPlayingNote(int32 channel, int32 key, float velocity) {
    post(1, channel, key, velocity);
}
void PreviewNotePlayer::doSendMidi(int32 status, int32 data1, int32 data2) {
    // Built separately from post() because the third value is a data byte, which setArguments
    // reads with intAt rather than floatAt.
    engine::Arguments* arguments = engine::Arguments::ofInt(status);
    arguments->pushInt(data1);
    arguments->pushInt(data2);
    sendArgumentsToNode(2, arguments);
}
void PreviewNotePlayer::doUpdateNoteTranspose(int32 channel, int32 key, float transpose) {
    post(3, channel, key, transpose);
}
void PreviewNotePlayer::doUpdateNoteAmplitude(int32 channel, int32 key, float amplitude) {
    post(4, channel, key, amplitude);
}
void PreviewNotePlayer::doUpdateNotePan(int32 channel, int32 key, float pan) {
    post(5, channel, key, pan);
}
void PreviewNotePlayer::doUpdateNoteTimbre(int32 channel, int32 key, float timbre) {
    post(6, channel, key, timbre);
}
void PreviewNotePlayer::doUpdateNotePressure(int32 channel, int32 key, float pressure) {
    post(7, channel, key, pressure);
}

} // namespace vnl::core
