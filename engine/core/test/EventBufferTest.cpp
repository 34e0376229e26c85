#include "engine/core/include/engine/event/EventBuffer.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/port/PortFactory.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace engine {
namespace {

/// A float buffer holding events with the given times (values = index).
std::unique_ptr<EventBufferBase> floatEvents(const std::vector<EventTime>& times, uint32 capacity = 64) {
    auto buffer = createEventBuffer(kFloatEventCode, capacity);
    for (std::size_t i = 0; i < times.size(); ++i) {
        FloatEvent event{times[i], static_cast<float>(i)};
        EXPECT_TRUE(buffer->pushBytes(&event, sizeof(event)));
    }
    return buffer;
}

float valueAt(const EventBufferBase& buffer, uint32 index) {
    return static_cast<const FloatEvent*>(buffer.slot(index))->mValue;
}

TEST(EventBufferTest, CodesGiveBuffersOfTheirRoundedEventSize) {
    struct Case {
        int32 code;
        uint32 slotSize;
    };
    const Case cases[] = {
        {8, 8},
        {9, 8},
        {10, 16},
        {11, 8},
        {12, 56},
        {13, 8},
        {14, 16},
        {15, 24},
        {16, 48},
        {17, 16},
        {18, 16},
        {19, 8},
        {20, 40},
        {21, 96},
        {22, 96},
        {23, 80},
        {24, 8},
        {25, 8},
        {26, 48},
        {27, 16},
        {28, 32},
        {0x8000 + 12, 16},
        {makeGenericCode(1, 3), 8},
        {makeGenericCode(0, 0), 8},
    };
    for (const Case& c : cases) {
        auto buffer = createEventBuffer(c.code, 4);
        ASSERT_NE(buffer, nullptr) << "code " << c.code;
        EXPECT_EQ(buffer->eventSize(), c.slotSize) << "code " << c.code;
        EXPECT_EQ(buffer->capacity(), 4u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->slot(0)) % 16, 0u);
    }
    for (int32 code : {0, 3, 7, 29, 0x7FFF, -1}) {
        EXPECT_EQ(createEventBuffer(code, 4), nullptr) << "code " << code;
    }
}

TEST(EventBufferTest, EventsReadBackInTheOrderWrittenAcrossAReserve) {
    std::vector<EventTime> times;
    for (int32 i = 0; i < 64; ++i) {
        times.push_back(i * 3 * kOneFrame);
    }
    auto buffer = floatEvents(times);
    ASSERT_EQ(buffer->capacity(), 64u);
    const FloatEvent extra{64 * 3 * kOneFrame, 64.0f};
    EXPECT_FALSE(buffer->pushBytes(&extra, sizeof(extra))) << "a full buffer never grows while it is written";
    buffer->reserve(128);
    EXPECT_EQ(buffer->capacity(), 128u);
    ASSERT_TRUE(buffer->pushBytes(&extra, sizeof(extra)));
    times.push_back(extra.mTime);
    ASSERT_EQ(buffer->count(), 65u);
    for (uint32 i = 0; i < 65; ++i) {
        EXPECT_EQ(buffer->timeAt(i), times[i]);
        EXPECT_EQ(valueAt(*buffer, i), static_cast<float>(i));
    }
    ASSERT_NE(buffer->lastSlot(), nullptr);
    EXPECT_EQ(buffer->lastSlot(), buffer->slot(64));
}

TEST(EventBufferTest, AnEmptyBufferTakesEventsOnlyAfterAReserve) {
    auto buffer = createEventBuffer(kIntEventCode, 0);
    EXPECT_EQ(buffer->capacity(), 0u);
    EXPECT_EQ(buffer->lastSlot(), nullptr);
    EXPECT_EQ(buffer->appendSlot(), nullptr);
    buffer->reserve(EventBufferBase::kInitialGrowthCapacity);
    ASSERT_NE(buffer->appendSlot(), nullptr);
    EXPECT_EQ(buffer->capacity(), EventBufferBase::kInitialGrowthCapacity);
    EXPECT_EQ(buffer->count(), 1u);
}

