/*
 * Publishes the transport to an atom graph, one block at a time. The component creates the node
 * and posts attribute changes to it as keyed arguments; the node keeps the delay and the
 * precision, and its block routine fills the outputs from the process context. Play flags come
 * from the delayed history, the armed state from the document found by walking up the parents, and
 * the sample signals from one loop over the frames. The playing output is cut down to one event
 * first, so a start or stop inside the block has to be appended after that.
 */
#include "engine/slave/model/notes/TransportComponent.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/notes/TransportHistory.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vnl::common_atoms {

namespace {

// Dividing a 32.32 fixed-point position by this gives beats: 6442450944 becomes 1.5.
constexpr double kFixedOne = 4294967296.0; // 2^32
constexpr uint32 kEventRoom = 32;
/// Output index of each switchable slot.
constexpr uint32 kSwitchableOutputs[5] = {TransportComponentNode::kBeatPosition, TransportComponentNode::kSeconds,
                                          TransportComponentNode::kGroovedPosition,
                                          TransportComponentNode::kContinuousBeats, TransportComponentNode::kBarLength};

/// The slot of a switchable output, -1 for another.
int32 slotOf(uint32 output) noexcept {
    // The order of the table is the slot order that writeSample relies on, so output 6 is slot 2
    // and output 9 is slot 4.
    for (int32 i = 0; i < 5; ++i) {
        if (kSwitchableOutputs[i] == output) {
            return i;
        }
    }
    return -1;
}

/// Reduces `port` to its last event; appends {0, value} when it had none, else sets the kept event's value.
void carryBool(engine::EventOutport& port, bool value) noexcept {
    // On return the buffer holds exactly one event, which carries the state at the start of the
    // block.
    port.keepLastEvent();
    engine::EventBufferBase* buffer = port.buffer();
    if (buffer->isEmpty()) {
        buffer->pushBoolEvent(0, value);
        return;
    }
    engine::BoolEvent event;
    // The event is copied out and back as bytes, so the slot is not accessed through a cast
    // pointer.
    std::memcpy(&event, buffer->slot(0), sizeof(event));
    event.mValue = value;
    std::memcpy(buffer->slot(0), &event, sizeof(event));
}

/// The armed position as a reader `delay` frames late sees it: armed until the frame where the position reached it.
/// Without a transport nothing is armed.
void armedPosition(engine::EventOutport& port, const vnl::core::TransportBlockState* transport, int32 delay,
                   int32 frames) noexcept {
    port.keepLastEvent();
    engine::EventBufferBase* buffer = port.buffer();
    const bool armed = transport != nullptr && transport->mRecordStartArmed;
    if (buffer->isEmpty()) {
        buffer->pushBoolEvent(0, armed);
        return;
    }
    // The sum is made in 64 bits so that a large delay cannot overflow it. INT32_MIN stands for no
    // transport and fails both tests for a positive frame below.
    const int64 reached = transport != nullptr ? static_cast<int64>(transport->mRecordStartReachedFrame) + delay
                                               : static_cast<int64>(INT32_MIN);
    // A positive reached frame means this late reader has not seen the start reached at frame 0,
    // so the output is still true there even if the transport is no longer armed.
    const bool atStart = armed || reached > 0;
    engine::BoolEvent kept;
    std::memcpy(&kept, buffer->slot(0), sizeof(kept));
    if ((kept.mValue != 0) != atStart) {
        buffer->pushBoolEvent(0, atStart);
    }
    // With the start reached at frame 100, a delay of 28 and a block of 512, the change lands at
    // frame 128, event time 32768. Event times count 256 units per frame.
    if (reached > 0 && reached < frames) {
        buffer->pushBoolEvent(static_cast<int32>(reached) * 256, armed);
    }
}

} // namespace

// The walk begins at the node itself and ends at the first document above it. A document without a
// transport node gives null; the search does not go on to an outer document.
const vnl::core::TransportBlockState* documentTransportOf(const vnl::core::EngineObjectNode* node) noexcept {
    for (const vnl::core::EngineObjectNode* at = node; at != nullptr; at = at->getParent()) {
        if (const auto* document = dynamic_cast<const vnl::core::VantelDocumentNode*>(at)) {
            const vnl::core::TransportNode* transport = document->transportNode();
            return transport != nullptr ? &transport->blockState() : nullptr;
        }
    }
    return nullptr;
}

TransportComponentNode::TransportComponentNode(vnl::core::Component* component, bool doublePrecision)
    : ComponentNode(component), mPlayingOut(engine::kBoolParameterCode, kEventRoom),
      mArmedOut(engine::kBoolParameterCode, kEventRoom), mRealTimeOut(engine::kBoolParameterCode, kEventRoom),
      mIncrementOut(1, kFrames), mTempoOut(1, kFrames), mTicksOut(engine::kFloatEventCode, kEventRoom),
      mDoublePrecision(doublePrecision) {
    // Both sets are filled here because switchable() dereferences the chosen pointer without a
    // null check.
    for (int32 i = 0; i < 5; ++i) {
        mFloatOutputs[i] = std::make_unique<engine::AudioOutport>(1, kFrames);
        mDoubleOutputs[i] = std::make_unique<engine::Audio64Outport>(1, kFrames);
    }
}

