/*
 * Checks how MIDI input messages become hardware controller events, from decoding single values up
 * to routing through an open input. Small builders assemble matchers and mappings by setting their
 * properties and expression bytes directly, and the first tests call decode or match on them
 * without any input. The fixture then opens a virtual input on the dummy MIDI API and ties a
 * mapping list to it by index. From there a test inserts a mapping, routes a packed message and
 * takes the events posted to the current configuration. Insertion depends on the input being open
 * at that moment.
 */
#include "engine/core/midiserver/MidiInputRouting.h"
#include "engine/core/midiserver/MidiPorts.h"
#include "engine/slave/model/hardware/DirectMidiAdjustmentMappings.h"
#include "engine/slave/model/hardware/DirectMidiEventMappings.h"
#include "engine/slave/model/hardware/DirectMidiInputMappings.h"
#include "engine/slave/model/hardware/DirectMidiRelativeAdjustmentMappings.h"
#include "engine/slave/model/hardware/HardwareControls.h"
#include "engine/slave/model/hardware/MidiEventValueMatchers.h"
#include "engine/slave/test/HardwareTestSupport.h"
#include "schema/vantel_engine_configuration/HardwareButtonBase.h"

#include <gtest/gtest.h>

namespace vnl::engine_configuration::test {
namespace {

using base::core::int32;
using base::core::int64;
using base::core::SmartPtr;
using base::core::uint64;
using engine::MidiEvent;

constexpr int32 kControlChange = 0xB0;

// Packs a message with the status in the low byte, the controller in the next and the value in the
// third: controller 7 with value 0x7F gives 0x7F07B0. Neither argument is masked, so both must
// stay within 0 to 127.
int32 controlChange(int32 controller, int32 value) {
    return kControlChange | controller << 8 | value << 16;
}

// Matches control changes of one controller and yields their second data byte, cut to the given
// number of bits. Both expressions and the bit count are in place before completeRead is called.
SmartPtr<SingleMidiEventValueMatcher> singleMatcher(int32 controller, int32 bits) {
    SmartPtr<SingleMidiEventValueMatcher> matcher =
        make<SingleMidiEventValueMatcher>("single_midi_event_value_matcher");
    matcher->getEventMatcherExpressionData() = statusAndData1(kControlChange, controller);
    matcher->getValueExpressionData() = expressionBytes({kData2});
    matcher->getClassDefinition()->getValueBitCountDefinition()->set(matcher.get(), bits);
    completeRead(matcher.get());
    return matcher;
}

template <typename T> SmartPtr<T> relativeMapping(const char* name, int32 stepsPerRotation) {
    SmartPtr<T> mapping = make<T>(name);
    mapping->getClassDefinition()->getNumStepsForOneRotationDefinition()->set(mapping.get(), stepsPerRotation);
    return mapping;
}

// One raw value and the whole steps expected from it; the test divides the steps by 24 to get the
// fraction of a rotation that decode returns.
struct DecodeCase {
    const char* mapping;
    uint64 value;
    double steps;
};

// The four encodings differ in where zero and the sign lie. Two's complement takes 128 off values
// above 64, so 65 is -63 while 64 stays +64. The offset form subtracts 64. The signed-bit form
// counts down from 64 for larger values, so 65 is -1, and the second signed-bit form has the
// opposite sign, so 65 is +1. The 64 rows pin the edge, which is +64, 0 or -64 depending on the
// encoding.
TEST(RelativeEncodingTest, SevenBitValuesDecodeToStepsOfARotation) {
    const DecodeCase cases[] = {
        {"direct_midi_relative_hardware_control_2s_complement_adjustment_mapping", 1, 1},
        {"direct_midi_relative_hardware_control_2s_complement_adjustment_mapping", 64, 64},
        {"direct_midi_relative_hardware_control_2s_complement_adjustment_mapping", 65, -63},
        {"direct_midi_relative_hardware_control_2s_complement_adjustment_mapping", 127, -1},
        {"direct_midi_relative_hardware_control_2s_complement_adjustment_mapping", 0, 0},
        {"direct_midi_relative_hardware_control_bin_offset_adjustment_mapping", 63, -1},
        {"direct_midi_relative_hardware_control_bin_offset_adjustment_mapping", 64, 0},
        {"direct_midi_relative_hardware_control_bin_offset_adjustment_mapping", 65, 1},
        {"direct_midi_relative_hardware_control_signed_bit_adjustment_mapping", 1, 1},
        {"direct_midi_relative_hardware_control_signed_bit_adjustment_mapping", 64, 64},
        {"direct_midi_relative_hardware_control_signed_bit_adjustment_mapping", 65, -1},
        {"direct_midi_relative_hardware_control_signed_bit2_adjustment_mapping", 65, 1},
        {"direct_midi_relative_hardware_control_signed_bit2_adjustment_mapping", 64, -64},
        {"direct_midi_relative_hardware_control_signed_bit2_adjustment_mapping", 1, -1},
        {"direct_midi_relative_hardware_control_signed_bit2_adjustment_mapping", 0, 0},
    };
    for (const DecodeCase& c : cases) {
        auto mapping = relativeMapping<DirectMidiRelativeHardwareControlAdjustmentMapping>(c.mapping, 24);
        ASSERT_NE(mapping.get(), nullptr);
        EXPECT_DOUBLE_EQ(mapping->decode(c.value, 127), c.steps / 24) << c.mapping << " " << c.value;
    }
}

// Zero steps per rotation would make the step fraction a division by zero; the result has to be
// exactly 0 instead of an infinity that could reach a control.
TEST(RelativeEncodingTest, ARotationOfNoStepsDecodesToNothing) {
    auto mapping = relativeMapping<DirectMidiRelativeHardwareControlAdjustmentMapping>(
        "direct_midi_relative_hardware_control_2s_complement_adjustment_mapping", 0);
    EXPECT_EQ(mapping->decode(1, 127), 0.0);
}

// A refused width must also leave the output value alone, which is why value starts at 0 and the
// refused rows expect 0.
TEST(SingleValueMatcherTest, KeepsTheLowBitsAndRefusesWidthsWithoutAMask) {
    struct Case {
        int32 bits;
        bool matches;
        uint64 value;
    };
    // 0x7F masked to 3 bits is 7; widths 0, 32 and negative ones would need a shift of 32 or more.
    const Case cases[] = {{7, true, 0x7F}, {3, true, 7},   {31, true, 0x7F}, {0, false, 0},
                          {32, false, 0},  {-1, false, 0}, {33, false, 0}};
    for (const Case& c : cases) {
        SmartPtr<SingleMidiEventValueMatcher> matcher = singleMatcher(7, c.bits);
        uint64 value = 0;
        int32 bits = 0;
        EXPECT_EQ(matcher->match(MidiEvent{0, controlChange(7, 0x7F)}, value, bits), c.matches) << c.bits;
        EXPECT_EQ(value, c.value) << c.bits;
        // Controller 8 is refused at every width, so an accepted width alone is not enough for a
        // match.
        EXPECT_FALSE(matcher->match(MidiEvent{0, controlChange(8, 0x7F)}, value, bits));
    }
}

// Only the event expression is unreadable here. The value expression and the width of 7 are the
// ones that work in the other tests, so the refusal must come from the event expression.
TEST(SingleValueMatcherTest, UnreadableExpressionsMatchNothing) {
    SmartPtr<SingleMidiEventValueMatcher> matcher =
        make<SingleMidiEventValueMatcher>("single_midi_event_value_matcher");
    matcher->getEventMatcherExpressionData() = expressionBytes({99});
    matcher->getValueExpressionData() = expressionBytes({kData2});
    matcher->getClassDefinition()->getValueBitCountDefinition()->set(matcher.get(), 7);
    completeRead(matcher.get());
    uint64 value = 0;
    int32 bits = 0;
    EXPECT_FALSE(matcher->match(MidiEvent{0, controlChange(7, 1)}, value, bits));
}

// Pairs controllers 1 and 33, seven bits each, into one 14-bit value. The part matchers are
// temporaries that end with their statement, so the sequenced matcher has to hold them itself
// after storeTarget.
SmartPtr<SequencedMidiEventValueMatcher> fourteenBitMatcher(bool mostSignificantFirst) {
    auto matcher = make<SequencedMidiEventValueMatcher>("sequenced_midi_event_value_matcher");
    storeTarget(matcher.get(), "first_value_matcher", singleMatcher(1, 7).get());
    storeTarget(matcher.get(), "second_value_matcher", singleMatcher(33, 7).get());
    matcher->getClassDefinition()->getAreMostSignificantBitInFirstEventDefinition()->set(matcher.get(),
                                                                                         mostSignificantFirst);
    return matcher;
}

// With the high part first, 0x40 and 0x01 join as 0x40 << 7 | 0x01 = 0x2001; with the low part
// first the same messages give 0x01 << 7 | 0x40 = 0xC0. The unrelated controller 2 in between must
// neither complete the pair nor end the wait for the second part.
TEST(SequencedValueMatcherTest, JoinsTwoSevenBitControllers) {
    for (bool mostSignificantFirst : {true, false}) {
        auto matcher = fourteenBitMatcher(mostSignificantFirst);
        uint64 value = 0;
        int32 bits = 0;
        EXPECT_FALSE(matcher->match(MidiEvent{0, controlChange(1, 0x40)}, value, bits));
        EXPECT_TRUE(matcher->waitingForSecond());
        EXPECT_FALSE(matcher->match(MidiEvent{0, controlChange(2, 0x11)}, value, bits)); // neither part
        ASSERT_TRUE(matcher->match(MidiEvent{0, controlChange(33, 0x01)}, value, bits));
        EXPECT_EQ(bits, 14);
        EXPECT_EQ(value, mostSignificantFirst ? 0x2001u : (0x01u << 7 | 0x40u));
        EXPECT_FALSE(matcher->waitingForSecond());
    }
}

// The expected 8192 is 0x40 << 7. Had the repeated message replaced the stored part, the result
// would be 0x10 << 7 = 2048.
TEST(SequencedValueMatcherTest, ARepeatedFirstPartKeepsTheFirstOccurrence) {
    auto matcher = fourteenBitMatcher(true);
    uint64 value = 0;
    int32 bits = 0;
    matcher->match(MidiEvent{0, controlChange(1, 0x40)}, value, bits);
    matcher->match(MidiEvent{0, controlChange(1, 0x10)}, value, bits); // the second matcher does not take it
    ASSERT_TRUE(matcher->match(MidiEvent{0, controlChange(33, 0)}, value, bits));
    EXPECT_EQ(value, 8192u);
}

/// Mappings of a virtual input of the device layer, posting into a current configuration.
class DirectMappingTest : public CurrentConfigurationTest {
protected:
    static constexpr int32 kInputIndex = 37;

