/*
 * Exercises event buffers from creation by code through pushing, growing, copying, carrying a
 * value over and being watched for changes. Buffers are built with createEventBuffer(),
 * floatEvents() or as a typed EventBuffer, and read back through slot(), timeAt() and valueAt(). A
 * full buffer refuses writes, so room comes either from reserve() or from allocateStorage(),
 * adoptStorage() and freeStorage(), in that order. runBufferSteps() applies one table of steps to
 * a buffer and to a plain list side by side, once for an event small enough for the buffer's
 * header and once for one that is not. Calls expected to work without the heap run inside
 * test::runRealtime(), with their memory prepared beforehand.
 */
#include "engine/core/include/engine/event/EventBuffer.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/port/PortFactory.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace engine {
namespace {

/// A float buffer holding events with the given times (values = index).
std::unique_ptr<EventBufferBase> floatEvents(const std::vector<EventTime>& times, uint32 capacity = 64) {
    // `times` must not hold more entries than `capacity`: pushes do not grow the buffer, so the
    // surplus ones would fail the expectation below.
    auto buffer = createEventBuffer(kFloatEventCode, capacity);
    for (std::size_t i = 0; i < times.size(); ++i) {
        FloatEvent event{times[i], static_cast<float>(i)};
        EXPECT_TRUE(buffer->pushBytes(&event, sizeof(event)));
    }
    return buffer;
}

// The cast is unchecked, so the buffer must hold FloatEvents and `index` must be below its count.
float valueAt(const EventBufferBase& buffer, uint32 index) {
    return static_cast<const FloatEvent*>(buffer.slot(index))->mValue;
}

// Codes 8 to 28, one code above 0x8000 and two generic codes each give a buffer with a fixed slot
// size, a multiple of 8 bytes. Code 12 gives 56 while 0x8000 + 12 gives 16, so the high bit
// selects a different event and cannot be masked off.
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
        // Fatal on null, because the checks after it dereference the buffer.
        ASSERT_NE(buffer, nullptr) << "code " << c.code;
        EXPECT_EQ(buffer->eventSize(), c.slotSize) << "code " << c.code;
        EXPECT_EQ(buffer->capacity(), 4u);
        // Two separate alignments are required: 64 bytes for the buffer object itself and 16 bytes
        // for its first slot.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->slot(0)) % 16, 0u);
    }
    // Codes without an event type give null instead of a buffer. 7 and 29 sit just outside the
    // range 8 to 28, 0x7FFF just below 0x8000, and -1 checks that a negative code is not taken for
    // a large one.
    for (int32 code : {0, 3, 7, 29, 0x7FFF, -1}) {
        EXPECT_EQ(createEventBuffer(code, 4), nullptr) << "code " << code;
    }
}

// Fills all 64 slots, has the 65th event refused, then pushes the same event again after
// reserve(128). The events written before the reserve must survive it with their times and values.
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
    // The extra event joins the expected list, so the loop below also covers index 64, the first
    // slot beyond the old capacity.
    times.push_back(extra.mTime);
    ASSERT_EQ(buffer->count(), 65u);
    for (uint32 i = 0; i < 65; ++i) {
        EXPECT_EQ(buffer->timeAt(i), times[i]);
        EXPECT_EQ(valueAt(*buffer, i), static_cast<float>(i));
    }
    ASSERT_NE(buffer->lastSlot(), nullptr);
    EXPECT_EQ(buffer->lastSlot(), buffer->slot(64));
}

// Capacity 0 is valid: the buffer exists, but lastSlot() and appendSlot() both answer null until
// reserve() has given it room.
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

