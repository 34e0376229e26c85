// The processing-delay placeholders through a local node manager: the signal of input 0 leaves unchanged, and the
// last in-range value of the delay input in a block reaches the application as "set_latency_from_engine".

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/atoms/ProcessingDelayPlaceholder.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/RegisteredModelSupport.h"
#include "engine/slave/test/SentOperationsSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

/// A placeholder of class `name` as the root of a world, its operations recorded.
struct Placeholder {
    explicit Placeholder(const char* name) {
        mComponent = allocate("vantel_common_atoms", name);
        solvane::core::ChangeRecorder::registerRoot(mComponent.get(), &mSent);
        mWorld.setRoot(static_cast<Component*>(mComponent.get()));
        mNode = static_cast<ComponentNode*>(mWorld.mRootNode);
    }
    ~Placeholder() { solvane::core::ChangeRecorder::unregisterRoot(mComponent.get()); }
    /// Puts the delay values of one block on the delay input, runs it and delivers the node's messages.
    void block(const std::vector<int32>& values) {
        mDelay.clear();
        for (int32 value : values)
            *static_cast<engine::IntEvent*>(mDelay.append()) = {0, value};
        mWorld.runBlocks(1);
        mWorld.tick();
    }
    void connectDelay() {
        ASSERT_TRUE(mNode->connectInput(1, &mDelay));
        mNode->updateProcessCallback();
    }

    TestWorld mWorld;
    SmartPtr<solvane::core::ModelObject> mComponent;
    ComponentNode* mNode = nullptr;
    vnl::test::SentOperations mSent;
    engine::EventOutport mDelay{engine::kIntEventCode, 8};
};

TEST(ProcessingDelayPlaceholderTest, TheLastInRangeDelayOfABlockIsReportedAndTheAudioPassesUnchanged) {
    for (const char* name : {"processing_delay_placeholder_component",
                             "user_configurable_processing_delay_placeholder_component"}) {
        SCOPED_TRACE(name);
        Placeholder placeholder(name);
        ComponentNode& node = *placeholder.mNode;
        EXPECT_EQ(node.inportLayoutCode(0), engine::kStereoAudioCode);
        EXPECT_EQ(node.inportLayoutCode(1), engine::kIntEventCode);
        EXPECT_EQ(node.inportLayoutCode(2), 29);
        EXPECT_EQ(node.outportLayoutCode(0), engine::kStereoAudioCode);
        EXPECT_TRUE(node.processCallback().isEmpty()) << "nothing to report without a delay input";

        engine::AudioOutport signal(2, 128);
        ASSERT_TRUE(node.connectInput(0, &signal));
        auto* out = dynamic_cast<engine::AudioOutport*>(node.getOutport(0));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(node.getOutport(3), out);
        EXPECT_EQ(out->chainEndAudioBuffer(), signal.buffer()) << "no copy, so no delay";

        placeholder.connectDelay();
        const struct {
            std::vector<int32> values;
            std::vector<std::string> reported;
        } blocks[] = {
            {{}, {}},
            {{100, 480}, {"set_latency_from_engine(480)"}},
            {{0}, {"set_latency_from_engine(0)"}},
            {{65535}, {"set_latency_from_engine(65535)"}},
            // The last value counts, and one out of range is not reported at all.
            {{480, 65536}, {}},
            {{-1}, {}},
        };
        for (const auto& b : blocks) {
            placeholder.mSent.mLines.clear();
            placeholder.block(b.values);
            EXPECT_EQ(placeholder.mSent.mLines, b.reported) << b.values.size();
        }
    }
}

TEST(ProcessingDelayPlaceholderTest, TheNoteKindPassesItsNotesAndReportsAsTheOthers) {
    Placeholder placeholder("note_processing_delay_placeholder_component");
    ComponentNode& node = *placeholder.mNode;
    EXPECT_EQ(node.inportLayoutCode(0), engine::kNoteEventCode);
    EXPECT_EQ(node.outportLayoutCode(0), engine::kNoteEventCode);
    engine::EventOutport notes(engine::kNoteEventCode, 8);
    ASSERT_TRUE(node.connectInput(0, &notes));
    auto* out = dynamic_cast<engine::EventOutport*>(node.getOutport(0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->chainEndBuffer(), notes.ownBuffer());
    placeholder.connectDelay();
    placeholder.block({256});
    EXPECT_EQ(placeholder.mSent.mLines, (std::vector<std::string>{"set_latency_from_engine(256)"}));
}

} // namespace
} // namespace vnl::core::test