    // The port name has to be known to the dummy API and the ports refreshed before an input is
    // created on it. The mapping list finds the input through the shared index, and the input is
    // opened here because mappings inserted later register only with an open one.
    void SetUp() override {
        CurrentConfigurationTest::SetUp();
        engine::MidiSystem::dummyMidiApi().addNames({base::core::String("mapped pad")}, {});
        engine::MidiSystem::PortList removed;
        engine::MidiSystem::PortList added;
        engine::MidiSystem::dummyMidiApi().refreshPorts(removed, added);
        mInput = engine::MidiSystem::createMidiInput(base::core::String("mapped pad"), kInputIndex);
        ASSERT_NE(mInput, nullptr);
        mInput->open();
        ASSERT_TRUE(mInput->isOpen());
        mMappings = make<DirectMidiInputMappings>("direct_midi_input_mappings");
        mMappings->getClassDefinition()->getMidiInputIdDefinition()->set(mMappings.get(), kInputIndex);
    }

    // Runs even when an assertion in SetUp has failed, so the input may still be null. The mapping
    // list is let go before the input closes.
    void TearDown() override {
        mMappings = nullptr;
        if (mInput != nullptr)
            mInput->close();
    }

    // Every control belongs to controller 5, the id the posted events are expected to carry.
    template <typename T> SmartPtr<T> control(const char* name, int64 controlId) {
        SmartPtr<T> made = make<T>(name);
        made->getClassDefinition()->getControlIdDefinition()->set(made.get(), controlId);
        made->setController(5);
        return made;
    }

