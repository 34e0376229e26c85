/*
 * Sends hardware events to a controller's controls and checks what the application gets to hear,
 * using control subclasses that append one text line per call to a shared log. The fixture builds
 * a controller with two indexed controls and one manually mapped control and lists it in the
 * current configuration, where event dispatch looks it up by object id. Some tests pass events
 * straight to the dispatch; others fill or read the configuration's event queue and skip the
 * controls. The log is global, so it has to be emptied before each test.
 */
#include "engine/slave/model/hardware/HardwareController.h"
#include "engine/slave/model/hardware/HardwareControls.h"
#include "engine/slave/test/HardwareTestSupport.h"
#include "schema/vantel_engine_configuration/HardwareButtonBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vnl::engine_configuration::test {
namespace {

using base::core::int32;
using base::core::int64;
using base::core::SmartPtr;
using base::core::uint64;

/// What the application would be told, one line per call.
std::vector<std::string> gCalls;

// Logs the start of a touch and a press only. Other calls run the base class's code and leave no
// line in gCalls.
class RecordingButton : public HardwareButton {
public:
    void beginTouchFromEngine(int64 time) override { gCalls.push_back("begin " + std::to_string(time)); }
    void pressedFromEngine(double pressure, int64 time) override {
        gCalls.push_back("pressed " + std::to_string(pressure) + " " + std::to_string(time));
    }
};

class RecordingAbsolute : public AbsoluteHardwareControl {
public:
    void endTouchFromEngine(int64 time) override { gCalls.push_back("end " + std::to_string(time)); }
};

// Relationships are bound before the control id is written through the class definition, so the
// control already has its id when it enters a list.
template <typename T> SmartPtr<T> bound(int64 controlId) {
    SmartPtr<T> control(new T());
    control->bindRelationships();
    control->getClassDefinition()->getControlIdDefinition()->set(control.get(), controlId);
    return control;
}

/// A controller (object id 7) with a button at index 0, an absolute control at index 1 and a manually mapped
/// absolute control, listed in the current configuration.
class HardwareControllerTest : public CurrentConfigurationTest {
protected:
    // The base SetUp comes first because the last step appends to mConfiguration.
    void SetUp() override {
        CurrentConfigurationTest::SetUp();
        gCalls.clear();
        mButton = bound<RecordingButton>(0);
        mFader = bound<RecordingAbsolute>(1);
        mManual = bound<RecordingAbsolute>(static_cast<int64>(kManualId));
        mController = make<HardwareController>("hardware_controller");
        mController->setObjectId(7);
        appendItem(mController.get(), "hardware_controls", mButton.get());
        appendItem(mController.get(), "hardware_controls", mFader.get());
        appendItem(mController.get(), "manually_mapped_hardware_controls", mManual.get());
        // The lists are filled before the read is completed, so that completing it finds all three
        // controls and can give them the controller's id.
        completeRead(mController.get());
        appendItem(mConfiguration.get(), "hardware_controllers", mController.get());
    }

    // The time is fixed at 42, which is why expected log lines end in 42. Controller 7 is the
    // fixture's own; another number addresses a controller that is not listed.
    void dispatch(HardwareControllerEventKind kind, uint64 controlId, double value, int32 controller = 7) {
        HardwareControllerEvent event;
        event.mKind = static_cast<int32>(kind);
        event.mControllerId = controller;
        event.mControlId = controlId;
        event.mTimeNanos = 42;
        event.mValue = value;
        HardwareController::dispatchEvent(event, *mConfiguration);
    }