// A reserve beyond the limit is cut down to kMaxCapacity and is not an error: 100000 asked for
// gives kMaxCapacity.
TEST(EventBufferTest, CapacitySaturatesAtTheSixteenBitLimit) {
    EventBuffer<IntEvent> buffer(40000);
    buffer.reserve(100000);
    EXPECT_EQ(buffer.capacity(), EventBufferBase::kMaxCapacity);
    while (buffer.count() < EventBufferBase::kMaxCapacity) {
        // The value is the count before the push, so slot i holds i and the last one, slot 65534,
        // holds 65534. The assertion also ends the test if a push is refused early, where the loop
        // would otherwise not finish.
        ASSERT_TRUE(buffer.push(IntEvent{0, static_cast<int32>(buffer.count())}));
    }
    EXPECT_EQ(buffer.append(), nullptr);
    EXPECT_FALSE(buffer.pushBoolEvent(0, true));
    // Refused writes leave the count at the limit; a 16-bit count that went one further would wrap
    // to 0 and make the buffer look empty.
    EXPECT_EQ(buffer.count(), EventBufferBase::kMaxCapacity);
    EXPECT_EQ(buffer[0].mValue, 0);
    EXPECT_EQ(buffer[65534].mValue, 65534);
}

// Runs the same five pushes on a buffer of capacity 4, once directly and once under runRealtime(),
// and expects the same four successes and one refusal. Both rounds share one growth queue, so each
// must pop its own request to leave the queue empty for the next.
TEST(EventBufferTest, AFullBufferBehavesAlikeOnEveryThreadAndAsksForRoom) {
    EventBufferGrowthQueue requests(4);
    for (const bool realtime : {false, true}) {
        auto buffer = createEventBuffer(kFloatEventCode, 4);
        buffer->setGrowthQueue(&requests);
        FloatEvent event{0, 1.0f};
        std::vector<bool> pushed;
        // Reserved up front so that push_back() inside the real-time run does not reach the heap.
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
        // The buffer keeps its capacity and records the size it would like, here twice the present
        // one: 4 becomes 8.
        EXPECT_EQ(buffer->wantedCapacity(), 8u);
        // Posted once, at the high-water mark, however many events were refused afterwards.
        EventBufferBase* request = nullptr;
        ASSERT_TRUE(requests.tryPop(request));
        EXPECT_EQ(request, buffer.get());
        EXPECT_FALSE(requests.tryPop(request));

        // The growth request is answered by hand: storage of the wanted capacity is allocated
        // outside the real-time run and handed to the buffer, which gives the old block back.
        void* storage = EventBufferBase::allocateStorage(8, buffer->eventSize());
        void* previous = buffer->adoptStorage(storage, 8);
        EXPECT_NE(previous, storage);
        // The block handed back belongs to the caller, who has to free it; the new one now belongs
        // to the buffer.
        EventBufferBase::freeStorage(previous);
        EXPECT_EQ(buffer->capacity(), 8u);
        // Adopting storage keeps the four events and resets the wanted capacity to 0, which marks
        // the request as met.
        EXPECT_EQ(buffer->count(), 4u);
        EXPECT_EQ(buffer->wantedCapacity(), 0u);
    }
}

// A push whose event does not fit the slot is refused whole and leaves the buffer empty, even
// though there are free slots.
TEST(EventBufferTest, PushesRefuseEventsLargerThanTheSlot) {
    auto ints = createEventBuffer(kIntEventCode, 4);
    EXPECT_FALSE(ints->pushNoteEvent(NoteEvent(0, 0, 60, NOTE_ON, 1.0f, 0)));
    EXPECT_TRUE(ints->isEmpty());

    auto bools = createEventBuffer(kBoolParameterCode, 4);
    // Fatal on failure, since slot(0) is read next and must hold an event.
    ASSERT_TRUE(bools->pushBoolEvent(0x300, true));
    const auto* stored = static_cast<const BoolEvent*>(bools->slot(0));
    EXPECT_EQ(stored->mTime, 0x300);
    EXPECT_TRUE(stored->mValue);
}

// keepLastEvent() reduces the buffer to its last event, moved to slot 0 with its time set to
// kCarriedOverTime. Times 0, 10 and 20 frames carry the values 0, 1 and 2, so the one event left
// has value 2. An empty buffer stays empty.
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
        // With no event left there is no slot to read.
        if (c.count == 1) {
            EXPECT_EQ(buffer->timeAt(0), kCarriedOverTime);
            EXPECT_EQ(valueAt(*buffer, 0), c.value);
        }
    }
}

// A buffer reports a change unless it is empty or holds just one event at kCarriedOverTime. A lone
// event at time 0 counts as a change, because 0 is an ordinary time and not the marker.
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