TEST(EventBufferTest, CapacitySaturatesAtTheSixteenBitLimit) {
    EventBuffer<IntEvent> buffer(40000);
    buffer.reserve(100000);
    EXPECT_EQ(buffer.capacity(), EventBufferBase::kMaxCapacity);
    while (buffer.count() < EventBufferBase::kMaxCapacity) {
        ASSERT_TRUE(buffer.push(IntEvent{0, static_cast<int32>(buffer.count())}));
    }
    EXPECT_EQ(buffer.append(), nullptr);
    EXPECT_FALSE(buffer.pushBoolEvent(0, true));
    EXPECT_EQ(buffer.count(), EventBufferBase::kMaxCapacity);
    EXPECT_EQ(buffer[0].mValue, 0);
    EXPECT_EQ(buffer[65534].mValue, 65534);
}

TEST(EventBufferTest, AFullBufferBehavesAlikeOnEveryThreadAndAsksForRoom) {
    EventBufferGrowthQueue requests(4);
    for (const bool realtime : {false, true}) {
        auto buffer = createEventBuffer(kFloatEventCode, 4);
        buffer->setGrowthQueue(&requests);
        FloatEvent event{0, 1.0f};
        std::vector<bool> pushed;
        pushed.reserve(5);
        const auto pushAll = [&] {
            for (int32 i = 0; i < 5; ++i) {
                pushed.push_back(buffer->pushBytes(&event, sizeof(event)));
            }
        };
        if (realtime) {
            test::runRealtime(pushAll);
        } else {
            pushAll();
        }
        EXPECT_EQ(pushed, (std::vector<bool>{true, true, true, true, false})) << realtime;
        EXPECT_EQ(buffer->capacity(), 4u);
        EXPECT_EQ(buffer->wantedCapacity(), 8u);
        // Posted once, at the high-water mark, however many events were refused afterwards.
        EventBufferBase* request = nullptr;
        ASSERT_TRUE(requests.tryPop(request));
        EXPECT_EQ(request, buffer.get());
        EXPECT_FALSE(requests.tryPop(request));

        void* storage = EventBufferBase::allocateStorage(8, buffer->eventSize());
        void* previous = buffer->adoptStorage(storage, 8);
        EXPECT_NE(previous, storage);
        EventBufferBase::freeStorage(previous);
        EXPECT_EQ(buffer->capacity(), 8u);
        EXPECT_EQ(buffer->count(), 4u);
        EXPECT_EQ(buffer->wantedCapacity(), 0u);
    }
}

TEST(EventBufferTest, PushesRefuseEventsLargerThanTheSlot) {
    auto ints = createEventBuffer(kIntEventCode, 4);
    EXPECT_FALSE(ints->pushNoteEvent(NoteEvent(0, 0, 60, NOTE_ON, 1.0f, 0)));
    EXPECT_TRUE(ints->isEmpty());

    auto bools = createEventBuffer(kBoolParameterCode, 4);
    ASSERT_TRUE(bools->pushBoolEvent(0x300, true));
    const auto* stored = static_cast<const BoolEvent*>(bools->slot(0));
    EXPECT_EQ(stored->mTime, 0x300);
    EXPECT_TRUE(stored->mValue);
}

TEST(EventBufferTest, KeepLastEventLeavesTheCurrentValueCarriedOver) {
    struct Case {
        std::vector<EventTime> times;
        uint32 count;
        float value;
    };
    const Case cases[] = {
        {{}, 0, 0.0f},
        {{5 * kOneFrame}, 1, 0.0f},
        {{0}, 1, 0.0f},
        {{kCarriedOverTime}, 1, 0.0f},
        {{0, 10 * kOneFrame, 20 * kOneFrame}, 1, 2.0f},
        {{kCarriedOverTime, 3 * kOneFrame}, 1, 1.0f},
    };
    for (const Case& c : cases) {
        auto buffer = floatEvents(c.times);
        buffer->keepLastEvent();
        ASSERT_EQ(buffer->count(), c.count);
        EXPECT_FALSE(buffer->hasChangeInBlock());
        if (c.count == 1) {
            EXPECT_EQ(buffer->timeAt(0), kCarriedOverTime);
            EXPECT_EQ(valueAt(*buffer, 0), c.value);
        }
    }
}

TEST(EventBufferTest, ChangeInBlockIgnoresASingleCarriedOverEvent) {
    struct Case {
        std::vector<EventTime> times;
        bool changed;
    };
    const Case cases[] = {
        {{}, false},
        {{kCarriedOverTime}, false},
        {{0}, true},
        {{kCarriedOverTime, 3 * kOneFrame}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floatEvents(c.times)->hasChangeInBlock(), c.changed) << c.times.size() << " events";
    }
}

