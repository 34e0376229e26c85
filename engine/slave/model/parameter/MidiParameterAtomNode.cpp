/*
 * Turns automation into MIDI messages. Lane values set the automation base and the combined
 * effective value; the block routine converts the base to a MIDI integer, compares it with the
 * last one and hands a changed value to the borrowed container. Changing the channel, kind or
 * controller wakes the node, which otherwise goes idle when a block brings no change. Kind decides
 * the numeric range, the scaling and the status byte, so these must stay in step.
 */
#include "engine/slave/model/parameter/MidiParameterAtomNode.h"

#include "engine/slave/model/parameter/MidiParameterAtom.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

MidiParameterAtomNode::MidiParameterAtomNode(MidiParameterAtom* atom)
    : TypedValueAtomNode<float>(atom, 0.0F, 0.0F, kStartValue), mChannel(atom->getMidiChannel()),
      mKind(atom->getMidiValueType() == nullptr ? 0 : atom->getMidiValueType()->getOrdinal()),
      mController(atom->getTypeParameter()) {
    // Both start at the marker value, which lies outside every automation range and so shows that
    // no lane value has arrived yet.
    mEffective = kStartValue;
    mAutomationBase = kStartValue;
    updateNeutralValue();
}

void MidiParameterAtomNode::updateNeutralValue() noexcept {
    // Depends on both kind and controller, so it must be recomputed whenever either one changes.
    // Controller 64 has a neutral value, controller 7 has none.
    mHasNeutralValue = mKind == kPitchBend || (mKind == kController && mController >= 64 && mController <= 67);
}

engine::Outport* MidiParameterAtomNode::getOutport(uint32) {
    return nullptr;
}

void MidiParameterAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    // The three settings share one layout.
    int32 setting = 0;
    if ((key == MidiParameterChannelMessage::kKey || key == MidiParameterKindMessage::kKey ||
         key == MidiParameterControllerMessage::kKey) &&
        MidiParameterChannelMessage::read(arguments, setting)) {
        (key == kChannelKey ? mChannel : key == kKindKey ? mKind : mController) = setting;
        // Needed for the kind and controller keys; for the channel key it recomputes the same
        // result.
        updateNeutralValue();
        // The routine goes idle while the value is steady, so a new setting has to wake it to be
        // taken into account.
        leaveIdle();
        return;
    }
    ValueAtomNode::setArguments(key, arguments);
}

AutomationLaneChain* MidiParameterAtomNode::createLaneChain() {
    auto* chain = new AutomationLaneChain(AutomationLaneChain::kMidiParameterLanes, 3, kFloatAutomationEventCode);
    // Without a neutral value the chain keeps its own default for the absolute lane.
    if (mHasNeutralValue) {
        chain->setNeutralValue(0.0);
    }
    return chain;
}

bool MidiParameterAtomNode::laneCombination(double& base, double& min, double& max, double& origin) const {
    base = mAutomationBase;
    min = lowerBound();
    max = 1.0;
    origin = 0.0;
    return true;
}

