#include "engine/core/port/Inport.h"

namespace engine {

namespace {
/// The null outport's buffer, set by the first event input made: reads on the audio thread pass no static guard.
const EventBufferBase* gEmptyEvents = nullptr;
} // namespace

Inport::~Inport() = default;

bool Inport::connect(Outport* outport) noexcept {
    if (outport == mOutport) {
        if (mOutport == nullptr) {
            return false;
        }
        void* buffer = mOutport->ownBuffer();
        bool changed = buffer != mBuffer;
        mBuffer = buffer;
        return changed;
    }
    mOutport = outport;
    mBuffer = outport != nullptr ? outport->ownBuffer() : nullptr;
    return true;
}

void Inport::disconnect() noexcept {
    mOutport = nullptr;
    mBuffer = nullptr;
}

AudioInport::AudioInport(int32 channels) : AudioInport(channels, AudioOutport::silence(channels).buffer()) {}

const AudioBuffer* AudioInport::chainOrSilence() const noexcept {
    const void* connected = connectedBuffer();
    return connected != nullptr ? static_cast<const AudioBuffer*>(connected) : mSilence;
}

Audio64Inport::Audio64Inport(int32 channels) : AudioInport(channels, Audio64Outport::silence(channels).buffer()) {}

EventInport::EventInport() {
    // Set once, under the guard; every input reaches the audio thread after its constructor has passed it.
    static const bool found = (gEmptyEvents = nullOutport().buffer(), true);
    (void)found;
}

const EventBufferBase* EventInport::chainOrEmpty() const noexcept {
    const void* connected = connectedBuffer();
    return connected != nullptr ? static_cast<const EventBufferBase*>(connected) : gEmptyEvents;
}

} // namespace engine
