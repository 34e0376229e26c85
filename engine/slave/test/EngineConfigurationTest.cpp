/*
 * Checks two queues that hold hardware input back until the engine takes it: a buffer that merges
 * relative control movements until it is flushed, and a ring of hardware events handed on in
 * limited batches. Both are observed through a subclass that overrides the protected hook they
 * call for each item and records it, so the tests need neither devices nor a running engine. The
 * recorded order matters as much as the values.
 */
#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/EngineConfigurationRequestBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace vnl::engine_configuration {
namespace {

/// Records what a flush would send.
class RecordingBuffer : public EngineConfigurationRequestBuffer {
public:
    RecordingBuffer() : EngineConfigurationRequestBuffer(nullptr) {}
    std::vector<std::pair<RelativeHardwareControl*, double>> sent;

protected:
    void send(const Entry& entry) override { sent.emplace_back(entry.control, entry.amount); }
};

// Makes up distinct control identities from addresses in a static array, so equal `n` gives equal
// pointers across calls. They are compared, not dereferenced, and `n` must be 0 to 3.
RelativeHardwareControl* control(int n) {
    static char controls[4];
    return reinterpret_cast<RelativeHardwareControl*>(&controls[n]);
}

TEST(RelativeControlBufferTest, SumsOneDirectionAndKeepsTheOrder) {
    base::core::SmartPtr<RecordingBuffer> buffer = new RecordingBuffer();
    buffer->add(control(0), 1);
    buffer->add(control(0), 2);
    buffer->add(control(0), -1);
    buffer->add(control(0), 0);
    // Neither 0 nor NaN may leave a trace: a NaN reaching a sum would make it NaN and fail the
    // comparison with 3 and -1.
    buffer->add(control(0), std::nan(""));
    ASSERT_EQ(buffer->entries().size(), 2u);
    buffer->flush();
    const std::vector<std::pair<RelativeHardwareControl*, double>> expected{{control(0), 3}, {control(0), -1}};
    EXPECT_EQ(buffer->sent, expected);
    EXPECT_TRUE(buffer->entries().empty());
    buffer->flush();
    EXPECT_EQ(buffer->sent.size(), 2u);
}

TEST(RelativeControlBufferTest, ControlsAddToTheirOwnLatestEntry) {
    base::core::SmartPtr<RecordingBuffer> buffer = new RecordingBuffer();
    buffer->add(control(0), 1);
    buffer->add(control(1), -2);
    buffer->add(control(0), 4);  // joins control 0's entry across control 1's
    buffer->add(control(1), -1); // both not above 0
    // Control 1's latest entry stands at -3, so this upward step opens a third entry instead of
    // reducing it to -2.5.
    buffer->add(control(1), 0.5);
    buffer->flush();
    const std::vector<std::pair<RelativeHardwareControl*, double>> expected{
        {control(0), 5}, {control(1), -3}, {control(1), 0.5}};
    EXPECT_EQ(buffer->sent, expected);
}

/// Counts the events a tick hands on, with their first byte.
class CountingConfiguration : public EngineConfiguration {
public:
    std::vector<int> dispatched;

protected:
    void dispatchHardwareEvent(const HardwareEvent& event) override { dispatched.push_back(event.bytes[0]); }
};

TEST(HardwareEventRingTest, SixteenPerTickOldestFirst) {
    base::core::SmartPtr<CountingConfiguration> configuration = new CountingConfiguration();
    // All 40 are queued before the first drain, so the ring must hold them; the byte serves as
    // sequence number.
    for (int n = 0; n < 40; ++n) {
        HardwareEvent event{};
        event.bytes[0] = static_cast<base::core::uint8>(n);
        configuration->queueHardwareEvent(event, true);
    }
    EXPECT_EQ(configuration->dispatchHardwareEvents(), 16);
    EXPECT_EQ(configuration->dispatchHardwareEvents(), 16);
    EXPECT_EQ(configuration->dispatchHardwareEvents(), 8);
    EXPECT_EQ(configuration->dispatchHardwareEvents(), 0);
    ASSERT_EQ(configuration->dispatched.size(), 40u);
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ(configuration->dispatched[static_cast<std::size_t>(n)], n);
}

TEST(HardwareEventRingTest, SuspendedEventsAreNotQueued) {
    base::core::SmartPtr<CountingConfiguration> configuration = new CountingConfiguration();
    configuration->setHardwareEventsSuspended(true);
    // Each refusal is tried alone: first suspension with a true flag, then no suspension with a
    // false one.
    configuration->queueHardwareEvent(HardwareEvent{}, true);
    configuration->setHardwareEventsSuspended(false);
    configuration->queueHardwareEvent(HardwareEvent{}, false);
    EXPECT_EQ(configuration->dispatchHardwareEvents(), 0);
}

} // namespace
} // namespace vnl::engine_configuration
