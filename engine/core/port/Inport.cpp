#include "engine/core/port/Inport.h"

#include "engine/core/port/Outport.h"

namespace engine {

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

void* Inport::connectedBuffer() const noexcept {
    if (mBuffer != nullptr) {
        return mBuffer;
    }
    return mOutport != nullptr ? mOutport->chainEndBuffer() : nullptr;
}

AudioInport::AudioInport(int32 channels) : AudioInport(channels, AudioOutport::silence(channels).buffer()) {}

const AudioBuffer* AudioInport::chainOrSilence() const noexcept {
    const void* connected = connectedBuffer();
    return connected != nullptr ? static_cast<const AudioBuffer*>(connected) : mSilence;
}

Audio64Inport::Audio64Inport(int32 channels) : AudioInport(channels, Audio64Outport::silence(channels).buffer()) {}

EventInport::EventInport() {
    nullOutport();
}

const EventBufferBase* EventInport::chainOrEmpty() const noexcept {
    const void* connected = connectedBuffer();
    return connected != nullptr ? static_cast<const EventBufferBase*>(connected) : nullOutport().buffer();
}

} // namespace engine
