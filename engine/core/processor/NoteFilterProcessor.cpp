#include "engine/core/processor/NoteFilterProcessor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace engine {

NoteFilterProcessor::NoteFilterProcessor(const ProcessorPortLayouts& layouts) {
    // Events are read and written as whole NoteEvents: the ports must hold them.
    if (layouts.mInputs.count() < 1 || eventSizeOfCode(layouts.mInputs.code(0)) < NoteEvent::kSize ||
        layouts.mOutputs.count() < 1 || layouts.mOutputs.code(0) != kNoteEventCode) {
        throw std::invalid_argument("NoteFilterProcessor: input 0 and output 0 must be note event ports");
    }
    buildPorts(layouts);
    updateInputState();
    mPassedNotes.reserve(kMaxPassedNotes);
}

ProcessCallback NoteFilterProcessor::getProcessCallback() {
    return ProcessCallback::bind<&NoteFilterProcessor::process>(this);
}

const NoteFilterProcessor::PassedNote* NoteFilterProcessor::findPassedKey(int32 key) const noexcept {
    for (const PassedNote& note : mPassedNotes) {
        if (note.inKey == key) {
            return &note;
        }
    }
    return nullptr;
}

NoteFilterProcessor::PassedNote* NoteFilterProcessor::findPassed(int32 key, int32 channel) noexcept {
    for (PassedNote& note : mPassedNotes) {
        if (note.inKey == key && note.channel == channel) {
            return &note;
        }
    }
    return nullptr;
}

int32 NoteFilterProcessor::outKeyOf(int32 key) const noexcept {
    const PassedNote* note = findPassedKey(key);
    return note != nullptr ? note->outKey : key;
}

int32 NoteFilterProcessor::keyOffsetOf(int32 key) const noexcept {
    const PassedNote* note = findPassedKey(key);
    return note != nullptr ? note->outKey - note->inKey : 0;
}

void NoteFilterProcessor::setPassedNoteValue(int32 key, double value) noexcept {
    for (PassedNote& note : mPassedNotes) {
        if (note.inKey == key) {
            note.value = value;
            return;
        }
    }
}

bool NoteFilterProcessor::write(const NoteEvent& event) noexcept {
    if (!static_cast<EventOutport*>(mOutports[0].get())->pushEvent(event)) {
        ++mDroppedEvents;
        return false;
    }
    return true;
}

void NoteFilterProcessor::process(ProcessContext&) noexcept {
    static_cast<EventOutport*>(mOutports[0].get())->clear();
    const EventBufferBase& events = *static_cast<EventInport*>(mInports[0].get())->buffer();
    if (events.eventSize() < NoteEvent::kSize) {
        return;
    }
    for (uint32 i = 0; i < events.count(); ++i) {
        NoteEvent event;
        std::memcpy(&event, events.slot(i), sizeof(event));
        filterEvent(event);
    }
}

void NoteFilterProcessor::filterEvent(const NoteEvent& event) {
    switch (event.getEventType()) {
    case NOTE_ON:
        filterNoteOn(event);
        break;
    case NOTE_OFF:
        filterNoteOff(event);
        break;
    case WRAPPED_MIDI_EVENT:
        filterWrappedMidi(event);
        break;
    default:
        filterOther(event);
        break;
    }
}

void NoteFilterProcessor::filterNoteOn(const NoteEvent& event) {
    const NoteEvent out = transformNoteOn(event);
    const int32 key = out.getKey();
    const float scaled = out.getValue() * 127.0f;
    const int32 velocity = scaled >= 0.0f ? static_cast<int32>(std::min(scaled, 127.0f)) : 0;
    if (!isInRange(key, velocity)) {
        return;
    }
    if (mPassedNotes.size() >= kMaxPassedNotes) {
        ++mDroppedEvents;
        return;
    }
    // A note that did not leave must not let its note off through either.
    if (write(out)) {
        mPassedNotes.push_back(PassedNote{out.getChannel(), event.getKey(), key, 0.0});
    }
}

void NoteFilterProcessor::filterNoteOff(const NoteEvent& event) {
    const NoteEvent out = transformNoteOff(event);
    PassedNote* note = findPassed(event.getKey(), event.getChannel());
    if (note == nullptr) {
        return;
    }
    write(out);
    mPassedNotes.erase(mPassedNotes.begin() + (note - mPassedNotes.data()));
}

void NoteFilterProcessor::filterOther(const NoteEvent& event) {
    const NoteEvent out = transformOther(event);
    if (event.getEventType() == ALL_NOTES_OFF || findPassed(event.getKey(), event.getChannel()) != nullptr) {
        write(out);
    }
}

void NoteFilterProcessor::filterWrappedMidi(const NoteEvent& event) {
    write(transformWrappedMidi(event));
}

NoteEvent NoteFilterProcessor::transformNoteOn(const NoteEvent& event) {
    return event;
}

NoteEvent NoteFilterProcessor::transformNoteOff(const NoteEvent& event) {
    NoteEvent out = event;
    out.setKey(outKeyOf(event.getKey()));
    return out;
}

NoteEvent NoteFilterProcessor::transformWrappedMidi(const NoteEvent& event) {
    return event;
}

NoteEvent NoteFilterProcessor::transformOther(const NoteEvent& event) {
    return transformNoteOff(event);
}

} // namespace engine