TransportComponentNode::~TransportComponentNode() = default;

// The slot must be 0 to 4. The caller gets the common outport type, so the sample width has to be
// taken from mDoublePrecision, as writeSample does.
engine::AudioOutport& TransportComponentNode::switchable(int32 slot) const noexcept {
    return mDoublePrecision ? *mDoubleOutputs[slot] : *mFloatOutputs[slot];
}

engine::Outport* TransportComponentNode::getOutport(uint32 index) {
    switch (index) {
    case kPlaying:
        return &mPlayingOut;
    case kBeatIncrement:
        return &mIncrementOut;
    case kTempo:
        return &mTempoOut;
    case kGridTicks:
        return &mTicksOut;
    case kArmed:
        return &mArmedOut;
    case kRealTime:
        return &mRealTimeOut;
    // The address returned for these outputs depends on the current precision, so a pointer
    // fetched before a switch refers to the outport that is no longer written.
    default: {
        const int32 slot = slotOf(index);
        return slot >= 0 ? &switchable(slot) : nullptr;
    }
    }
}

int32 TransportComponentNode::outportLayoutCode(int32 index) {
    if (index < 0 || index > 10) {
        return 29;
    }
    switch (static_cast<uint32>(index)) {
    case kPlaying:
    case kArmed:
    case kRealTime:
        return engine::kBoolParameterCode;
    case kGridTicks:
        return engine::kFloatEventCode;
    case kBeatIncrement:
    case kTempo:
        return 0;
    // Only the five switchable outputs get here, and their code follows the precision in force at
    // the time of the call.
    default:
        return mDoublePrecision ? 4 : 0;
    }
}

// The delay is 0 until this runs. Later changes arrive through setArguments, while the precision
// is already given to the constructor.
void TransportComponentNode::initialize() {
    ComponentNode::initialize();
    if (auto* component = dynamic_cast<TransportComponent*>(getComponent())) {
        mDelay = component->getAbsoluteDelay();
    }
}

void TransportComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    // Both keys below read argument 0, so a null or empty list goes to the base class before any
    // value is read.
    if (arguments == nullptr || arguments->count() == 0) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    if (key == kAbsoluteDelayKey) {
        mDelay = arguments->intAt(0);
    } else if (key == kDoublePrecisionKey) {
        const bool precision = arguments->boolAt(0);
        // Posting the precision already in use must not cause a refresh; only a real change
        // replaces the published outports.
        if (precision != mDoublePrecision) {
            mDoublePrecision = precision;
            refresh();
        }
    } else {
        ComponentNode::setArguments(key, arguments);
    }
}

engine::ProcessCallback TransportComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&TransportComponentNode::process>(this);
}

void TransportComponentNode::writeSample(int32 slot, int32 frame, double value) noexcept {
    // Values are computed in double for both precisions and narrowed only here, so the 32-bit
    // outputs lose precision at the last step.
    engine::AudioBuffer& buffer = *switchable(slot).buffer();
    if (mDoublePrecision) {
        buffer.samples64()[frame] = value;
    } else {
        buffer.samples()[frame] = static_cast<float>(value);
    }
}