    // The shift binds tighter than the |, so this is 3 in the top byte and 77 in the low bits:
    // 0x030000000000004D.
    static constexpr uint64 kManualId = uint64{3} << 56 | 77;
    SmartPtr<RecordingButton> mButton;
    SmartPtr<RecordingAbsolute> mFader;
    SmartPtr<RecordingAbsolute> mManual;
    SmartPtr<HardwareController> mController;
};

TEST_F(HardwareControllerTest, ReadingGivesEveryControlTheControllersId) {
    EXPECT_EQ(mButton->getControllerId(), 7);
    EXPECT_EQ(mFader->getControllerId(), 7);
    EXPECT_EQ(mManual->getControllerId(), 7);
    SmartPtr<RecordingAbsolute> later = bound<RecordingAbsolute>(static_cast<int64>(uint64{1} << 56 | 5));
    // This control arrives after the read, so insertion itself must hand on the id 7.
    mController->insertManuallyMappedHardwareControl(later.get(), 0);
    EXPECT_EQ(later->getControllerId(), 7);
    EXPECT_EQ(mController->findControl(uint64{1} << 56 | 5), later.get());
}

TEST_F(HardwareControllerTest, FindsIndexedAndManuallyMappedControls) {
    EXPECT_EQ(mController->findControl(0), mButton.get());
    EXPECT_EQ(mController->findControl(1), mFader.get());
    // Two controls are listed, so index 2 is the first one past the end.
    EXPECT_EQ(mController->findControl(2), nullptr);
    EXPECT_EQ(mController->findControl(0xFFFFFFFFu), nullptr); // the index is unsigned, never negative
    EXPECT_EQ(mController->findControl(kManualId), mManual.get());
    // The top byte matches the manual control but 78 is not 77: the whole id has to agree.
    EXPECT_EQ(mController->findControl(uint64{3} << 56 | 78), nullptr);
}

TEST_F(HardwareControllerTest, EventsReachTheApplicationCallsOfTheirControl) {
    dispatch(HardwareControllerEventKind::BeginTouch, 0, 0);
    dispatch(HardwareControllerEventKind::Pressed, 0, 0.5);
    dispatch(HardwareControllerEventKind::EndTouch, kManualId, 0);
    // std::to_string writes six decimals, so a pressure of 0.5 appears as 0.500000.
    const std::vector<std::string> expected{"begin 42", "pressed 0.500000 42", "end 42"};
    EXPECT_EQ(gCalls, expected);
}

TEST_F(HardwareControllerTest, UnfitUnknownAndMisaddressedEventsAreDropped) {
    dispatch(HardwareControllerEventKind::Pressed, 1, 1.0);       // the fader is no button
    dispatch(HardwareControllerEventKind::AbsoluteValue, 0, 0.3); // the button has no value
    dispatch(HardwareControllerEventKind::BeginTouch, 5, 0);      // no control 5
    dispatch(HardwareControllerEventKind::BeginTouch, 0, 0, 8);   // no controller 8
    HardwareControllerEvent unknown;
    unknown.mKind = 9;
    unknown.mControllerId = 7;
    HardwareController::dispatchEvent(unknown, *mConfiguration); // dropped, the process goes on
    EXPECT_TRUE(gCalls.empty());
    // The press sent to the fader carried 1.0; the value still being 0.0 shows it was not taken as
    // a position.
    EXPECT_EQ(mFader->getValue(), 0.0);
}

TEST_F(HardwareControllerTest, AFullRingKeepsItsUnreadEventsAndDropsTheNewest) {
    constexpr int32 kCapacity = EngineConfiguration::kHardwareEventCapacity;
    // Only the difference to this count is checked, so drops counted earlier do not matter.
    const uint64 before = mConfiguration->droppedHardwareEvents();
    HardwareControllerEvent event;
    event.mKind = static_cast<int32>(HardwareControllerEventKind::Pressed);
    event.mControllerId = 7;
    event.mControlId = 0;
    event.mValue = 1.0;
    for (int32 i = 0; i < kCapacity + 9; ++i) {
        event.mTimeNanos = i;
        mConfiguration->queueHardwareEvent(toRingRecord(event), true);
    }
    // One slot stays free, so capacity - 1 events wait; the ten after them are dropped and counted.
    EXPECT_EQ(mConfiguration->droppedHardwareEvents() - before, 10u);
    const std::vector<HardwareControllerEvent> taken = mConfiguration->take();
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(kCapacity - 1));
    EXPECT_EQ(taken.front().mTimeNanos, 0);
    // The times are the loop index. With a capacity of 16, for example, 25 events are queued,
    // those timed 0 to 14 are kept, and the last kept one is 16 - 2.
    EXPECT_EQ(taken.back().mTimeNanos, kCapacity - 2);
}

TEST_F(HardwareControllerTest, AValueFromTheHardwareIsStoredWithoutASecondEvent) {
    dispatch(HardwareControllerEventKind::AbsoluteValue, 1, 0.25);
    EXPECT_EQ(mFader->getValue(), 0.25);
    // If storing the value queued an event in turn, the hardware's own movement would come back as
    // a change.
    EXPECT_TRUE(mConfiguration->take().empty());
}

TEST_F(HardwareControllerTest, TheApplicationsChangesGoToTheProjectOnly) {
    mFader->setValue(0.75);
    mButton->beginTouchFromApplication();
    EXPECT_EQ(mFader->getValue(), 0.75);
    EXPECT_TRUE(mConfiguration->take().empty()); // the application ring stays empty
}

TEST_F(HardwareControllerTest, AdjustmentsWithoutAClientAreDropped) {
    SmartPtr<RelativeHardwareControl> encoder = bound<RelativeHardwareControl>(2);
    // The encoder is in no controller's list; the configuration reaches it through the argument
    // alone.
    encoder->queueAdjustment(0.5, *mConfiguration); // no client: no buffer, nothing happens
    EXPECT_EQ(mConfiguration->getRequestBuffer(), nullptr);
}

} // namespace
} // namespace vnl::engine_configuration::test
