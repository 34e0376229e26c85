/*
 * Links a mapping to one MIDI input and lets that input's messages through to handleEvent.
 * registerWithInput and unregisterFromInput form a pair around one counted reference, while mInput
 * and mIdentified remember which list entry has to be removed.
 */
#include "engine/slave/model/hardware/DirectMidiInputMapping.h"

#include "engine/slave/model/hardware/HardwareControl.h"

namespace vnl::engine_configuration {

DirectMidiInputMapping::~DirectMidiInputMapping() {
    // Only reachable once the input let go of its reference; a mapping never outlives its list entry.
    if (mInput != nullptr)
        mInput->removeProcessor(this, mIdentified);
}

bool DirectMidiInputMapping::process(const engine::MidiEvent& event, bool usedAsNoteInput,
                                     base::core::int64 timeNanos) noexcept {
    if (usedAsNoteInput && !getShouldApplyEvenIfUsedAsNoteInput())
        return false;
    return handleEvent(event, usedAsNoteInput, timeNanos);
}

void DirectMidiInputMapping::registerWithInput(base::core::int32 inputIndex) {
    if (mHeldForInput)
        return;
    // The reference is taken even when the input is missing or closed, so a later
    // registerWithInput does nothing until unregisterFromInput has run.
    incrementRefCount();
    mHeldForInput = true;
    engine::MidiSystem::MidiInput* input = engine::MidiSystem::midiInput(inputIndex);
    if (input == nullptr || !input->isOpen())
        return;
    // The choice of list is stored because the mapped control may change before the removal, which
    // must name the same list.
    mIdentified = mappedControlKind() != 0;
    mInput = input;
    input->addProcessor(this, mIdentified);
}

void DirectMidiInputMapping::unregisterFromInput() {
    if (mInput != nullptr) {
        mInput->removeProcessor(this, mIdentified);
        mInput = nullptr;
    }
    if (mHeldForInput) {
        // Cleared before the reference goes, since dropping the last one may destroy this object;
        // no member is touched after that.
        mHeldForInput = false;
        decrementRefCount();
    }
}

void DirectMidiInputMapping::postToControl(HardwareControllerEventKind kind, base::core::int64 timeNanos,
                                           double value) const noexcept {
    if (const HardwareControl* control = getHardwareControl())
        control->postEvent(kind, timeNanos, value, true);
}

base::core::uint8 DirectMidiInputMapping::mappedControlKind() const noexcept {
    const HardwareControl* control = getHardwareControl();
    return control == nullptr ? 0 : controlKind(static_cast<base::core::uint64>(control->getControlId()));
}

} // namespace vnl::engine_configuration