// Each case overwrites a carried event by a different route, and each must turn hasChangeInBlock()
// true again until the next keepLastEvent(). The buffer must not keep answering from what it knew
// when the value was carried.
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
             // Written through the raw slot pointer, without a push or setTimeAt(), so the new
             // time in the slot has to be enough to show the change.
             const FloatEvent event{2 * kOneFrame, 7.0f};
             std::memcpy(b.slot(0), &event, sizeof(event));
         },
         7.0f},
        {"the typed event rewritten",
         [](EventBufferBase& b) { static_cast<EventBuffer<FloatEvent>&>(b)[0] = FloatEvent{kOneFrame, 8.0f}; }, 8.0f},
        {"the buffer assigned one event",
         [](EventBufferBase& b) {
             const FloatEvent event{3 * kOneFrame, 9.0f};
             // The last argument is the size in bytes of one source event; it matches the slot
             // size here.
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
        // Kept twice, so that the second round starts from an event already carried over, as in a
        // steady run of blocks.
        for (int32 block = 0; block < 2; ++block) {
            buffer->keepLastEvent();
            ASSERT_FALSE(buffer->hasChangeInBlock()) << c.what;
        }
        c.write(*buffer);
        // The count stays 1 in each case, so the change has to come from the event's time and not
        // from a second event.
        ASSERT_EQ(buffer->count(), 1u) << c.what;
        EXPECT_TRUE(buffer->hasChangeInBlock()) << c.what;
        buffer->keepLastEvent();
        EXPECT_EQ(buffer->timeAt(0), kCarriedOverTime) << c.what;
        EXPECT_EQ(valueAt(*buffer, 0), c.value) << c.what;
        EXPECT_FALSE(buffer->hasChangeInBlock()) << c.what;
    }
}

// A copy replaces what the destination held and does not append: two events copied over a hundred
// leave a count of 2, not 102. The reserve comes first because copyEvents() does not grow the
// destination.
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

// With 100 events for 64 slots, the first 64 are copied, the capacity stays as it was and the
// answer is false. False therefore does not mean that the destination is unchanged.
TEST(EventBufferTest, CopyEventsTakesWhatFitsWithoutTheHeap) {
    std::vector<EventTime> times(100, 0);
    auto source = floatEvents(times, 128);
    auto destination = createEventBuffer(kFloatEventCode, 64);
    // Starts true, so that the false expected below can come from nothing but the copy.
    bool complete = true;
    test::runRealtime([&] { complete = copyEvents(*destination, *source); });
    EXPECT_FALSE(complete);
    EXPECT_EQ(destination->capacity(), 64u);
    EXPECT_EQ(destination->count(), 64u);
    EXPECT_EQ(valueAt(*destination, 63), 63.0f);
}

// When the slot sizes differ nothing is copied at all, unlike the partial copy made when room runs
// out.
TEST(EventBufferTest, CopyEventsRefusesBuffersOfAnotherSlotSize) {
    auto source = floatEvents({1, 2});
    auto destination = createEventBuffer(kNoteEventCode, 4);
    EXPECT_FALSE(copyEvents(*destination, *source));
    EXPECT_TRUE(destination->isEmpty());
}

/// A float event in a slot too wide for the header: its buffer keeps every event in the storage.
struct WideFloatEvent {
    // The names mTime and mValue match those of FloatEvent, because runBufferSteps() sets and
    // reads both types through them.
    EventTime mTime;
    float mValue;
    char mPadding[16];
};

/// One step of the table below, applied to a buffer and to the events it must then hold.
struct BufferStep {
    enum Kind { kPush, kClear, kTruncate, kKeepLast, kAssign, kFill, kAdopt, kReserve } kind;
    /// Pushed, assigned or filled (time, value) pairs; for kTruncate, kAdopt and kReserve the count or capacity.
    std::vector<std::pair<EventTime, float>> events;
    // Read by kTruncate, kAdopt and kReserve; the other kinds ignore it.
    uint32 amount = 0;
};

