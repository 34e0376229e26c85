#pragma once

// Output ports. An outport owns the buffer its processor writes, or it is a proxy that forwards to another
// outport: processors that only route signals redirect a proxy instead of copying samples. Inports read the buffer
// at the end of the forwarding chain.

#include "base/core/HugePageHeap.h"
#include "base/core/Object.h"
#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/include/engine/event/EventBuffer.h"

#include <atomic>

namespace engine {

using base::core::int32;
using base::core::uint32;

/// An output port: an owned buffer, or a forward to another outport. Heap instances come from the hot-block heap:
/// their processor writes them every block.
class Outport : public base::core::HotBlockObject, public base::core::NonCopyable, public base::core::NonMovable {
public:
    /// Frees the buffer (in the subclass that made it).
    virtual ~Outport();

    /// True for a port that owns a buffer and forwards nowhere, and for a port without a buffer that forwards to a
    /// port for which it is true.
    virtual bool hasBuffer() const;

    /// The port's own buffer; null for a proxy.
    void* ownBuffer() const noexcept { return mBuffer; }
    /// The outport this one forwards to; null unless a proxy with a target.
    Outport* next() const noexcept { return mNext; }
    /// The port's own buffer, else the buffer of the last port along the forwarding chain (null if it has none).
    /// Inline for the port that owns its buffer: readers ask every block.
    void* chainEndBuffer() const noexcept { return mBuffer != nullptr ? mBuffer : proxiedBuffer(); }
    /// The first buffer met along the chain from this port (null if none).
    void* firstBufferInChain() const noexcept;
    /// True when `port` lies on the chain that starts at `start` (`start` included).
    static bool isInChain(const Outport* port, const Outport* start) noexcept;

protected:
    Outport() = default;

    /// The buffer of the last port along the forwarding chain of a proxy (null if it has none).
    void* proxiedBuffer() const noexcept;
    /// Makes `target` the next port unless that closes a loop (then false): the proxies' setTarget() to another
    /// target.
    bool aimAt(Outport* target) noexcept;

    /// The owned buffer (an AudioBuffer or an EventBufferBase, by subclass); null for a proxy.
    void* mBuffer = nullptr;
    /// The forwarded outport of a proxy.
    Outport* mNext = nullptr;
};

/// An outport of float audio.
class AudioOutport : public Outport {
public:
    /// Frames of the static silent buffers.
    static constexpr int32 kSilenceFrames = 16384;

    /// An outport of `channels` (1, 2, 4 or 8) channels with a buffer of `frames` frames, or none when `frames` is
    /// 0; throws std::bad_alloc.
    AudioOutport(int32 channels, int32 frames);
    /// Frees the buffer.
    ~AudioOutport() override;

    /// The own buffer; null for a proxy or a port made with 0 frames.
    AudioBuffer* buffer() const noexcept { return static_cast<AudioBuffer*>(mBuffer); }
    /// The buffer at the end of the forwarding chain.
    AudioBuffer* chainEndAudioBuffer() const noexcept { return static_cast<AudioBuffer*>(chainEndBuffer()); }

    /// The process-wide silent outport of `channels` channels (constant zero, 16,384 frames, every sample zero);
    /// any other count than 1, 2, 4 or 8 ends the process. Made on first use: touch it off the audio thread.
    static AudioOutport& silence(int32 channels);

protected:
    /// A port taking ownership of `buffer` (may be null).
    explicit AudioOutport(AudioBuffer* buffer) noexcept { mBuffer = buffer; }
};

/// An outport of 64-bit audio.
class Audio64Outport : public AudioOutport {
public:
    /// An outport of `channels` channels with a double buffer of `frames` frames, or none for 0; throws.
    Audio64Outport(int32 channels, int32 frames);

    /// The process-wide silent 64-bit outport of `channels` channels; as AudioOutport::silence.
    static Audio64Outport& silence(int32 channels);
};

/// An audio outport without a buffer that forwards to another.
class ProxyAudioOutport : public AudioOutport {
public:
    /// A proxy with no target.
    ProxyAudioOutport() noexcept : AudioOutport(nullptr) {}
    /// Forwards to `target` (null: nowhere); a target that would close a loop is refused (returns false). The
    /// target it has already is kept without a write: chains re-aim their proxies every block.
    bool setTarget(AudioOutport* target) noexcept { return target == mNext || aim(target); }

