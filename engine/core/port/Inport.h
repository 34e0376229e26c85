#pragma once

// Input ports. An inport points at the outport it is connected to and reads that outport's buffer directly, so
// connecting two processors copies nothing. The buffer is cached at connect time; for a proxy (no own buffer) it is
// looked up along the forwarding chain on each read. An unconnected inport, or one whose chain ends without a
// buffer, reads silence (audio) or no events.

#include "base/core/HugePageHeap.h"
#include "base/core/Object.h"
#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/core/include/engine/event/EventBuffer.h"

namespace engine {

using base::core::int32;
using base::core::uint32;

/// An input port: the connected outport (borrowed) and its buffer as seen at connect time. Heap instances come
/// from the hot-block heap: their processor reads them every block.
class Inport : public base::core::HotBlockObject, public base::core::NonCopyable, public base::core::NonMovable {
public:
    /// Owns nothing.
    virtual ~Inport();

    /// Connects to `outport`. When it is the one already connected, refreshes the cached buffer and returns whether
    /// the buffer pointer changed (false when nothing is connected); otherwise stores the outport and its buffer
    /// and returns true.
    virtual bool connect(Outport* outport) noexcept;
    /// Clears the outport and the cached buffer.
    virtual void disconnect() noexcept;
    /// True while an outport is connected.
    virtual bool isConnected() const noexcept { return mOutport != nullptr; }
    /// True when the signal is continuous (audio, discrete parameters), false for plain events.
    virtual bool isContinuous() const noexcept = 0;

    /// The connected outport, or null.
    Outport* outport() const noexcept { return mOutport; }
    /// The outport's own buffer cached at connect time; null when unconnected or connected to a proxy.
    void* cachedBuffer() const noexcept { return mBuffer; }

protected:
    Inport() = default;
    /// The cached buffer, else the chain end buffer of the connected outport; null when neither has one. Inline:
    /// a read through a proxy asks every block.
    void* connectedBuffer() const noexcept {
        if (mBuffer != nullptr) {
            return mBuffer;
        }
        return mOutport != nullptr ? mOutport->chainEndBuffer() : nullptr;
    }

    /// The connected outport.
    Outport* mOutport = nullptr;
    /// Its own buffer at connect time.
    void* mBuffer = nullptr;
};

/// An input of float audio.
class AudioInport : public Inport {
public:
    /// An unconnected input of `channels` (1, 2, 4 or 8) channels; makes sure the silent buffer exists.
    explicit AudioInport(int32 channels);

    /// True.
    bool isContinuous() const noexcept override { return true; }

    /// The buffer to read: the connected one, else the silent buffer of the port's channel count. Never null.
    const AudioBuffer* buffer() const noexcept {
        return mBuffer != nullptr ? static_cast<const AudioBuffer*>(mBuffer) : chainOrSilence();
    }
    /// The channel count the port was made for.
    int32 channels() const noexcept { return mChannels; }

protected:
    /// An input reading `silence` when nothing else.
    AudioInport(int32 channels, const AudioBuffer* silence) noexcept : mChannels(channels), mSilence(silence) {}

private:
    /// buffer() without a cached buffer: the chain end of the connected outport, else the silent buffer.
    const AudioBuffer* chainOrSilence() const noexcept;

    int32 mChannels;
    const AudioBuffer* mSilence;
};

/// An input of 64-bit audio.
class Audio64Inport : public AudioInport {
public:
    /// An unconnected input of `channels` channels; makes sure the silent 64-bit buffer exists.
    explicit Audio64Inport(int32 channels);
};

/// An input of events.
class EventInport : public Inport {
public:
    /// An unconnected input; makes sure the null outport exists.
    EventInport();

    /// False.
    bool isContinuous() const noexcept override { return false; }

    /// The buffer to read: the connected one, else the null outport's empty buffer. Never null.
    const EventBufferBase* buffer() const noexcept {
        return mBuffer != nullptr ? static_cast<const EventBufferBase*>(mBuffer) : chainOrEmpty();
    }
    /// The number of events to read.
    uint32 eventCount() const noexcept { return buffer()->count(); }
    /// The time of event `index` (< eventCount()).
    EventTime eventAt(uint32 index) const noexcept { return buffer()->timeAt(index); }
    /// The slot of event `index` (< eventCount()).
    const void* eventSlot(uint32 index) const noexcept { return buffer()->slot(index); }
    /// The last event (the current value); null when there are none.
    const void* lastEvent() const noexcept { return buffer()->lastSlot(); }
    /// True when there are no events.
    bool isEmpty() const noexcept { return buffer()->isEmpty(); }
    /// True when there is more than one event, or one that is not carried over from before the block.
    bool hasChangeInBlock() const noexcept { return buffer()->hasChangeInBlock(); }

private:
    /// buffer() without a cached buffer: the chain end of the connected outport, else the null outport's buffer.
    const EventBufferBase* chainOrEmpty() const noexcept;
};

/// An input of a discrete parameter: the last event is the current value.
class DiscreteParameterInport : public EventInport {
public:
    /// True.
    bool isContinuous() const noexcept override { return true; }
};

} // namespace engine