/// Runs `steps` on a buffer of T (capacity 4) and checks after each that it holds what a plain list of the same
/// operations holds, contiguous from slot(0), and that a watch saw every step that changed it and none of the steps
/// a steady block takes (a value carried again, storage moved); answers each step's hasChangeInBlock().
template <typename T> std::vector<bool> runBufferSteps(const std::vector<BufferStep>& steps) {
    EventBuffer<T> buffer(4);
    // The expected contents. Each case below applies the step to this list by plain vector
    // operations, so it shares no logic with the buffer.
    std::vector<std::pair<EventTime, float>> model;
    std::vector<bool> changes;
    std::atomic<uint8> changed{0};
    // Declared after the buffer and the flag, so it is destroyed before both and does not point at
    // either once they are gone.
    EventBufferWatch watch;
    watch.watch(&buffer, &changed);
    for (size_t s = 0; s < steps.size(); ++s) {
        const BufferStep& step = steps[s];
        // Taken before the step, since kAdopt and kReserve change it, and what a push or copy may
        // hold depends on the room at that moment.
        const uint32 capacity = buffer.capacity();
        const std::vector<std::pair<EventTime, float>> before = model;
        // Lowered before each step, so a raised flag belongs to this step. Starting to watch
        // raises it too, which this clears for the first one.
        changed.store(0);
        switch (step.kind) {
        case BufferStep::kPush: {
            T event{};
            event.mTime = step.events[0].first;
            event.mValue = step.events[0].second;
            bool pushed = false;
            test::runRealtime([&] { pushed = buffer.push(event); });
            // A push must succeed exactly when there is room: with four events in a capacity of 4,
            // the fifth is refused and the list stays as it is.
            EXPECT_EQ(pushed, model.size() < capacity) << "step " << s;
            if (model.size() < capacity) {
                model.push_back(step.events[0]);
            }
            break;
        }
        case BufferStep::kClear:
            buffer.clear();
            model.clear();
            break;
        case BufferStep::kTruncate:
            test::runRealtime([&] { buffer.truncate(step.amount); });
            // Truncating beyond the count changes nothing; without the minimum, resize() would add
            // empty events to the list.
            model.resize(std::min<size_t>(model.size(), step.amount));
            break;
        case BufferStep::kKeepLast:
            test::runRealtime([&] { buffer.keepLastEvent(); });
            if (!model.empty()) {
                model = {{kCarriedOverTime, model.back().second}};
            }
            break;
        case BufferStep::kAssign: {
            // Built before the real-time run, as the vector allocates.
            std::vector<T> events(step.events.size());
            for (size_t i = 0; i < events.size(); ++i) {
                events[i].mTime = step.events[i].first;
                events[i].mValue = step.events[i].second;
            }
            test::runRealtime(
                [&] { buffer.assign(events.data(), static_cast<uint32>(events.size()), buffer.eventSize()); });
            model = step.events;
            // An assign larger than the buffer keeps the leading events: five offered to a
            // capacity of 4 leave the first four.
            model.resize(std::min<size_t>(model.size(), capacity));
            break;
        }
        case BufferStep::kFill: {
            // Cleared, then written from slot(0) straight into the storage and appended, as a program fills an
            // output port.
            buffer.clear();
            const size_t fitting = std::min<size_t>(step.events.size(), capacity);
            for (size_t i = 0; i < fitting; ++i) {
                T event{};
                event.mTime = step.events[i].first;
                event.mValue = step.events[i].second;
                // Addresses are stepped by hand from slot(0), one eventSize() apart, because the
                // count is still 0 and these slots are not yet part of the buffer.
                std::memcpy(static_cast<char*>(buffer.slot(0)) + i * buffer.eventSize(), &event, sizeof(event));
            }
            test::runRealtime([&] {
                // appendSlot() must take over what already lies in the storage. With one small
                // event the buffer then reads from its header, so the event has to be brought
                // there; writing into the returned slot is not needed.
                for (size_t i = 0; i < fitting; ++i) {
                    buffer.appendSlot();
                }
            });
            model.assign(step.events.begin(), step.events.begin() + static_cast<std::ptrdiff_t>(fitting));
            break;
        }
        case BufferStep::kAdopt: {
            // Allocation and release stay outside the real-time run; just the exchange of storage
            // happens inside.
            void* storage = EventBufferBase::allocateStorage(step.amount, buffer.eventSize());
            void* previous = nullptr;
            test::runRealtime([&] { previous = buffer.adoptStorage(storage, step.amount); });
            EventBufferBase::freeStorage(previous);
            EXPECT_EQ(buffer.capacity(), step.amount) << "step " << s;
            break;
        }
        case BufferStep::kReserve:
            // Not run under runRealtime(), since reserving may allocate.
            buffer.reserve(step.amount);
            break;
        }
        const bool steady = step.kind == BufferStep::kKeepLast || step.kind == BufferStep::kAdopt ||
                            step.kind == BufferStep::kReserve;
        // A step that altered the list must have raised the flag. A steady step that altered
        // nothing must not: the first kKeepLast after two events turns them into one and raises
        // it, a second in a row does not. Other steps without effect, such as a refused push, are
        // left unchecked.
        if (model != before) {
            EXPECT_EQ(changed.load(), 1) << "step " << s << ": a change the watch did not see";
        } else if (steady) {
            EXPECT_EQ(changed.load(), 0) << "step " << s << ": a steady step raised the watch";
        }
        EXPECT_EQ(buffer.count(), model.size()) << "step " << s;
        // An event lies in the header exactly when it is the only one and its type fits; a second
        // event or a wider type puts the contents in the storage.
        EXPECT_EQ(buffer.eventsInline(), sizeof(T) <= EventBufferBase::kInlineBytes && model.size() == 1)
            << "step " << s;
        // Bounded by both counts, so that a mismatch reported above does not lead to a read past
        // the end of either.
        for (uint32 i = 0; i < buffer.count() && i < model.size(); ++i) {
            EXPECT_EQ(buffer.timeAt(i), model[i].first) << "step " << s << ", event " << i;
            EXPECT_EQ(buffer[i].mValue, model[i].second) << "step " << s << ", event " << i;
            // Readers may walk from slot(0) in steps of eventSize(), wherever the events lie.
            EXPECT_EQ(buffer.slot(i), static_cast<const char*>(buffer.slot(0)) + i * buffer.eventSize());
        }
        EXPECT_EQ(buffer.lastSlot(), model.empty() ? nullptr : buffer.slot(buffer.count() - 1u)) << "step " << s;
        changes.push_back(buffer.hasChangeInBlock());
    }
    return changes;
}