    /// An absolute mapping of controller 7 to a fader (the mapping holds the fader).
    SmartPtr<DirectMidiAbsoluteHardwareControlAdjustmentMapping> volumeFaderMapping() {
        auto mapping = make<DirectMidiAbsoluteHardwareControlAdjustmentMapping>(
            "direct_midi_absolute_hardware_control_adjustment_mapping");
        storeTarget(mapping.get(), "hardware_control",
                    control<AbsoluteHardwareControl>("absolute_hardware_control", 4).get());
        storeTarget(mapping.get(), "midi_event_value_matcher", singleMatcher(7, 7).get());
        return mapping;
    }

    void route(int32 message, int64 time) { engine::MidiSystem::routeMidiInputMessage(*mInput, message, time); }

    engine::MidiSystem::MidiInput* mInput = nullptr;
    SmartPtr<DirectMidiInputMappings> mMappings;
};

TEST_F(DirectMappingTest, AFourteenBitFaderPostsItsPositionToBothRings) {
    auto fader = control<AbsoluteHardwareControl>("absolute_hardware_control", 3);
    auto mapping = make<DirectMidiAbsoluteHardwareControlAdjustmentMapping>(
        "direct_midi_absolute_hardware_control_adjustment_mapping");
    storeTarget(mapping.get(), "hardware_control", fader.get());
    storeTarget(mapping.get(), "midi_event_value_matcher", fourteenBitMatcher(true).get());
    mMappings->insertMapping(mapping.get(), 0);
    ASSERT_EQ(mapping->registeredInput(), mInput);

    // The first half alone posts nothing. The second completes 0x40 << 7 | 0 = 8192, which is
    // scaled by the largest 14-bit value, 16383, and the event carries the time of this second
    // message.
    route(controlChange(1, 0x40), 1000);
    EXPECT_TRUE(mConfiguration->take().empty());
    route(controlChange(33, 0x00), 2000);
    const std::vector<HardwareControllerEvent> events = mConfiguration->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mKind, static_cast<int32>(HardwareControllerEventKind::AbsoluteValue));
    EXPECT_EQ(events[0].mControllerId, 5);
    EXPECT_EQ(events[0].mControlId, 3u);
    EXPECT_EQ(events[0].mTimeNanos, 2000);
    EXPECT_DOUBLE_EQ(events[0].mValue, 8192.0 / 16383.0);
}

TEST_F(DirectMappingTest, AnEncoderStepsARelativeControlAndZeroPostsNothing) {
    auto encoder = control<RelativeHardwareControl>("relative_hardware_control", 1);
    auto mapping = relativeMapping<DirectMidiRelativeHardwareControl2sComplementAdjustmentMapping>(
        "direct_midi_relative_hardware_control_2s_complement_adjustment_mapping", 24);
    storeTarget(mapping.get(), "hardware_control", encoder.get());
    storeTarget(mapping.get(), "midi_event_value_matcher", singleMatcher(16, 7).get());
    mMappings->insertMapping(mapping.get(), 0);

    // 127 decodes to -1 step and 1 to +1 step. The 0 between them is a movement of no steps and
    // must not post an event, so three messages leave two events.
    route(controlChange(16, 127), 10);
    route(controlChange(16, 0), 20);
    route(controlChange(16, 1), 30);
    const std::vector<HardwareControllerEvent> events = mConfiguration->take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_DOUBLE_EQ(events[0].mValue, -1.0 / 24);
    EXPECT_DOUBLE_EQ(events[1].mValue, 1.0 / 24);
}

// Whether a mapping presses or releases comes from its own flag, not from the message: both
// messages are note ons, and the one for key 37 still posts a release. Appending at the current
// count keeps both mappings in the list.
TEST_F(DirectMappingTest, ButtonMappingsPressAndReleaseWithFullPressure) {
    auto button = control<HardwareButton>("hardware_button", 0);
    for (bool press : {true, false}) {
        auto mapping = make<DirectMidiButtonPressedOrReleasedMapping>("direct_midi_button_pressed_or_released_mapping");
        storeTarget(mapping.get(), "hardware_control", button.get());
        mapping->getExpressionData() = statusAndData1(0x90, press ? 36 : 37);
        mapping->getClassDefinition()->getIsPressDefinition()->set(mapping.get(), press);
        completeRead(mapping.get());
        mMappings->insertMapping(mapping.get(), mMappings->getMappingsCount());
    }
    route(0x7F2490, 1); // note on 36
    route(0x7F2590, 2); // note on 37
    const std::vector<HardwareControllerEvent> events = mConfiguration->take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].mKind, static_cast<int32>(HardwareControllerEventKind::Pressed));
    EXPECT_EQ(events[1].mKind, static_cast<int32>(HardwareControllerEventKind::Released));
    EXPECT_EQ(events[1].mValue, 1.0);
}