TEST(EventBufferTest, ACarriedValueWrittenAgainIsAChangeUntilKeptAgain) {
    struct Case {
        const char* what;
        void (*write)(EventBufferBase&);
        float value;
    };
    const Case cases[] = {
        {"its time set", [](EventBufferBase& b) { b.setTimeAt(0, 4 * kOneFrame); }, 0.0f},
        {"its slot rewritten",
         [](EventBufferBase& b) {
             const FloatEvent event{2 * kOneFrame, 7.0f};
             std::memcpy(b.slot(0), &event, sizeof(event));
         },
         7.0f},
        {"the typed event rewritten",
         [](EventBufferBase& b) { static_cast<EventBuffer<FloatEvent>&>(b)[0] = FloatEvent{kOneFrame, 8.0f}; }, 8.0f},
        {"the buffer assigned one event",
         [](EventBufferBase& b) {
             const FloatEvent event{3 * kOneFrame, 9.0f};
             EXPECT_TRUE(b.assign(&event, 1, b.eventSize()));
         },
         9.0f},
        {"the buffer cleared and refilled",
         [](EventBufferBase& b) {
             b.clear();
             const FloatEvent event{5 * kOneFrame, 6.0f};
             EXPECT_TRUE(b.pushBytes(&event, sizeof(event)));
         },
         6.0f},
    };
    for (const Case& c : cases) {
        auto buffer = floatEvents({5 * kOneFrame});
        for (int32 block = 0; block < 2; ++block) {
            buffer->keepLastEvent();
            ASSERT_FALSE(buffer->hasChangeInBlock()) << c.what;
        }
        c.write(*buffer);
        ASSERT_EQ(buffer->count(), 1u) << c.what;
        EXPECT_TRUE(buffer->hasChangeInBlock()) << c.what;
        buffer->keepLastEvent();
        EXPECT_EQ(buffer->timeAt(0), kCarriedOverTime) << c.what;
        EXPECT_EQ(valueAt(*buffer, 0), c.value) << c.what;
        EXPECT_FALSE(buffer->hasChangeInBlock()) << c.what;
    }
}

TEST(EventBufferTest, CopyEventsReplacesTheContentsOnceThereIsRoom) {
    std::vector<EventTime> times(100, 0);
    auto source = floatEvents(times, 128);
    auto destination = createEventBuffer(kFloatEventCode, 64);
    destination->reserve(128);
    ASSERT_TRUE(copyEvents(*destination, *source));
    EXPECT_EQ(destination->capacity(), 128u);
    EXPECT_EQ(destination->count(), 100u);
    EXPECT_EQ(valueAt(*destination, 99), 99.0f);

    auto small = floatEvents({1, 2});
    ASSERT_TRUE(copyEvents(*destination, *small));
    EXPECT_EQ(destination->count(), 2u);
    EXPECT_EQ(destination->timeAt(1), 2);
}

TEST(EventBufferTest, CopyEventsTakesWhatFitsWithoutTheHeap) {
    std::vector<EventTime> times(100, 0);
    auto source = floatEvents(times, 128);
    auto destination = createEventBuffer(kFloatEventCode, 64);
    bool complete = true;
    test::runRealtime([&] { complete = copyEvents(*destination, *source); });
    EXPECT_FALSE(complete);
    EXPECT_EQ(destination->capacity(), 64u);
    EXPECT_EQ(destination->count(), 64u);
    EXPECT_EQ(valueAt(*destination, 63), 63.0f);
}

TEST(EventBufferTest, CopyEventsRefusesBuffersOfAnotherSlotSize) {
    auto source = floatEvents({1, 2});
    auto destination = createEventBuffer(kNoteEventCode, 4);
    EXPECT_FALSE(copyEvents(*destination, *source));
    EXPECT_TRUE(destination->isEmpty());
}

TEST(EventBufferTest, ShiftEventTimesLeavesMarkerTimesAlone) {
    auto buffer = floatEvents({kCarriedOverTime, kEndOfTime, 0x100, 3 * kOneFrame});
    shiftEventTimes(*buffer, 1);
    EXPECT_EQ(buffer->timeAt(0), kCarriedOverTime);
    EXPECT_EQ(buffer->timeAt(1), kEndOfTime);
    EXPECT_EQ(buffer->timeAt(2), 0x200);
    EXPECT_EQ(buffer->timeAt(3), 6 * kOneFrame);
}

} // namespace
} // namespace engine