// Runs one table with a type that can lie in the header and one that cannot. Each run is checked
// against the list; comparing the two then shows that the place of the event does not alter
// hasChangeInBlock().
TEST(EventBufferTest, ALoneSmallEventInTheHeaderReadsAsInTheStorageThroughEveryChange) {
    using Step = BufferStep;
    // Order matters, as each step starts from what the last one left, with a capacity of 4 until
    // the first kAdopt. Failure messages give the index of a step in this table, counted from 0.
    const std::vector<Step> steps = {
        {Step::kPush, {{0, 1.0f}}},       // one: in the header
        {Step::kPush, {{64, 2.0f}}},      // two: the first moves to the storage
        {Step::kPush, {{128, 3.0f}}},     //
        {Step::kPush, {{192, 4.0f}}},     // full
        {Step::kPush, {{256, 5.0f}}},     // refused
        {Step::kTruncate, {}, 1},         // back to one
        {Step::kPush, {{320, 6.0f}}},     //
        {Step::kKeepLast, {}},            // the last carried into the header
        {Step::kKeepLast, {}},            // and held there
        {Step::kPush, {{0, 7.0f}}},       // written again after the carried value
        {Step::kClear, {}},               //
        {Step::kKeepLast, {}},            // nothing to keep
        {Step::kAssign, {{8, 8.0f}}},     // copied: one
        {Step::kAssign, {{16, 9.0f}, {24, 10.0f}, {32, 11.0f}}},
        {Step::kTruncate, {}, 1},         // the header's slot holds an older event
        {Step::kAssign, {{1, 12.0f}, {2, 13.0f}, {3, 14.0f}, {4, 15.0f}, {5, 16.0f}}}, // what fits
        {Step::kKeepLast, {}},            //
        {Step::kAdopt, {}, 8},            // larger storage under a lone event
        {Step::kPush, {{40, 17.0f}}},     //
        {Step::kAdopt, {}, 16},           // and under two
        {Step::kTruncate, {}, 0},         //
        {Step::kPush, {{48, 18.0f}}},     //
        {Step::kReserve, {}, 32},         //
        {Step::kPush, {{56, 19.0f}}},     //
        {Step::kTruncate, {}, 1},         //
        {Step::kAssign, {}},              // emptied by a copy
        {Step::kFill, {{4, 20.0f}}},      // one written into the storage, then appended
        {Step::kFill, {{6, 21.0f}, {7, 22.0f}, {9, 23.0f}}},
        {Step::kPush, {{10, 24.0f}}},     //
        {Step::kKeepLast, {}},            //
        {Step::kFill, {}},                //
    };
    const std::vector<bool> inHeader = runBufferSteps<FloatEvent>(steps);
    const std::vector<bool> inStorage = runBufferSteps<WideFloatEvent>(steps);
    EXPECT_EQ(inHeader, inStorage) << "hasChangeInBlock() after each step";
}

