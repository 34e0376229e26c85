#include "engine/core/port/Outport.h"

#include "base/core/Assert.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/port/PortFactory.h"

#include <cstring>

namespace engine {

namespace {

/// A silent outport of `channels` channels whose whole storage is zero, so readers that ignore the constant form
/// read zeros as well.
template <typename Port> Port* makeSilence(int32 channels) {
    auto* port = new Port(channels, AudioOutport::kSilenceFrames);
    AudioBuffer* buffer = port->buffer();
    std::memset(buffer->samples(), 0,
                AudioBuffer::storageSizeBytes(buffer->maxFrames(), channels, buffer->bytesPerSample()) -
                    AudioBuffer::kHeaderBytes);
    return port;
}

/// Slot of the silent ports for a channel count of 1, 2, 4 or 8; ends the process for any other.
int32 silenceIndex(int32 channels) {
    switch (channels) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        BASE_ABORT("Unreachable");
    }
}

/// True when making `target` the next port of `proxy` would lead back to `proxy`.
bool closesLoop(const Outport* proxy, const Outport* target) noexcept {
    return target != nullptr && Outport::isInChain(proxy, target);
}

} // namespace

Outport::~Outport() = default;

bool Outport::hasBuffer() const {
    const Outport* port = this;
    while (port->mBuffer == nullptr && port->mNext != nullptr) {
        port = port->mNext;
    }
    return port->mBuffer != nullptr && port->mNext == nullptr;
}

void* Outport::proxiedBuffer() const noexcept {
    const Outport* port = this;
    while (port->mNext != nullptr) {
        port = port->mNext;
    }
    return port->mBuffer;
}

void* Outport::firstBufferInChain() const noexcept {
    for (const Outport* port = this; port != nullptr; port = port->mNext) {
        if (port->mBuffer != nullptr) {
            return port->mBuffer;
        }
    }
    return nullptr;
}

bool Outport::isInChain(const Outport* port, const Outport* start) noexcept {
    for (const Outport* p = start; p != nullptr; p = p->mNext) {
        if (p == port) {
            return true;
        }
    }
    return false;
}

AudioOutport::AudioOutport(int32 channels, int32 frames) {
    if (frames != 0) {
        mBuffer = AudioBuffer::create(frames, channels);
    }
}

AudioOutport::~AudioOutport() {
    AudioBuffer::destroy(buffer());
}

AudioOutport& AudioOutport::silence(int32 channels) {
    static AudioOutport* const ports[] = {makeSilence<AudioOutport>(1), makeSilence<AudioOutport>(2),
                                          makeSilence<AudioOutport>(4), makeSilence<AudioOutport>(8)};
    return *ports[silenceIndex(channels)];
}

Audio64Outport::Audio64Outport(int32 channels, int32 frames)
    : AudioOutport(frames != 0 ? AudioBuffer::create64(frames, channels) : nullptr) {}

Audio64Outport& Audio64Outport::silence(int32 channels) {
    static Audio64Outport* const ports[] = {makeSilence<Audio64Outport>(1), makeSilence<Audio64Outport>(2),
                                            makeSilence<Audio64Outport>(4), makeSilence<Audio64Outport>(8)};
    return *ports[silenceIndex(channels)];
}

bool Outport::aimAt(Outport* target) noexcept {
    if (closesLoop(this, target)) {
        return false;
    }
    mNext = target;
    return true;
}

bool ProxyAudioOutport::aim(AudioOutport* target) noexcept {
    if (!aimAt(target)) {
        return false;
    }
    noteForwardingChange();
    return true;
}

EventOutport::EventOutport(int32 code, uint32 capacity) {
    mBuffer = createEventBuffer(code, capacity).release();
    // Ports are made on the model thread inside a change set: the buffer asks that graph's manager for room.
    if (NodeManager* manager = currentNodeManager(); manager != nullptr && mBuffer != nullptr) {
        buffer()->setGrowthQueue(&manager->eventBufferGrowthQueue());
    }
}

EventOutport::~EventOutport() {
    delete buffer();
}

void* EventOutport::append() {
    return mBuffer != nullptr ? buffer()->appendSlot() : nullptr;
}

EventOutport& nullOutport() {
    static EventOutport port(kNoteEventCode, 0);
    return port;
}

} // namespace engine
