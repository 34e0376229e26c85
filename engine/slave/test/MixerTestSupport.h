#pragma once

// Mixer strips and sends built as the application builds them (value atoms with their value types, fixed members
// stored as the document reader stores them), a stereo source, a bool source, and one-block runs on a real-time
// thread with the allocation trap armed.

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/MixerModuleProcessor.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/mixer/MixerModule.h"
#include "engine/slave/model/mixer/MixerModuleNode.h"
#include "engine/slave/model/mixer/SendModule.h"
#include "engine/slave/model/mixer/SendModuleNode.h"
#include "engine/slave/model/mixer/TrackMixerModule.h"
#include "engine/slave/model/parameter/BooleanValueAtom.h"
#include "engine/slave/model/parameter/DecimalValueAtom.h"
#include "engine/slave/model/parameter/DecimalValueType.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/BooleanValueTypeBase.h"
#include "schema/vantel_core/MuteValueAtomBase.h"
#include "schema/vantel_core/PanValueAtomBase.h"
#include "schema/vantel_core/SendValueAtomBase.h"
#include "schema/vantel_core/VolumeValueAtomBase.h"

#include <utility>

namespace vnl::core::test {

inline constexpr double kMixRate = 48000.0;

/// A linear decimal type of [min, max] without smoothing, so a value takes effect at once.
inline SmartPtr<DecimalValueType> linearType(double min, double max) {
    ensureModules();
    auto type = make<DecimalValueType>();
    type->DecimalValueTypeBase::setMin(min);
    type->DecimalValueTypeBase::setMax(max);
    type->DecimalValueTypeBase::setParameterSmoothing(false);
    return type;
}

template <typename Atom> SmartPtr<Atom> decimalAtom(double min, double max, double value) {
    auto atom = make<Atom>();
    auto type = linearType(min, max);
    atom->getClassDefinition()->getValueTypeDefinition()->storeTarget(atom.get(), type.get());
    atom->DecimalValueAtomBase::setValue(value);
    return atom;
}

inline SmartPtr<MuteValueAtom> muteAtom(bool on) {
    auto atom = make<MuteValueAtom>();
    auto type = make<BooleanValueType>();
    atom->getClassDefinition()->getValueTypeDefinition()->storeTarget(atom.get(), type.get());
    atom->BooleanValueAtomBase::setValue(on);
    return atom;
}

/// A track's strip with volume (0..1), pan (-1..1) and mute.
inline SmartPtr<TrackMixerModule> makeStrip(double volume, double pan, bool mute) {
    ensureModules();
    auto strip = make<TrackMixerModule>();
    storeMember(strip->getVolumeRelationship(), decimalAtom<VolumeValueAtom>(0.0, 1.0, volume).get());
    storeMember(strip->getPanRelationship(), decimalAtom<PanValueAtom>(-1.0, 1.0, pan).get());
    storeMember(strip->getMuteRelationship(), muteAtom(mute).get());
    return strip;
}

/// A send of `amount` (0..1), tapping before or after the fader, active (as the reader leaves it).
inline SmartPtr<SendModule> makeSend(double amount, bool preFader) {
    ensureModules();
    auto send = make<SendModule>();
    send->setSendAmount(decimalAtom<SendValueAtom>(0.0, 1.0, amount).get());
    send->SendModuleBase::setPreFaderResult(preFader);
    send->SendModuleBase::setIsActive(true);
    return send;
}

/// Left and right gain of the strip's pan law at `pan`; a centred pan leaves the signal as it is.
inline std::pair<float, float> panGains(float pan) {
    if (pan == 0.0F)
        return {1.0F, 1.0F};
    return {engine::MixerModuleProcessor::panWeight(1.0F - pan), engine::MixerModuleProcessor::panWeight(1.0F + pan)};
}

/// A bool control whose value the test sets, carried over from before the block.
class BoolSource {
public:
    void hold(bool value) {
        mPort.clear();
        mPort.pushEvent(engine::BoolEvent{engine::kCarriedOverTime, value});
    }
    engine::DiscreteParameterOutport* port() { return &mPort; }

private:
    engine::DiscreteParameterOutport mPort{engine::kBoolParameterCode, 8};
};

/// The buffer a reader of `port` sees.
inline const engine::AudioBuffer& seen(engine::Outport* port) {
    return *static_cast<engine::AudioOutport*>(port)->chainEndAudioBuffer();
}

/// Sample (f, c) of a block or constant buffer.
inline float sampleOf(const engine::AudioBuffer& buffer, int32 f, int32 c) {
    return buffer.isConstant() ? buffer.samples()[c] : buffer.sample(f, c);
}

} // namespace vnl::core::test
