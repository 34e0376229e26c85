/*
 * Makes the calls a plug-in would make on a Vst3Host and checks both the result code it gets back
 * and what arrives at the owner. FakeOwner writes the calls it receives as short texts into one
 * list and complaints into another, so a test can compare whole sequences, including the absence
 * of a call. The processing thread and the current editor view are plain members that a test sets.
 * The host is reference counted and points at the owner until detachInstance() cuts the tie; after
 * that it answers by itself.
 */
#include "pluginhost/lib/vst3/Vst3Host.h"

#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace engine;
using namespace vst3;
using base::core::String;

namespace {

/// Records what the host asks of its instance; parameter ids 100 and 200 are known as indexes 0 and 1.
class FakeOwner : public Vst3HostOwner {
public:
    // Driven by a flag, so a test can play the audio thread without starting one.
    bool isProcessingThread() const override { return mProcessing; }
    bool findParameterIndex(ParamID id, int32& index) const override {
        if (id != 100 && id != 200) {
            return false;
        }
        index = id == 100 ? 0 : 1;
        return true;
    }
    // Both report methods append to mReports. This one keeps the logAlways it was given, the
    // audio-thread one stores false.
    void reportMisbehaving(Complaint complaint, const String& text, bool logAlways) override {
        mReports.push_back({complaint, text.toStdString(), logAlways});
    }
    void reportComplaintFromAudioThread(Complaint complaint, const char* text) override {
        mReports.push_back({complaint, text, false});
    }
    // The text holds the index, not the id: "begin 0" for id 100 shows that the id was looked up
    // on the way.
    void beginParameterEdit(int32 index, ParamID) override { log("begin " + std::to_string(index)); }
    void parameterChanged(int32 index, ParamID, double value) override {
        log("change " + std::to_string(index) + " " + std::to_string(value));
    }
    void endParameterEdit(int32 index, ParamID) override { log("end " + std::to_string(index)); }
    void pluginModified() override { log("modified"); }
    void transportPlay() override { log("play"); }
    void resizeWindowFromPlugin(int32 width, int32 height) override {
        log("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    // The caller gets null whether or not the request came this far, so the logged id is what
    // tells the two apart.
    IContextMenu* createParameterContextMenu(ParamID id) override {
        log("menu " + std::to_string(id));
        return nullptr;
    }
    bool ignoresIoAndLatencyChanges() const override { return false; }
    bool isTakingStateSnapshot() const override { return false; }
    void markIoBusesChanged() override { log("io"); }
    void markLatencyChanged() override { log("latency"); }
    void markIoBusNamesChanged() override { log("names"); }
    void markParameterValuesChanged() override { log("values"); }
    void markParameterListChanged() override { log("list"); }
    IPlugView* currentEditorView() const override { return mView; }
    void beginRemoteControls() override { log("controls"); }
    void beginRemoteControlsPage(const String& name) override { log("page " + name.toStdString()); }
    void addRemoteControlsPageText(const String& text) override { log("text " + text.toStdString()); }
    void addRemoteControl(int32 slot, uint32 id) override {
        log("control " + std::to_string(slot) + " " + std::to_string(id));
    }
    void setRemoteControlName(const String& name) override { log("name " + name.toStdString()); }
    void endRemoteControls() override { log("publish"); }
    void selectRemoteControlsPage(int32 index) override { log("select " + std::to_string(index)); }

    struct Report {
        Complaint complaint;
        std::string text;
        bool logAlways;
    };
    // All calls share one list, which keeps their order; an extra or misplaced call therefore
    // fails a comparison too.
    void log(const std::string& call) { mCalls.push_back(call); }
    std::vector<std::string> mCalls;
    std::vector<Report> mReports;
    bool mProcessing = false;
    // The view that resizeView() is expected to be called with; the tests set it before they
    // resize.
    IPlugView* mView = nullptr;
};

/// A view that records the sizes it is given.
class FakeView : public IPlugView {
public:
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    // The views live on a test's stack, so the count is a constant and a release must not delete
    // anything.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult isPlatformTypeSupported(FIDString) override { return kResultOk; }
    tresult attached(void*, FIDString) override { return kResultOk; }
    tresult removed() override { return kResultOk; }
    tresult onWheel(float) override { return kResultOk; }
    tresult onKeyDown(char16_t, int16, int16) override { return kResultOk; }
    tresult onKeyUp(char16_t, int16, int16) override { return kResultOk; }
    tresult getSize(ViewRect*) override { return kResultOk; }
    // Stores a copy, as the rectangle behind the pointer belongs to the caller.
    tresult onSize(ViewRect* size) override {
        mSizes.push_back(*size);
        return kResultOk;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame*) override { return kResultOk; }
    tresult canResize() override { return kResultOk; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultOk; }
    std::vector<ViewRect> mSizes;
};

struct Vst3HostTest : ::testing::Test {
    // Gives the fixture's reference back instead of deleting the host. Detaching comes first
    // because owner is destroyed right after this body, while another reference could still keep
    // the host alive. One test has already detached by then, so a second detachInstance() must do
    // no harm.
    ~Vst3HostTest() override {
        host->detachInstance();
        host->release();
    }
    FakeOwner owner;
    // Declared after owner, whose address it takes, and created with a count of 1 that the
    // destructor releases.
    Vst3Host* host = new Vst3Host(&owner);
};

// Views the bytes of an interface id as the char pointer that queryInterface() takes; nothing is
// copied.
const char* tuid(const Iid& iid) { return reinterpret_cast<const char*>(iid.bytes); }

TEST_F(Vst3HostTest, NamesItselfWithATerminatingZero) {
    String128 name;
    // With x in every place, the string built below would run on past the name if the host left
    // out the zero.
    std::fill(std::begin(name), std::end(name), u'x');
    ASSERT_EQ(host->getName(name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"Ostrel Suite");
}

TEST_F(Vst3HostTest, FacesShareOneCountAndUnknownInterfacesAreRefused) {
    const struct {
        const Iid* iid;
        // Each interface base can sit at its own address inside the host, so the expected pointer
        // is made by static_cast. FUnknown is expected as the IHostApplication face, one fixed
        // address, since COM tells objects apart by it.
        void* face;
    } cases[] = {{&FUnknown_iid, static_cast<IHostApplication*>(host)},
                 {&IHostApplication_iid, static_cast<IHostApplication*>(host)},
                 {&IComponentHandler_iid, static_cast<IComponentHandler*>(host)},
                 {&IComponentHandler2_iid, static_cast<IComponentHandler2*>(host)},
                 {&IComponentHandler3_iid, static_cast<IComponentHandler3*>(host)},
                 {&IPlugFrame_iid, static_cast<IPlugFrame*>(host)},
                 {&IRemoteControlsListener_iid, static_cast<IRemoteControlsListener*>(host)}};
    for (const auto& c : cases) {
        void* obj = nullptr;
        // Asked through IPlugFrame, so the answers must not depend on the face the question came
        // in by.
        ASSERT_EQ(static_cast<IPlugFrame*>(host)->queryInterface(tuid(*c.iid), &obj), kResultOk);
        EXPECT_EQ(obj, c.face);
    }
    // 1 from creation, 7 from the queries above and 1 from this call make 9. The eight releases go
    // through another face and bring the count back to 1, the fixture's own.
    EXPECT_EQ(host->addRef(), 9u);
    for (int i = 0; i < 8; ++i) {
        static_cast<IComponentHandler*>(host)->release();
    }
    // Starts out non-null, so the null checked below has to be written by the refusal.
    void* obj = host;
    EXPECT_EQ(host->queryInterface(tuid(IAttributeList_iid), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(Vst3HostTest, CreatesMessagesAndAttributeListsOnly) {
    // Separate arrays for class and interface id, so that the two can be made to disagree further
    // down.
    char cid[16];
    char iid[16];
    std::memcpy(cid, IMessage_iid.bytes, 16);
    std::memcpy(iid, IMessage_iid.bytes, 16);
    void* obj = nullptr;
    ASSERT_EQ(host->createInstance(cid, iid, &obj), kResultOk);
    auto* message = static_cast<IMessage*>(obj);
    message->setMessageID("hello");
    EXPECT_STREQ(message->getMessageID(), "hello");
    EXPECT_EQ(message->release(), 0u); // the caller's only reference

    std::memcpy(cid, IAttributeList_iid.bytes, 16);
    std::memcpy(iid, IAttributeList_iid.bytes, 16);
    ASSERT_EQ(host->createInstance(cid, iid, &obj), kResultOk);
    EXPECT_EQ(static_cast<IAttributeList*>(obj)->release(), 0u);

    // cid still names the attribute list. obj still points at the list released above, so the
    // refusal has to overwrite it with null.
    std::memcpy(iid, IMessage_iid.bytes, 16); // mixed pair
    EXPECT_EQ(host->createInstance(cid, iid, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(host->createInstance(nullptr, nullptr, &obj), kResultFalse);
}

TEST_F(Vst3HostTest, EditsAreCheckedBeforeTheyReachTheInstance) {
    EXPECT_EQ(host->beginEdit(100), kResultOk);
    EXPECT_EQ(host->performEdit(100, 1.0), kResultOk);
    // Parameter 200 has no beginEdit() of its own; the change is passed on all the same.
    EXPECT_EQ(host->performEdit(200, 0.0), kResultOk);
    EXPECT_EQ(host->endEdit(100), kResultOk);
    // Just outside 0 to 1 on both sides, and NaN. Comparisons with NaN are false, so a check
    // written as "below 0 or above 1" would let it through.
    for (double bad : {1.0000001, -0.0001, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(host->performEdit(100, bad), kInvalidArgument) << bad;
    }
    EXPECT_EQ(owner.mCalls, (std::vector<std::string>{"begin 0", "change 0 1.000000", "change 1 0.000000", "end 0"}));
    // A value out of range is refused without a report, whereas the unknown id below is refused
    // and reported.
    EXPECT_TRUE(owner.mReports.empty());

    // The value 0.5 is valid, so the refusal is due to the id. The text prints the id as signed 32
    // bits, which turns 0xFFFFFFFF into -1.
    EXPECT_EQ(host->performEdit(0xFFFFFFFF, 0.5), kInvalidArgument);
    ASSERT_EQ(owner.mReports.size(), 1u);
    EXPECT_EQ(owner.mReports[0].text, "Received invalid parameter ID: -1");
    EXPECT_EQ(owner.mReports[0].complaint, Vst3HostOwner::kPerformEditUnknownId);
    EXPECT_TRUE(owner.mReports[0].logAlways);

    // From here on the host believes it is called from the processing thread: endEdit() is
    // refused, and the owner's call count stays at 4.
    owner.mProcessing = true;
    EXPECT_EQ(host->endEdit(100), kInternalError);
    EXPECT_EQ(owner.mReports.back().text, "IComponentHandler::endEdit() must be called from the UI-Thread!");
    EXPECT_EQ(owner.mReports.back().complaint, Vst3HostOwner::kEndEditFromProcessing);
    EXPECT_EQ(owner.mCalls.size(), 4u);
}

TEST_F(Vst3HostTest, CallsFromInsideThePluginsCodeAreTrappedAgain) {
    if (!base::core::kRealtimeAllocationTrapEnabled) {
        GTEST_SKIP() << "no allocation trap in this build";
    }
    // In this style gtest runs the test binary again for each death statement instead of only
    // forking, so the code ahead of the statement runs in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fake owner's recording takes the heap: reached from a plug-in's call on a real-time thread, where the
    // plug-in's own heap use is allowed, it must end the process as any heap use of ours there does.
    const struct {
        const char* name;
        // The lambdas capture nothing and so convert to plain function pointers.
        void (*call)(Vst3Host&);
    } cases[] = {
        {"beginEdit", [](Vst3Host& h) { h.beginEdit(100); }},
        {"performEdit", [](Vst3Host& h) { h.performEdit(100, 0.5); }},
        {"endEdit", [](Vst3Host& h) { h.endEdit(100); }},
        {"restartComponent", [](Vst3Host& h) { h.restartComponent(kLatencyChanged); }},
        {"setDirty", [](Vst3Host& h) { h.setDirty(true); }},
        {"requestPlay", [](Vst3Host& h) { h.requestPlay(); }},
    };
    for (const auto& c : cases) {
        // The inner scope lifts the trap for the plug-in's code, so the child dies only if the
        // host arms it again on the way in. If it did not, the owner's allocation would pass and
        // the expectation would fail.
        EXPECT_DEATH(
            {
                base::core::RealtimeScope audioThread;
                base::core::RealtimeAllocationAllowed pluginCode;
                c.call(*host);
            },
            "Heap allocation on a real-time thread")
            << c.name;
    }
}

TEST_F(Vst3HostTest, RestartFlagsMarkTheMatchingChanges) {
    const struct {
        int32 flags;
        // Vectors are compared whole, so the marks stand in the order the host makes them: io,
        // latency, names, values, list. Changed titles count as "values", a changed MIDI
        // assignment as "list".
        std::vector<std::string> marks;
    } cases[] = {{kReloadComponent, {"io", "latency", "names", "values", "list"}},
                 {kLatencyChanged, {"latency"}},
                 {kParamTitlesChanged | kIoChanged, {"io", "values"}},
                 {kMidiCCAssignmentChanged, {"list"}},
                 {kNoteExpressionChanged, {}}};
    for (const auto& c : cases) {
        // One owner serves all cases, so the marks of the previous one have to go first.
        owner.mCalls.clear();
        EXPECT_EQ(host->restartComponent(c.flags), kResultOk);
        EXPECT_EQ(owner.mCalls, c.marks) << c.flags;
    }
    owner.mProcessing = true;
    EXPECT_EQ(host->restartComponent(kLatencyChanged), kResultOk); // reported, carried out
    EXPECT_EQ(owner.mReports.back().complaint, Vst3HostOwner::kRestartFromProcessing);
}

TEST_F(Vst3HostTest, ResizeChecksTheViewAndTheSize) {
    FakeView view;
    FakeView other;
    owner.mView = &view;
    // Only the extent counts: {5, 5, 15, 15} is 10x10, the smallest size accepted, and reaches the
    // view moved to the origin as {0, 0, 10, 10}.
    ViewRect smallest{5, 5, 15, 15};
    EXPECT_EQ(host->resizeView(&view, &smallest), kResultOk);
    ViewRect largest{0, 0, 16000, 16000};
    EXPECT_EQ(host->resizeView(&view, &largest), kResultOk);
    ASSERT_EQ(view.mSizes.size(), 2u);
    EXPECT_EQ(view.mSizes[0].right, 10);
    EXPECT_EQ(view.mSizes[0].left, 0);

    // One below 10 in width and one above 16000 in height, each with the other side valid, so a
    // check of a single dimension would miss one of them.
    ViewRect narrow{0, 0, 9, 500};
    ViewRect tall{0, 0, 500, 16001};
    EXPECT_EQ(host->resizeView(&view, &narrow), kInvalidArgument);
    EXPECT_EQ(host->resizeView(&view, &tall), kInvalidArgument);
    EXPECT_EQ(owner.mReports[0].text, "IPlugFrame::resizeView() was called with invalid new size: 9x500");
    // The size was accepted a moment ago; only the view differs from the owner's.
    EXPECT_EQ(host->resizeView(&other, &largest), kInvalidArgument);
    EXPECT_EQ(owner.mReports.back().complaint, Vst3HostOwner::kResizeForeignView);
    // rfind() with position 0 tests for a prefix. The rest of the text is an address, which
    // changes from run to run.
    EXPECT_EQ(owner.mReports.back().text.rfind("IPlugFrame::resizeView() was called with a view pointer different than "
                                               "expected: 0x",
                                               0),
              0u);
    EXPECT_EQ(host->resizeView(&view, nullptr), kInvalidArgument);
    // The refused sizes reached neither the owner nor the view.
    EXPECT_EQ(owner.mCalls, (std::vector<std::string>{"resize 10x10", "resize 16000x16000"}));
    EXPECT_EQ(view.mSizes.size(), 2u);
}

TEST_F(Vst3HostTest, RemoteControlsTransportAndDirtyReachTheInstance) {
    host->beginRemoteControls();
    // This text does not turn up in the expected calls, and neither do the ends of a control or a
    // page. The end of the whole set arrives as "publish".
    host->setRemoteControlsText("dropped");
    host->beginRemoteControlsPage("Main");
    host->addRemoteControlsPageText("tag");
    host->addRemoteControl(2, 100);
    host->setRemoteControlName("Cutoff");
    host->endRemoteControl();
    host->endRemoteControlsPage();
    host->endRemoteControls();
    host->selectRemoteControlsPage(1);
    host->requestPlay();
    host->setDirty(1);
    // Refused, and without any trace in the owner's calls.
    EXPECT_EQ(host->requestOpenEditor("editor"), kResultFalse);
    const ParamID id = 200;
    // Both menu requests return null, but only the one with an id gets as far as the owner, as
    // "menu 200".
    EXPECT_EQ(host->createContextMenu(nullptr, &id), nullptr);
    EXPECT_EQ(host->createContextMenu(nullptr, nullptr), nullptr);
    EXPECT_EQ(owner.mCalls, (std::vector<std::string>{"controls", "page Main", "text tag", "control 2 100",
                                                      "name Cutoff", "publish", "select 1", "play", "modified",
                                                      "menu 200"}));
}

TEST_F(Vst3HostTest, ADetachedHostAnswersWithoutAnInstance) {
    host->detachInstance();
    FakeView view;
    ViewRect rect{0, 0, 1, 1};
    const ParamID id = 100;
    // Without an instance the id cannot be looked up, yet a valid edit is still answered with
    // success.
    EXPECT_EQ(host->beginEdit(id), kResultOk);
    EXPECT_EQ(host->performEdit(id, 2.0), kInvalidArgument); // the value check comes first
    // Unlike the edits, a restart without an instance is answered with kResultFalse.
    EXPECT_EQ(host->restartComponent(kReloadComponent), kResultFalse);
    EXPECT_EQ(host->createContextMenu(nullptr, &id), nullptr);
    // With an instance 1x1 would be refused, being under the limit of 10; here neither view nor
    // size is checked.
    EXPECT_EQ(host->resizeView(&view, &rect), kResultOk);
    EXPECT_EQ(host->requestPlay(), kResultOk);
    // The owner is still alive at this point, so a call through a leftover pointer would show up
    // here.
    EXPECT_TRUE(owner.mCalls.empty());
    EXPECT_TRUE(owner.mReports.empty());
}

} // namespace
