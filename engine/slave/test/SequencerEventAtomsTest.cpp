// Event atoms: the processor each names, the pulse oscillator's missing processor, and the arpeggiator's step
// rules (entry orders, the humanize draw) with a generator of its own.

#include "base/core/Assert.h"
#include "engine/core/processor/BandlimitedImpulseProcessor.h"
#include "engine/core/processor/EventSwitchProcessor.h"
#include "engine/core/processor/TimerProcessor.h"
#include "engine/slave/model/sequencer/EventAtoms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

namespace vnl::core::test {
namespace {

TEST(SequencerEventAtoms, EachAtomNamesTheSharedCreatorOfItsProcessor) {
    common_atoms::EventSwitchAtom eventSwitch;
    common_atoms::ImpulseAtom impulse;
    common_atoms::TimerAtom timer;
    const engine::ProcessorCreatorSingletonBase* creator = eventSwitch.getProcessorCreator();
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
        ADD_FAILURE() << "no assertion reported";
    } catch (const base::core::AssertionFailedException& e) {
        const std::string text = e.getMessage().toStdString();
        EXPECT_NE(text.find("Not implemented"), std::string::npos) << text;
        EXPECT_NE(text.find("PulseOscillatorAtom"), std::string::npos) << text;
    }
    base::core::popAssertMode();
    base::core::gAssertionsEnabled = false;
    EXPECT_EQ(pulse.getProcessorCreator(), nullptr);
    base::core::gAssertionsEnabled = true;
}

std::vector<int32> entries(int32 mode, int32 n, int32 count) {
    ArpeggiatorRandom random(7);
    std::vector<int32> out;
    for (int32 c = 0; c < count; ++c)
        out.push_back(arpeggiatorEntryIndex(mode, c, n, random));
    return out;
}

TEST(SequencerEventAtoms, EntryOrdersFollowTheirPatterns) {
    struct Case {
        int32 mode, n;
        std::vector<int32> expected;
    };
    const Case cases[] = {
        {0, 3, {0, 0, 0}},                   // all
        {1, 3, {0, 1, 2}},                   // up
        {2, 3, {2, 1, 0}},                   // down
        {3, 3, {0, 1, 2, 1}},                // up_down
        {4, 3, {0, 1, 2, 2, 1, 0}},          // up_then_down
        {5, 3, {2, 1, 0, 1}},                // down_up
        {6, 3, {2, 1, 0, 0, 1, 2}},          // down_then_up
        {9, 4, {0, 3, 1, 2}},                // converge_up
        {10, 4, {3, 0, 2, 1}},               // converge_down
        {11, 4, {1, 2, 0, 3}},               // diverge_up
        {11, 5, {2, 3, 1, 4, 0}},            // diverge_up over five
        {13, 4, {0, 1, 0, 2, 0, 3}},         // thumb_up
        {14, 4, {3, 2, 3, 1, 3, 0}},         // thumb_down
        {15, 4, {0, 3, 1, 3, 2, 3}},         // pinky_up
        {16, 4, {3, 0, 2, 0, 1, 0}},         // pinky_down
        {17, 4, {-1, -1}},                   // no such mode
        {3, 3, {0, 1, 2, 1, 0, -1}},         // a counter the base should have wrapped reads nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(entries(c.mode, c.n, static_cast<int32>(c.expected.size())), c.expected) << "mode " << c.mode;
    ArpeggiatorRandom random(1);
    EXPECT_EQ(arpeggiatorEntryIndex(1, 0, 0, random), -1) << "no entries";
}

TEST(SequencerEventAtoms, EachArpeggiatorDrawsFromItsOwnGenerator) {
    // Two arpeggiators built alike draw alike, however much a third draws or the process's rand is used between.
    ArpeggiatorRandom first(42), second(42), busy(42);
    std::vector<int32> a, b;
    for (int32 i = 0; i < 64; ++i) {
        a.push_back(arpeggiatorEntryIndex(7, i, 8, first));
        for (int32 k = 0; k < 3; ++k)
            busy.humanize(1.0);
        std::srand(static_cast<unsigned>(i));
        (void)std::rand();
        b.push_back(arpeggiatorEntryIndex(7, i, 8, second));
    }
    EXPECT_EQ(a, b);
    for (int32 index : a) {
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 8);
    }
}

TEST(SequencerEventAtoms, HumanizeDrawsStayWithinTheAmount) {
    ArpeggiatorRandom random(3);
    double largest = 0.0;
    for (int32 i = 0; i < 2000; ++i) {
        EXPECT_EQ(random.humanize(0.0), 0.0);
        EXPECT_EQ(random.humanize(-0.5), 0.0) << "a negative amount acts as none";
        const double half = random.humanize(0.5);
        EXPECT_LE(std::abs(half), 0.5);
        const double over = random.humanize(3.0);
        EXPECT_LE(std::abs(over), 1.0) << "an amount above 1 acts as 1";
        largest = std::max(largest, std::abs(over));
    }
    EXPECT_GT(largest, 0.3) << "a deviation of 0.14 reaches past two deviations in 2,000 draws";
}

} // namespace
} // namespace vnl::core::test