void TransportComponentNode::process(engine::ProcessContext& context) noexcept {
    // The outports hold kFrames samples, so a longer block is cut to 1024 frames to keep the
    // writes in bounds.
    const int32 frames = std::min(context.mFrames, kFrames);
    const int32 delay = mDelay;

    // 1. Real time.
    mRealTimeOut.keepLastEvent();
    mRealTimeOut.buffer()->pushBoolEvent(0, context.mRealTime);

    // 2. Playing at the first frame; 3. armed position.
    carryBool(mPlayingOut, (transportFlagsAt(context, 0, delay) & kTransportPlaying) != 0);
    // The lookup walks the parents in each block, so a node moved to another document reads the
    // new transport without being told.
    armedPosition(mArmedOut, mTestTransport != nullptr ? mTestTransport : documentTransportOf(this), delay, frames);

    // 4. A start, else a stop, inside the block.
    const int32 start = findTransportFrame(context, delay, kTransportStarted);
    const int32 stop = findTransportFrame(context, delay, kTransportStopped);
    // A start found in the block takes precedence and the stop is then not published. A start at
    // frame 10 is pushed at event time 2560.
    if (start >= 0) {
        mPlayingOut.buffer()->pushBoolEvent(start * 256, true);
    } else if (stop >= 0) {
        mPlayingOut.buffer()->pushBoolEvent(stop * 256, false);
    }

    // 6. The per-frame signals.
    const double tempo = context.mTempo != nullptr ? *context.mTempo : 0.0;
    // At 120 beats per minute a beat lasts 0.5 seconds. A missing or zero tempo gives 0, so the
    // seconds output is 0 instead of the result of a division by zero.
    const double secondsPerBeat = tempo > 0.0 ? 60.0 / tempo : 0.0;
    const engine::GridCode code = context.gridCodeFor(0).mCode;
    int32 groups = 0;
    for (int32 g = 0; g < 4; ++g) {
        groups += code.group(g);
    }
    // Shifting by 34 makes each group unit worth four beats in 32.32 before the exponent divides
    // it. Groups summing to 7 with exponent 3 give 7 * 4 / 8 = 3.5 beats.
    const double barLength = static_cast<double>(static_cast<int64>(groups) << 34 >> code.denominatorExponent()) /
                             kFixedOne;
    const double stoppedIncrement = static_cast<double>(context.mBeatsPerFrame) / kFixedOne;
    // The loop below writes a value for each frame, so the buffers must not stay marked as
    // constant.
    for (int32 slot = 0; slot < 5; ++slot) {
        switchable(slot).buffer()->setConstant(false);
    }
    mIncrementOut.buffer()->setConstant(false);
    mTempoOut.buffer()->setConstant(false);
    float* increments = mIncrementOut.buffer()->samples();
    float* tempos = mTempoOut.buffer()->samples();

    // 5. Grid ticks (not delayed): a tick at every whole beat crossed while playing.
    mTicksOut.clear();
    for (int32 i = 0; i < frames; ++i) {
        const bool playing = (transportFlagsAt(context, i, delay) & kTransportPlaying) != 0;
        // Frame i's position, `delay` frames back: inside the block read there, before it taken back at the
        // increment of the block's first frame.
        const int32 source = i - delay;
        int64 position;
        if (source >= 0 && source < context.mFrames) {
            position = context.positionAtFrame(source);
        } else if (source < 0) {
            position = context.positionAtFrame(0) - static_cast<int64>(-static_cast<int64>(source)) *
                                                        (playing ? context.beatsPerFrameAt(0) : 0);
        } else {
            position = context.positionAtFrame(context.mFrames - 1);
        }
        const double beats = static_cast<double>(position) / kFixedOne;
        writeSample(0, i, beats);
        // Using floor keeps the fraction in 0 to 1 for positions before beat zero too.
        const double fraction = beats - std::floor(beats);
        // The displacement runs from 0 to 2^29 in 32.32 units, an eighth of a beat, times the
        // groove amount. With rate 1 and amount 1, position 2.5 has a cosine of -1 and becomes
        // 2.375.
        const double groove =
            (268435456.0 - std::cos(fraction * context.mGrooveRate * 2.0 * std::numbers::pi) * 268435456.0) *
            context.mGrooveAmount;
        writeSample(2, i, (static_cast<double>(position) - std::trunc(groove)) / kFixedOne);
        // The source frame is clamped into the block because it can be negative or past the end.
        // While stopped, the context's current increment is published instead of 0.
        const double increment =
            playing ? static_cast<double>(context.beatsPerFrameAt(std::clamp(source, 0, context.mFrames - 1))) / kFixedOne
                    : stoppedIncrement;
        increments[i] = static_cast<float>(increment);
        // The increment is added before the sample is written, so a frame's value includes its own
        // increment. The sum is a member and carries over to the next block.
        if (playing) {
            mContinuousBeats += increment;
        }
        writeSample(3, i, mContinuousBeats);
        writeSample(1, i, beats * secondsPerBeat);
        tempos[i] = static_cast<float>(tempo);
        writeSample(4, i, barLength);
        if (i > 0 && context.mAdvancing) {
            const int64 now = context.positionAtFrame(i);
            const int64 before = context.positionAtFrame(i - 1);
            // The shift yields the whole beat: moving from 3.999 to 4.001 pushes 4.0 at the later
            // frame. Requiring a forward move keeps a backward jump, such as a loop, from making a
            // tick.
            if ((now >> 32) != (before >> 32) && now > before) {
                mTicksOut.pushEvent(engine::FloatEvent{i * 256, static_cast<float>((now >> 32))});
            }
        }
    }
}

vnl::core::EngineObjectNode* TransportComponent::createNode() {
    return new TransportComponentNode(this, getUseDoublePrecisionBeattime());
}

// The base setter runs first, so a node initialised later reads the same value that is posted to
// an existing one.
void TransportComponent::setAbsoluteDelay(int32 value) {
    TransportComponentBase::setAbsoluteDelay(value);
    sendArgumentsToNode(TransportComponentNode::kAbsoluteDelayKey, engine::Arguments::ofInt(value));
}

void TransportComponent::setUseDoublePrecisionBeattime(bool value) {
    TransportComponentBase::setUseDoublePrecisionBeattime(value);
    sendArgumentsToNode(TransportComponentNode::kDoublePrecisionKey, engine::Arguments::ofBool(value));
}

} // namespace vnl::common_atoms