TEST_F(DirectMappingTest, NoteInputUseDecidesWhichMappingsApply) {
    // A note input on the same input takes every note on; mappings then see the notes as used.
    {
        // The note input is changed under the message lock, and the enclosing block gives the lock
        // back before any message is routed.
        std::lock_guard lock(engine::MidiSystem::midiMessageLock());
        mInput->addNoteInput(300);
        mInput->findNoteInput(300)->setMatchers({{0xF0, 0x90}});
    }
    struct Case {
        base::core::uint64 controlKind;
        bool applyEvenIfUsed;
        bool routedAsNote; ///< the message is a note the note input takes
        bool posts;
    };
    // For kind 0 the flag matters only when the note input has taken the message. For kind 2 the
    // last row posts nothing although the message was not taken, so there the flag decides
    // differently.
    const Case cases[] = {
        {0, false, true, false}, {0, true, true, true},    {0, false, false, true},
        {2, true, true, true},   {2, false, false, false},
    };
    for (const Case& c : cases) {
        // The kind sits in the top byte of the control id, above the number 9, so kind 2 gives
        // 0x0200000000000009.
        auto touch =
            control<AbsoluteHardwareControl>("absolute_hardware_control", static_cast<int64>(c.controlKind << 56 | 9));
        auto mapping = make<DirectMidiHardwareControlTouchOrReleaseMapping>(
            "direct_midi_hardware_control_touch_or_release_mapping");
        storeTarget(mapping.get(), "hardware_control", touch.get());
        // The expression tests only the first data byte against 60. Both messages below carry 0x3C
        // there, so both match, and they differ just in status: 0x90 is taken by the note input,
        // 0xB0 is not.
        mapping->getExpressionData() = expressionBytes({kEquals, kData1, kLiteral, 60});
        mapping->getClassDefinition()->getShouldApplyEvenIfUsedAsNoteInputDefinition()->set(mapping.get(),
                                                                                            c.applyEvenIfUsed);
        completeRead(mapping.get());
        mMappings->insertMapping(mapping.get(), 0);
        route(c.routedAsNote ? 0x403C90 : 0x403CB0, 5);
        EXPECT_EQ(mConfiguration->take().size(), c.posts ? 1u : 0u)
            << c.controlKind << " " << c.applyEvenIfUsed << " " << c.routedAsNote;
        // Takes the mapping out again so that the next row sees one mapping and its count stays 0
        // or 1.
        mMappings->removeMapping(mapping.get(), 0, true);
    }
    std::lock_guard lock(engine::MidiSystem::midiMessageLock());
    mInput->removeNoteInput(300);
}