double MidiParameterAtomNode::normalize(float value) const {
    // Moves the bipolar bend range onto 0 to 1: -1 gives 0, 0 gives 0.5 and 1 gives 1.
    const double v = mKind == kPitchBend ? (static_cast<double>(value) + 1.0) * 0.5 : value;
    // The finite test comes first because std::clamp would pass a NaN through unchanged.
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

double MidiParameterAtomNode::normalizedValue() const {
    // Until an absolute lane value replaces the marker, the current value is used. The exact float
    // comparison works because the marker is assigned as is and never computed.
    return normalize(mAutomationBase == kStartValue ? mCurrent : mAutomationBase);
}

void MidiParameterAtomNode::setFromNormalized(double, EngineObjectNode*, int32) {
    ++mIgnoredControllerInput;
}

engine::ProcessCallback MidiParameterAtomNode::routine() {
    return engine::ProcessCallback::bind<&MidiParameterAtomNode::process>(this);
}

bool MidiParameterAtomNode::outputMustChange() const {
    // Compares against the base and not the effective value, since the base is what the MIDI
    // messages are made from.
    return mCachedPublished != mAutomationBase;
}

double MidiParameterAtomNode::lowerBound() const noexcept {
    return mKind == kPitchBend ? -1.0 : 0.0;
}

void MidiParameterAtomNode::takeLaneValues(const AutomationLaneChain& chain) {
    double absolute = 0.0;
    // Without an absolute value the previous base stays in force, so the parameter holds its last
    // position.
    if (chain.absoluteValue(absolute)) {
        mAutomationBase = static_cast<float>(absolute);
    }
    double base = 0.0;
    double min = 0.0;
    double max = 0.0;
    double origin = 0.0;
    // Must run after the base is updated, because laneCombination copies mAutomationBase into
    // `base`.
    laneCombination(base, min, max, origin);
    mEffective = static_cast<float>(chain.combine(base, min, max, origin));
}

int32 MidiParameterAtomNode::midiValueOf(float value) const noexcept {
    if (!std::isfinite(value)) {
        return 0;
    }
    // Limiting to -2 to 2 before scaling keeps the later casts within int32 even for huge inputs,
    // while still leaving room for the final clamps to act.
    const double v = std::clamp(static_cast<double>(value), -2.0, 2.0);
    switch (mKind) {
    case kPitchBend:
        // Bend is signed around 0: 0.5 gives 4096, and 1.0 gives 8192, which is clamped to 8191
        // because 14 bits hold one step fewer above the centre than below.
        return std::clamp(static_cast<int32>(std::trunc(v * 8192.0)), -8192, 8191);
    case kChannelPressure:
    case kController: {
        // Truncation means 0.5 gives 63, and 127 is reached only at 1.0 or above. Negative input
        // gives 0.
        const auto c = static_cast<int32>(std::trunc(v * 127.0));
        return c >= 0 ? std::min(c, 127) : 0;
    }
    default:
        return 0;
    }
}

void MidiParameterAtomNode::process(engine::ProcessContext&) noexcept {
    const int32 value = midiValueOf(mAutomationBase);
    const engine::EventBufferBase* events = blockEvents();
    // The buffer must be known to hold an event before its last slot is read. That last event
    // leaves the effective value as it stands at the block's end.
    if (events != nullptr && !events->isEmpty()) {
        mEffective = static_cast<const FloatAutomationEvent*>(events->lastSlot())->mValue;
    }
    // At most one message goes out per block, at time 0. With no lane chain, or with an unchanged
    // value, the node goes idle instead.
    if (value != mLastSent && mLaneChain != nullptr) {
        // The mask keeps the channel inside the low four bits so it cannot alter the message type
        // in the upper four; channel 17 would become 1.
        const auto status = static_cast<base::core::uint8>(mChannel & 15);
        if (mContainer != nullptr) {
            switch (mKind) {
            case kPitchBend: {
                // Shifts the signed bend to the unsigned 14-bit form, sent low seven bits first. A
                // value of 4096 becomes 12288, sent as 0 and 96; the centre, 0, becomes 8192, sent
                // as 0 and 64.
                const int32 bend = value + 8192;
                mContainer->sendMidiParameterMessage(0, static_cast<base::core::uint8>(0xE0 | status),
                                                     static_cast<base::core::uint8>(bend & 0x7F),
                                                     static_cast<base::core::uint8>((bend >> 7) & 0x7F));
                break;
            }
            case kChannelPressure:
                // Channel pressure has a single data byte, so the second one is passed as 0.
                mContainer->sendMidiParameterMessage(0, static_cast<base::core::uint8>(0xD0 | status),
                                                     static_cast<base::core::uint8>(value), 0);
                break;
            case kController:
                mContainer->sendMidiParameterMessage(0, static_cast<base::core::uint8>(0xB0 | status),
                                                     static_cast<base::core::uint8>(mController & 0x7F),
                                                     static_cast<base::core::uint8>(value));
                break;
            default:
                break;
            }
        }
        // Recorded even when there is no container or the kind is unknown, so the next block with
        // the same value goes idle.
        mLastSent = value;
    } else {
        goIdle();
    }
    // Runs on both paths, whether a message was sent or the node went idle.
    finishBlock();
}

} // namespace vnl::core