// Several watches can follow one buffer, each with its own flag, and either the buffer or the
// watches may be destroyed first.
TEST(EventBufferTest, WatchesOfOneBufferEachSeeItsChangesWhicheverSideGoesFirst) {
    // Held by pointer, so that the test can destroy the buffer while watches are still on it.
    auto buffer = std::make_unique<EventBuffer<IntEvent>>(4);
    std::atomic<uint8> flags[3] = {};
    auto watches = std::make_unique<EventBufferWatch[]>(3);
    for (int32 i = 0; i < 3; ++i) {
        watches[i].watch(buffer.get(), &flags[i]);
        EXPECT_EQ(flags[i].load(), 1) << "watch " << i << " starts raised: its reader has not read the buffer";
        flags[i].store(0);
    }
    // Stopping the middle watch leaves the others on the list.
    watches[1].stop();
    // Stopping raises the watch's own flag as well. exchange(0) reads the flag and lowers it for
    // the next check.
    EXPECT_EQ(flags[1].exchange(0), 1);
    ASSERT_TRUE(buffer->push(IntEvent{0, 5}));
    EXPECT_EQ(flags[0].exchange(0), 1);
    EXPECT_EQ(flags[1].load(), 0);
    EXPECT_EQ(flags[2].exchange(0), 1);
    // Watching another buffer leaves the first.
    EventBuffer<IntEvent> other(4);
    watches[0].watch(&other, &flags[0]);
    // Moving to the other buffer raises the flag, so it is lowered before checking that the first
    // buffer no longer reaches it.
    flags[0].store(0);
    buffer->clear();
    EXPECT_EQ(flags[0].load(), 0);
    EXPECT_EQ(flags[2].exchange(0), 1);
    ASSERT_TRUE(other.push(IntEvent{0, 6}));
    EXPECT_EQ(flags[0].exchange(0), 1);
    // The buffer goes first: its watch is raised and watches nothing; the watches go first: the buffer forgets them.
    watches[1].watch(buffer.get(), &flags[1]);
    flags[1].store(0);
    buffer.reset();
    // Both flags were 0 before the buffer went, so its destruction raised them. That tells a
    // reader to look again, and watching() then answers false.
    EXPECT_EQ(flags[1].load(), 1);
    EXPECT_EQ(flags[2].load(), 1);
    EXPECT_FALSE(watches[1].watching());
    EXPECT_FALSE(watches[2].watching());
    EXPECT_TRUE(watches[0].watching());
    watches.reset();
    // Lowered after the watches are gone, so that a 1 seen below could come from nothing but the
    // push. The flags outlive the watches here, which makes it possible to check them.
    flags[0].store(0);
    ASSERT_TRUE(other.push(IntEvent{0, 7}));
    EXPECT_EQ(flags[0].load(), 0);
}

// The second argument is a number of binary places to shift left: with 1, 0x100 becomes 0x200 and
// three frames become six. kCarriedOverTime and kEndOfTime are markers and not positions, so
// shifting them would destroy their meaning.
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
