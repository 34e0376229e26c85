// Event atoms: the processor each names and the pulse oscillator's missing processor.

#include "base/core/Assert.h"
#include "engine/core/processor/BandlimitedImpulseProcessor.h"
#include "engine/core/processor/EventSwitchProcessor.h"
#include "engine/core/processor/TimerProcessor.h"
#include "engine/slave/model/notes/EventAtoms.h"
#include "engine/slave/model/sequencer/EventAtoms.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace vnl::core::test {
namespace {

// Checks which processor creator each event atom hands out, by comparing the creator's type name
// with the `typeid` name of the expected processor. The pulse oscillator is checked apart, once
// with assertions throwing and once with them off, so that test changes global assertion state and
// must put it back.
TEST(SequencerEventAtoms, EachAtomNamesTheSharedCreatorOfItsProcessor) {
    common_atoms::EventSwitchAtom eventSwitch;
    common_atoms::ImpulseAtom impulse;
    common_atoms::TimerAtom timer;
    const engine::ProcessorCreatorSingletonBase* creator = eventSwitch.getProcessorCreator();
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(creator, nullptr);
    EXPECT_STREQ(creator->typeName(), typeid(engine::EventSwitchProcessor).name());
    EXPECT_EQ(creator, common_atoms::EventSwitchAtom().getProcessorCreator()) << "one creator for every atom";
    EXPECT_STREQ(impulse.getProcessorCreator()->typeName(), typeid(engine::BandlimitedImpulseProcessor).name());
    EXPECT_STREQ(timer.getProcessorCreator()->typeName(), typeid(engine::TimerProcessor).name());
}

TEST(SequencerEventAtoms, ThePulseOscillatorReportsThatItHasNoProcessor) {
    common_atoms::PulseOscillatorAtom pulse;
    base::core::pushAssertMode(1); // failed assertions throw
    try {
        pulse.getProcessorCreator();
        // Reached only if the call returned without throwing; being non-fatal, it still lets the
        // mode be popped below.
        ADD_FAILURE() << "no assertion reported";
    } catch (const base::core::AssertionFailedException& e) {
        const std::string text = e.getMessage().toStdString();
        EXPECT_NE(text.find("Not implemented"), std::string::npos) << text;
        EXPECT_NE(text.find("PulseOscillatorAtom"), std::string::npos) << text;
    }
    base::core::popAssertMode();
    // With assertions off, the same call gets past the check and its null result can be seen.
    base::core::gAssertionsEnabled = false;
    EXPECT_EQ(pulse.getProcessorCreator(), nullptr);
    // Sets true rather than a saved value, so the test relies on assertions being enabled on
    // entry.
    base::core::gAssertionsEnabled = true;
}

} // namespace
} // namespace vnl::core::test