// The mapping registers while the input is open, and the removal happens after it closed. A
// registration left behind would outlive the mapping, which is destroyed at the end of the inner
// block, and the reopened input would call a dead object.
TEST_F(DirectMappingTest, RemovingWhileTheInputIsClosedUnlinksTheMapping) {
    {
        auto mapping = volumeFaderMapping();
        mMappings->insertMapping(mapping.get(), 0);
        mInput->close();
        mMappings->removeMapping(mapping.get(), 0, true);
        EXPECT_EQ(mapping->registeredInput(), nullptr);
        EXPECT_EQ(mapping->getRefCount(), 1); // only this test's reference is left
    }
    // The mapping is gone: the reopened input must not call it.
    mInput->open();
    route(controlChange(7, 100), 1);
    EXPECT_TRUE(mConfiguration->take().empty());
}

// Even without registration the input holds a reference to the mapping, so removal has to drop two
// references, from 3 to 1, and not just the list's.
TEST_F(DirectMappingTest, AnInputThatIsNotOpenGetsNoMapping) {
    mInput->close();
    auto mapping = volumeFaderMapping();
    mMappings->insertMapping(mapping.get(), 0);
    EXPECT_EQ(mapping->registeredInput(), nullptr);
    EXPECT_EQ(mapping->getRefCount(), 3); // the list's, the input's and this test's
    mMappings->removeMapping(mapping.get(), 0, true);
    EXPECT_EQ(mapping->getRefCount(), 1);
}

} // namespace
} // namespace vnl::engine_configuration::test
