// Compiled atom instances over a Descriptor whose entries are host functions that count their calls.

#include "app/fulgor/ComponentInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fulgor::test {
namespace {

using base::core::SmartPtr;

// Runs ComponentInterface against counting host functions in place of compiled code. prototype()
// clears gCalls and fills a Descriptor with those functions; the tests then instantiate, start,
// process and release instances and read what happened from gCalls. As gCalls is one shared
// global, prototype() has to come before a test sets or reads a field, and a second call would
// wipe the counts.
struct Calls {
    int monoConstructed = 0, monoDestructed = 0, constructed = 0, destructed = 0, started = 0;
    // Starts as a non-null marker, so a null found here later proves that construct() ran and was
    // handed null.
    void* lastMono = reinterpret_cast<void*>(1);
    bool stateWasZero = false;
    int32 result = 0;
    bool throwInProcess = false;
    uint64 stateSize = 0;
};
Calls gCalls;

void monoConstruct(void*) { ++gCalls.monoConstructed; }
void monoDestruct(void*) { ++gCalls.monoDestructed; }
void construct(void* state, void* mono) {
    ++gCalls.constructed;
    gCalls.lastMono = mono;
    const unsigned char* bytes = static_cast<const unsigned char*>(state);
    // Reads stateSize bytes of the new state, so gCalls.stateSize must equal the Descriptor's
    // mStateSize; prototype() sets both from one argument.
    gCalls.stateWasZero = std::all_of(bytes, bytes + gCalls.stateSize, [](unsigned char b) { return b == 0; });
}
void destruct(void*) { ++gCalls.destructed; }
void start(void*) { ++gCalls.started; }
int32 process(void*, const void* const*, uint64, void* const*, uint64*, const EventInputDescriptor*,
              EventOutputDescriptor*) {
    if (gCalls.throwInProcess)
        throw FulgorAssertionFailedException("index out of range");
    return gCalls.result;
}

SmartPtr<ComponentInterface> prototype(uint64 stateSize, uint64 monoStateSize) {
    gCalls = Calls();
    gCalls.stateSize = stateSize;
    SmartPtr<ComponentInterface::Descriptor> descriptor(new ComponentInterface::Descriptor());
    descriptor->mStateSize = stateSize;
    descriptor->mMonoStateSize = monoStateSize;
    descriptor->mConstructor = &construct;
    descriptor->mDestructor = &destruct;
    descriptor->mStartProcessing = &start;
    descriptor->mProcess = &process;
    descriptor->mMonoConstructor = &monoConstruct;
    descriptor->mMonoDestructor = &monoDestruct;
    SmartPtr<ComponentInterface> result(new ComponentInterface());
    result->setDescriptor(descriptor.get());
    return result;
}

TEST(FulgorComponentInterface, WithoutMonoStateTheConstructorGetsNull) {
    // 33 is no multiple of 32, so the alignment check below does not pass merely because of a
    // round size.
    SmartPtr<ComponentInterface> proto = prototype(33, 0);
    proto->startProcessing();
    EXPECT_EQ(gCalls.started, 0) << "a prototype has no state to start";
    {
        SmartPtr<ComponentInterface> instance(proto->instantiate());
        EXPECT_EQ(instance->getMonoCtx(), nullptr);
        EXPECT_EQ(gCalls.lastMono, nullptr);
        // The Descriptor does carry a mono constructor here; the mono size of 0 alone keeps it
        // from being called.
        EXPECT_EQ(gCalls.monoConstructed, 0);
        EXPECT_TRUE(gCalls.stateWasZero);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(instance->getState()) % 32, 0u);
        instance->startProcessing();
        EXPECT_EQ(gCalls.started, 1);
    }
    EXPECT_EQ(gCalls.destructed, 1);
}

TEST(FulgorComponentInterface, VoicesShareOneMonoContextUntilTheLastGoes) {
    SmartPtr<ComponentInterface> proto = prototype(16, 24);
    SmartPtr<ComponentInterface> first(proto->instantiate());
    // The vector holds a second reference to the first voice, so with the three added below there
    // are four instances, not five.
    std::vector<SmartPtr<ComponentInterface>> voices{first};
    for (int i = 0; i < 3; ++i)
        voices.emplace_back(first->instantiateSharingMonoCtx());
    EXPECT_EQ(gCalls.monoConstructed, 1);
    EXPECT_EQ(gCalls.constructed, 4);
    EXPECT_EQ(gCalls.lastMono, first->getMonoCtx()->getMemory());
    for (auto& voice : voices)
        EXPECT_EQ(voice->getMonoCtx(), first->getMonoCtx());
    // Drops one of two references: voices[0] keeps this instance alive. The resize then releases
    // the three sharing voices, and the mono context must survive on the one that is left.
    first = nullptr;
    voices.resize(1);
    EXPECT_EQ(gCalls.monoDestructed, 0);
    voices.clear();
    EXPECT_EQ(gCalls.destructed, 4);
    EXPECT_EQ(gCalls.monoDestructed, 1);
}

TEST(FulgorComponentInterface, UnexpectedResultsAndAssertionFailuresDoNotEndTheEngine) {
    SmartPtr<ComponentInterface> proto = prototype(8, 0);
    SmartPtr<ComponentInterface> instance(proto->instantiate());
    const struct {
        int32 result;
        int32 expected;
        uint64 counted;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 2, 1}, {-1, 2, 1}, {0x7fffffff, 2, 1}};
    for (const auto& row : cases) {
        gCalls.result = row.result;
        // The counter is shared by the whole class and is not reset by prototype(), so only its
        // growth across one call is compared. A result of 3, for instance, comes back as 2 and
        // adds 1.
        uint64 before = ComponentInterface::getUnexpectedResultCount();
        EXPECT_EQ(instance->process({}), row.expected) << row.result;
        EXPECT_EQ(ComponentInterface::getUnexpectedResultCount() - before, row.counted) << row.result;
    }
    gCalls.throwInProcess = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(instance->process({}), 2);
    EXPECT_EQ(instance->process({}), 2);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(instance->isSilenced());
    EXPECT_NE(report.find("FulgorAtom - process(): index out of range"), std::string::npos) << report;
    // Searches on from the first message's "range", so a second report from the second process()
    // call would be found.
    EXPECT_EQ(report.find("FulgorAtom", report.find("range")), std::string::npos) << "reported once";
}

} // namespace
} // namespace fulgor::test