    /// Counts the changes, process-wide, of where audio forwarding chains end: every proxy aimed at another target,
    /// and every change a reader that caches a chain's end must see besides (noteForwardingChange). A reader may
    /// keep an end buffer it found while the count holds. Read after the block's sources ran (the executor orders
    /// their writes before it).
    static uint32 forwardingChanges() noexcept { return sForwardingChanges.load(std::memory_order_relaxed); }
    /// Counts a change that forwardingChanges() readers must see: a source connected anew, a list of sources
    /// changed, a source (de)activated.
    static void noteForwardingChange() noexcept { sForwardingChanges.fetch_add(1, std::memory_order_relaxed); }

private:
    /// setTarget() to another target.
    bool aim(AudioOutport* target) noexcept;

    static inline std::atomic<uint32> sForwardingChanges{0};
};

/// A proxy that its owner re-aims within its block for readers that run inside that block (a device chain's
/// running signal, which each device reads). Readers after the block follow a ProxyAudioOutport that the owner aims
/// at this one's last target, so these aims are no forwarding changes and are not counted.
class RunningAudioOutport : public AudioOutport {
public:
    /// A proxy with no target.
    RunningAudioOutport() noexcept : AudioOutport(nullptr) {}
    /// As ProxyAudioOutport::setTarget, uncounted.
    bool setTarget(AudioOutport* target) noexcept { return target == mNext || aimAt(target); }
};

/// An outport of events of one code.
class EventOutport : public Outport {
public:
    /// The capacity of ports built from port codes.
    static constexpr uint32 kDefaultCapacity = 64;

    /// An outport over a new event buffer of `capacity` events for event `code`; no buffer for a code that is no
    /// event code; throws std::bad_alloc.
    EventOutport(int32 code, uint32 capacity);
    /// Frees the buffer.
    ~EventOutport() override;

    /// The own buffer; null for a proxy.
    EventBufferBase* buffer() const noexcept { return static_cast<EventBufferBase*>(mBuffer); }
    /// The buffer at the end of the forwarding chain.
    EventBufferBase* chainEndEventBuffer() const noexcept { return static_cast<EventBufferBase*>(chainEndBuffer()); }

    /// A new slot at the end of the own buffer (see EventBufferBase::appendSlot); null without a buffer or room.
    void* append();
    /// Appends a copy of `event` (at most the slot size); false without a buffer or room.
    template <typename T> bool pushEvent(const T& event) {
        return mBuffer != nullptr && buffer()->pushBytes(&event, sizeof(T));
    }
    /// Removes every event of the own buffer.
    void clear() noexcept {
        if (mBuffer != nullptr) {
            buffer()->clear();
        }
    }
    /// Reduces the own buffer to its last event stamped kCarriedOverTime (start of a block).
    void keepLastEvent() noexcept {
        if (mBuffer != nullptr) {
            buffer()->keepLastEvent();
        }
    }
    /// True when the own buffer holds more than one event or one that is not carried over.
    bool hasChangeInBlock() const noexcept { return mBuffer != nullptr && buffer()->hasChangeInBlock(); }

protected:
    /// A port taking ownership of `buffer` (may be null).
    explicit EventOutport(EventBufferBase* buffer) noexcept { mBuffer = buffer; }
};

/// An outport of a discrete parameter: its last event is the current value.
class DiscreteParameterOutport : public EventOutport {
public:
    /// As EventOutport.
    DiscreteParameterOutport(int32 code, uint32 capacity) : EventOutport(code, capacity) {}
};

/// An event outport without a buffer that forwards to another.
class ProxyEventOutport : public EventOutport {
public:
    /// A proxy with no target.
    ProxyEventOutport() noexcept : EventOutport(nullptr) {}
    /// Forwards to `target` (null: nowhere); a target that would close a loop is refused (returns false). The
    /// target it has already is kept without a write.
    bool setTarget(EventOutport* target) noexcept { return target == mNext || aimAt(target); }
};

/// The process-wide empty NoteEvent outport of capacity 0, read by note inputs and proxies with nothing else to
/// read from; never written. Made on first use in a thread-safe way: touch it off the audio thread.
EventOutport& nullOutport();

} // namespace engine
