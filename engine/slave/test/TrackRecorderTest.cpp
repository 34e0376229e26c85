// The track recorder on a test device: an armed track whose input is a hardware input records exactly what the
// device delivered into a numbered WAV file under the project folder, reporting its steps in order; an unarmed
// track records no file; a missing file name provider and the application's error simulation are reported;
// parameter changes that do not fit into the list are counted, not stored. From a note source: recorded notes
// with their ids, lengths and expressions relative to the clip, held notes ended when the clip stops, and the note
// ring's 100 ms of memory before a recording starts.

#include "engine/slave/model/recording/TrackRecorder.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/media/SampleData.h"
#include "engine/core/media/WaveSampleFile.h"
#include "engine/core/test/FakeIoDevice.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/core/test/WavTestSupport.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/recording/EngineRecordedFileNameProvider.h"
#include "engine/slave/model/recording/SampleBackgroundWriter.h"
#include "engine/slave/model/recording/TrackRecorderNode.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/IoBusSelectors.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"
#include "engine/slave/model/routing/TrackAudioDestination.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/ClipNodesTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/MixerTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::test::warpMarkersOf;
using base::core::SmartPtr;
using base::core::String;

// Frames per device block. At 48 kHz and 120 bpm a beat lasts 24,000 frames, so a block is
// 256/24,000 of a beat.
constexpr int32 kBlock = 256;
constexpr int32 kInputs = 2;

/// Input sample `index` (counted over the whole run) of `channel`: distinct, and exact in 24 bits.
float injected(int64 index, int32 channel) {
    // The steps run from -4,000,000 to 3,999,999 and are divided by 2^23, so the magnitude stays
    // below 0.48. 7919 shares no factor with 8,000,000, so a channel repeats a value only after
    // 8,000,000 frames, far more than a test runs. Frame 0 gives step -4,000,000 on channel 0 and
    // -3,895,271 on channel 1.
    const auto step = static_cast<int32>((index * 7919 + channel * 104729) % 8000000) - 4000000;
    return static_cast<float>(step) / 8388608.0F;
}

/// The test device: its inputs carry injected(); counts the frames delivered.
class InjectingDevice : public engine::test::FakeIoDevice {
public:
    // The configuration comes from a static method because the base class is constructed from it
    // before this object's own members exist.
    explicit InjectingDevice(bool realTime) : FakeIoDevice(config(realTime)) {}

    static engine::test::FakeIoDeviceConfig config(bool realTime) {
        engine::test::FakeIoDeviceConfig c;
        c.mBlockSize = kBlock;
        c.mInputChannels = kInputs;
        c.mOutputChannels = 2;
        c.mRealTime = realTime;
        return c;
    }

    void readInputs(engine::AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                    int32) override {
        // Every frame gets its own value, so the buffer must not be left marked as holding one
        // constant.
        buffer.setConstant(false);
        float* samples = buffer.samples();
        for (int32 f = 0; f < frames; ++f) {
            // Samples are interleaved: frame f of buffer channel c lies at f times the channel
            // count plus c. The map turns the buffer's channel into the device input it stands
            // for, so a mix-up of channels changes the values.
            for (int32 c = 0; c < channelCount; ++c)
                samples[f * buffer.channels() + c] = injected(mDelivered + f, channelMap[c]);
        }
        // Counted after the frames are written: during a block this is the run's index of its
        // first frame, between blocks the number of frames delivered so far. The tests use it as
        // the upper bound of a take's length and to find where a take started.
        mDelivered += frames;
    }
    int32 inputLatency() override { return mInputLatency; }

    int64 mDelivered = 0;
    int32 mInputLatency = 0;
};

/// A recorder that keeps the ids of the node's messages in order.
class LoggingRecorder : public TrackRecorder {
public:
    // The id is logged whatever the payload is. The two casts then pick out the numbers the tests
    // ask for, and a payload of another type just fails both. The message goes on to the base
    // class last, so the recorder still behaves as it does without the log.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override {
        mIds.push_back(id);
        if (const auto* m = dynamic_cast<const TrackRecorderFileMessage*>(payload)) {
            if (id == TrackRecorderNode::kFileFinishedMessage)
                mFinishedFrames.push_back(m->mFrames);
            // Kept for every file message, the finished one included, so a take that went well
            // leaves one empty text here and a failed one leaves two texts.
            mErrors.push_back(m->mError.toStdString());
        }
        if (const auto* m = dynamic_cast<const TrackRecorderMessage*>(payload)) {
            // Summed, so the total holds even if the drops are reported in several messages.
            if (id == TrackRecorderNode::kDroppedRecordsMessage)
                mDropped += static_cast<int32>(m->mValues[0]);
            if (id == TrackRecorder::kStartAudioFile)
                mFileNumbers.push_back(static_cast<int32>(m->mValues[1]));
        }
        TrackRecorder::receiveNodeMessage(id, payload);
    }
    std::vector<int32> mIds;
    std::vector<int64> mFinishedFrames;
    std::vector<std::string> mErrors;
    std::vector<int32> mFileNumbers;
    int32 mDropped = 0;
};

/// A project with one track fed by hardware inputs 0 and 1, its recorder and a file name provider "take".
class TrackRecorderTest : public engine::test::WavTestDirectory {
protected:
    // The name is handed to the directory fixture, whose folder serves as the project folder.
    TrackRecorderTest() : WavTestDirectory("track-recorder") {}

    // The base class comes first because the project folder is set to its directory. The pools are
    // set up before the project is built, and the track comes last because it needs both the
    // hardware input and the recorder.
    void SetUp() override {
        WavTestDirectory::SetUp();
        TestWorld::initializePools();
        // The running block size is a process-wide value, so it is remembered here and put back in
        // TearDown for the tests that run after this one.
        mBlockSizeBefore = engine::runningInternalBlockSize();
        mProject = makeTestProject(120.0);
        mProject.trackGroup->ChannelBase::setActive(true);
        mProject.document->setProjectDirPath(String(mDirectory.string()));
        mRoot = new VantelDocument();
        mParent = solvane::core::DefaultObjectManager::create(mRoot.get());
        mManager = new EngineDocumentObjectManager(nullptr, mParent.get());

        // One stereo source on device inputs 0 and 1, shared by every track that addInputTrack()
        // makes.
        auto input = makeCoreObject<EngineHardwareAudioSource>("engine_hardware_audio_source");
        input->setAudioBusType(&AudioBusType::STEREO);
        input->getChannelRouting() = {0, 1};
        mProject.document->insertEngineHardwareAudioSource(input.get(), 0);
        mInput = input;
        mRecorder = make<LoggingRecorder>();
        mTrack = addInputTrack(mRecorder.get());
    }

    /// A track summing the hardware input, recorded by `recorder`, appended to the main tracks.
    SmartPtr<Track> addInputTrack(LoggingRecorder* recorder) {
        // Mixer strip, input summation and recorder are stored before the track joins the group.
        // Inserting at the current count appends it, so the order of the calls is the order of the
        // tracks, which the test of the file numbers depends on.
        SmartPtr<Track> track = make<Track>();
        track->ChannelBase::setActive(true);
        track->TrackBase::setIsArrangementActive(true);
        SmartPtr<TrackMixerModule> strip = makeStrip(1.0, 0.0, false);
        storeMember(track->getMixerRelationship(), strip.get());
        auto summation = makeCoreObject<TrackAudioDestination>("track_audio_destination");
        summation->setAudioBusType(&AudioBusType::STEREO);
        summation->insertSource(mInput.get(), 0);
        storeMember(track->getInputSummationPointRelationship(), summation.get());
        storeMember(track->getTrackRecorderRelationship(), recorder);
        mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(track.get(),
                                                                  mProject.trackGroup->getOwnedMainTracksCount());
        return track;
    }

    void TearDown() override {
        // A test that never called start() has no engine and no open action. Otherwise the action
        // is ended before the engine stops, and the manager is detached once it has stopped.
        if (mEngine != nullptr) {
            mManager->endAction();
            mEngine->stop();
            mManager->detachEngine();
        }
        mProject = TestProject();
        mInput = nullptr;
        mTrack = nullptr;
        mRecorder = nullptr;
        mEngine = nullptr;
        mManager = nullptr;
        // The writer runs on a thread of its own and may still be busy with a file, so it is
        // waited for before the base class takes the directory down.
        SampleBackgroundWriter::waitUntilIdle();
        engine::setRunningInternalBlockSize(mBlockSizeBefore);
        WavTestDirectory::TearDown();
    }

    // With the base name "take" the files are called take-1.wav, take-2.wav and so on. A test that
    // leaves this call out runs with a recorder that has no name for a file.
    void addProvider() {
        auto provider = makeCoreObject<EngineRecordedFileNameProvider>("engine_recorded_file_name_provider");
        provider->getClassDefinition()->getBaseNameDefinition()->set(provider.get(), String("take"));
        mProject.document->insertRecordedFileNameProvider(provider.get(), 0);
        mRecorder->TrackRecorderBase::setRecordedFileNameProvider(provider.get());
    }

    // The arm state and the transport are set before the engine exists, so the nodes start with
    // them; whatever a test puts into the track beforehand is included too. The action opened here
    // stays open until apply() or TearDown() ends it, and model changes made in a test collect in
    // it.
    void start(bool realTime, bool armed) {
        mTrack->TrackBase::setArm(armed);
        mProject.transport->TransportBase::setIsPlaying(true);
        mProject.transport->TransportBase::setRecord(true);
        mDevice = new InjectingDevice(realTime);
        mEngine = std::make_unique<VantelEngine>(mProject.document.get(), mManager.get(), mDevice.get());
        mManager->beginAction();
        mEngine->start();
    }

    /// Ends the open action (its batch reaches the audio thread with the next block) and opens the next one.
    void apply() {
        mManager->endAction();
        mManager->beginAction();
    }

    void run(int32 blocks) {
        // The test drives the device by hand, so it decides how many frames pass: run(40) is
        // 10,240 frames.
        for (int32 i = 0; i < blocks; ++i)
            mDevice->runBlock(kBlock);
    }

    /// Delivers what the nodes posted, after the writer has run everything.
    void deliver() {
        // The order matters: a report the writer makes after processReturns() would stay
        // undelivered.
        SampleBackgroundWriter::waitUntilIdle();
        mEngine->nodeManager()->processReturns();
    }

    // The change reaches the audio thread only with a block, so blocks have to run before the
    // recorder can stop. They also provide the 512 frames from which a file still takes its
    // latency tail. Only then are the messages fetched.
    void stopRecording() {
        mProject.transport->setRecord(false);
        apply();
        run(2);
        deliver();
    }

    // Creates nothing: it returns the node the recorder has at that moment, which may be null, so
    // the tests check it once before using it.
    TrackRecorderNode* recorderNode() const { return static_cast<TrackRecorderNode*>(mRecorder->getNode()); }

    /// What playKeyboardClipTrack sets up and the test keeps while it runs.
    struct KeyboardClipTrack {
        // The track's node works with the keyboard node and the lane by pointer. This struct is a
        // local of the test and goes before TearDown(), so the test has to take the lane off and
        // deselect the keyboard at its end. The object is declared before its node and so outlives
        // it.
        SmartPtr<ComputerKeyboardSource> mKeyboardObject;
        std::unique_ptr<ComputerKeyboardSourceNode> mKeyboard;
        ClipEventTimelineNode mLane{nullptr};
    };
    /// The track with a device chain and the computer keyboard selected, started (`armed`, the transport recording
    /// without overdub) playing an arrangement note clip: key 48 on every eighth of a beat (3,000 frames at
    /// 120 bpm), off a sixteenth later, so blocks without notes lie between.
    TrackNode* playKeyboardClipTrack(KeyboardClipTrack& played, bool armed) {
        // The order has three stages: what the track's node is built from is stored before
        // start(), the node exists after it, and only then can the lane, the players and the
        // keyboard be attached to it.
        played.mKeyboardObject = make<ComputerKeyboardSource>();
        played.mKeyboard = std::make_unique<ComputerKeyboardSourceNode>(played.mKeyboardObject.get(), nullptr);
        played.mKeyboard->initialize();
        storeMember(mTrack->getTrackSourceRelationship(), make<SourceSelector>().get());
        storeMember(mTrack->getDeviceChainRelationship(), make<DeviceChain>().get());
        mTrack->ChannelBase::setFilterNoteChannel(-1);
        mTrack->ChannelBase::setOverrideNoteChannel(-1);
        mProject.transport->TransportBase::setOverdubWhenRecording(false);
        std::vector<PlaybackRecord> records;
        // For k = 1 the key goes on at 1/8 beat, frame 3,000, and off at 3/16 beat, frame 4,500.
        // The last one goes on at 7.875 beats and off at 7.9375, inside the clip's eight beats.
        // Starting at 1 leaves the clip's first 3,000 frames without notes.
        for (int64 k = 1; k < 64; ++k) {
            records.push_back(noteOn(clipBeats(k, 8), 0, 48));
            records.push_back(noteOff(clipBeats(2 * k + 1, 16), 0, 48));
        }
        ClipShape shape;
        // Without a loop the clip plays once: eight beats are 192,000 frames, or 750 blocks. A
        // test that needs notes has to stay within that.
        shape.mLoop = false;
        shape.mLength = clipBeats(8);
        shape.mPlayStop = clipBeats(8);
        TestClip clip(true, 0, shape, records);
        played.mLane.initialize();
        // The clip object is a local here while the lane goes on playing, so its node is released
        // from it and handed to the lane.
        played.mLane.addChild(0, clip.release(), 0);
        addProvider();
        start(true, armed);
        auto* track = static_cast<TrackNode*>(mTrack->getNode());
        track->sequencers().setArrangementLane(&played.mLane);
        // The track was built without a clip, so its note lane holds no players yet, and a lane
        // without players stays silent.
        giveNotePlayers(track->sequencers().noteLane());
        track->inputSelector()->select(played.mKeyboard.get(), true);
        return track;
    }

    /// The frames of `name` under the project's recordings folder, channel by channel.
    std::vector<std::vector<float>> readRecording(const std::string& name, engine::WaveSampleFile& wave) const {
        // The file stays open in the caller's object, which may ask it more or close it before
        // reading the raw bytes.
        wave.open(String((mDirectory / "recordings" / name).string()), 0, engine::SampleFileRead);
        const int64 frames = wave.getFrameCount();
        // An empty file would ask for a sample buffer of length 0, so at least one frame is
        // allocated. The result still uses the true count and has empty channels then.
        SmartPtr<engine::SampleData> data(
            new engine::SampleData(static_cast<uint64_t>(std::max<int64>(frames, 1)), wave.getChannelCount()));
        wave.readFrames(0, frames, *data);
        std::vector<std::vector<float>> result(wave.getChannelCount());
        for (uint32_t c = 0; c < wave.getChannelCount(); ++c)
            result[c].assign(data->getChannel(c), data->getChannel(c) + frames);
        return result;
    }

    TestProject mProject;
    SmartPtr<EngineHardwareAudioSource> mInput;
    SmartPtr<Track> mTrack;
    SmartPtr<LoggingRecorder> mRecorder;
    SmartPtr<VantelDocument> mRoot;
    SmartPtr<solvane::core::DefaultObjectManager> mParent;
    SmartPtr<EngineDocumentObjectManager> mManager;
    SmartPtr<InjectingDevice> mDevice;
    std::unique_ptr<VantelEngine> mEngine;
    int32 mBlockSizeBefore = 0;
};

TEST_F(TrackRecorderTest, ARecordedTakeEqualsTheInjectedInputSampleForSample) {
    for (const bool realTime : {true, false}) {
        SCOPED_TRACE(realTime ? "real time" : "offline");
        // The second mode starts from a fresh fixture: a new folder, a new provider and an empty
        // message log. That is why both passes look for take-1.wav.
        if (mEngine != nullptr) {
            TearDown();
            SetUp();
        }
        addProvider();
        start(realTime, true);
        run(40); // more than two of the writer's 4,096-frame blocks
        ASSERT_NE(recorderNode(), nullptr);
        EXPECT_TRUE(recorderNode()->audioFileOpen());
        stopRecording();
        EXPECT_FALSE(recorderNode()->audioFileOpen());

        engine::WaveSampleFile wave;
        const auto frames = readRecording("take-1.wav", wave);
        // One vector per channel, so this checks for a stereo file before both channels are read.
        ASSERT_EQ(frames.size(), 2u);
        const auto length = static_cast<int64>(frames[0].size());
        // Recording starts with the first block the track runs and ends with the block the stop reaches.
        EXPECT_GE(length, 40 * kBlock);
        EXPECT_LE(length, mDevice->mDelivered);
        // The take is a stretch of the input: find where it starts, then every sample must match.
        int64 offset = -1;
        // The first frame is compared on both channels, and no frame of the run repeats another,
        // so at most one offset fits. The bound keeps the whole take inside the delivered input,
        // so the comparison below does not run past it.
        for (int64 i = 0; i + length <= mDevice->mDelivered && offset < 0; ++i) {
            if (frames[0][0] == injected(i, 0) && frames[1][0] == injected(i, 1))
                offset = i;
        }
        ASSERT_GE(offset, 0) << "the first recorded frame is no input frame";
        int64 mismatches = 0;
        for (int64 f = 0; f < length; ++f) {
            // A comparison counts as 0 or 1, so this sums the samples that differ. They are
            // compared exactly, with no tolerance, because the injected values survive 24 bits
            // unchanged.
            for (int32 c = 0; c < 2; ++c)
                mismatches += frames[static_cast<size_t>(c)][static_cast<size_t>(f)] != injected(offset + f, c);
        }
        EXPECT_EQ(mismatches, 0);
        // The file ties into the timeline: (0, 0) and (its beat length, its length in seconds).
        wave.close();
        const auto markers = warpMarkersOf(contents("recordings/take-1.wav"));
        ASSERT_EQ(markers.size(), 2u);
        EXPECT_EQ(markers[0], std::make_pair(0.0, 0.0));
        // A take of 10,240 frames lasts 0.2133 seconds, which is 0.4267 beats at two beats per
        // second. The seconds must match to a rounding error, the beats to within one block,
        // 256/24,000 or about 0.0107.
        EXPECT_NEAR(markers[1].second, static_cast<double>(length) / 48000.0, 1e-9);
        // 120 bpm; the transport may take part of its first block to start moving.
        EXPECT_NEAR(markers[1].first, static_cast<double>(length) / 48000.0 * 2.0, kBlock / 24000.0);

        // The steps in order: recording, file, clip; then the clip, the file and the recording end. The writer's
        // report comes from its own thread, at any point after the file's end.
        std::vector<int32> steps;
        // Clip ends and cleared ranges may come any number of times, so they are left out together
        // with the writer's report before the order is compared.
        for (int32 id : mRecorder->mIds) {
            if (id != TrackRecorder::kClipEnd && id != TrackRecorder::kClearRange &&
                id != TrackRecorderNode::kFileFinishedMessage)
                steps.push_back(id);
        }
        const std::vector<int32> expected = {TrackRecorder::kStartRecording, TrackRecorder::kStartAudioFile,
                                             TrackRecorder::kStartAudioClip, TrackRecorder::kStopAudioClip,
                                             TrackRecorder::kStopAudioFile,  TrackRecorder::kStopRecording};
        EXPECT_EQ(steps, expected);
        const auto& ids = mRecorder->mIds;
        const auto finished = std::find(ids.begin(), ids.end(), TrackRecorderNode::kFileFinishedMessage);
        ASSERT_NE(finished, ids.end());
        // The writer's report has no fixed place among the later steps, so it is only required to
        // come after the clip's stop.
        EXPECT_GT(finished - std::find(ids.begin(), ids.end(), TrackRecorder::kStopAudioClip), 0);
        ASSERT_EQ(mRecorder->mFinishedFrames.size(), 1u);
        EXPECT_EQ(mRecorder->mFinishedFrames[0], length);
        // Exactly one file message with an empty text: the writer finished the file without an
        // error.
        EXPECT_EQ(mRecorder->mErrors, std::vector<std::string>{""});
    }
}

TEST_F(TrackRecorderTest, ASelectedHardwareInputIsRecordedWithItsLatencyCompensated) {
    // More than a block of 256 frames, so the compensation has to carry on over a block boundary.
    constexpr int32 kLatency = 300;
    // The setting is process-wide: it must not outlive the test, whatever fails.
    struct Restore {
        // The destructor runs on every way out of the test, including an early return from a
        // failed ASSERT, and before TearDown() releases the project. The document is looked up
        // when it runs, so it is the one of the last pass.
        std::function<void()> mRestore;
        ~Restore() { mRestore(); }
    } restore{[this] { mProject.document->setCompensateLatencyForAudioRecording(false); }};
    for (const bool compensate : {false, true}) {
        SCOPED_TRACE(compensate ? "compensated" : "not compensated");
        if (mEngine != nullptr) {
            TearDown();
            SetUp();
        }
        // The selector has to be there before start(), since the node's inputSelector() is used
        // right after it.
        storeMember(mTrack->getTrackSourceRelationship(), make<SourceSelector>().get());
        mProject.document->setCompensateLatencyForAudioRecording(compensate);
        addProvider();
        start(true, true);
        mDevice->mInputLatency = kLatency;
        auto* track = static_cast<TrackNode*>(mTrack->getNode());
        track->inputSelector()->select(mInput->getNode(), true);
        // The first frame the recording takes: the start of the block in which the recorder starts.
        int64 start = -1;
        // The delivered count is read before each block and kept for the first block after which
        // the file is open. A file opened in the second block gives 256.
        for (int32 b = 0; b < 12; ++b) {
            const int64 before = mDevice->mDelivered;
            run(1);
            if (start < 0 && recorderNode()->audioFileOpen())
                start = before;
        }
        ASSERT_GE(start, 0);
        stopRecording();

        engine::WaveSampleFile wave;
        const auto frames = readRecording("take-1.wav", wave);
        ASSERT_EQ(frames.size(), 2u);
        ASSERT_FALSE(frames[0].empty());
        // The device's input lags by its latency: compensated, the file leaves out as many frames at its start and
        // takes as many after its stop.
        const int64 offset = start + (compensate ? kLatency : 0);
        int64 mismatches = 0;
        for (size_t f = 0; f < frames[0].size(); ++f) {
            for (int32 c = 0; c < 2; ++c)
                mismatches += frames[static_cast<size_t>(c)][f] != injected(offset + static_cast<int64>(f), c);
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// The two halves of the recorder's work are told apart: the recording itself is reported with a
// start and one stop, while no file, no folder and no cleared range may come of it.
TEST_F(TrackRecorderTest, AnUnarmedTrackPlayingItsArrangementReportsTheRecordingButWritesAndClearsNothing) {
    addProvider();
    start(true, false);
    run(8);
    stopRecording();
    EXPECT_FALSE(std::filesystem::exists(mDirectory / "recordings"));
    const auto& ids = mRecorder->mIds;
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), TrackRecorder::kStartRecording);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorder::kStartAudioFile), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorder::kStopRecording), 1);
    // The track plays its arrangement: the recording keeps it.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorder::kClearRange), 0);
}

// Four blocks run unarmed, then 20 armed and the two of the stop. The file must hold at least the
// 20 blocks, 5,120 frames, and fewer than all but three of the delivered blocks, which shows that
// the unarmed stretch was left out.
TEST_F(TrackRecorderTest, ArmingDuringTheRecordingStartsTheClipThere) {
    addProvider();
    start(true, false);
    run(4);
    mTrack->setArm(true);
    apply();
    run(20);
    stopRecording();
    engine::WaveSampleFile wave;
    const auto frames = readRecording("take-1.wav", wave);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_GE(frames[0].size(), static_cast<size_t>(20 * kBlock));
    EXPECT_LT(frames[0].size(), static_cast<size_t>(mDevice->mDelivered - 3 * kBlock));
}

// addProvider() is not called, so the armed recorder has nothing to name a file with. It must post
// its message about that and neither report the start of a file nor create the folder.
TEST_F(TrackRecorderTest, WithoutAFileNameProviderNothingIsWrittenAndTheRecorderSaysSo) {
    start(true, true);
    run(4);
    stopRecording();
    EXPECT_FALSE(std::filesystem::exists(mDirectory / "recordings"));
    const auto& ids = mRecorder->mIds;
    EXPECT_GT(std::count(ids.begin(), ids.end(), TrackRecorderNode::kNoProviderMessage), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorder::kStartAudioFile), 0);
}

TEST_F(TrackRecorderTest, TheErrorSimulationFailsTheFileAndBothReportsArrive) {
    addProvider();
    // The track starts unarmed so that the simulation is set before a file is opened; arming it
    // then triggers the opening that fails.
    start(true, false);
    mRecorder->simulateErrorOnRecordingAudio(1);
    mTrack->setArm(true);
    apply();
    run(4);
    stopRecording();
    EXPECT_FALSE(std::filesystem::exists(mDirectory / "recordings" / "take-1.wav"));
    const auto& ids = mRecorder->mIds;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorderNode::kFileFailedMessage), 1);
    ASSERT_EQ(mRecorder->mFinishedFrames.size(), 1u);
    EXPECT_EQ(mRecorder->mFinishedFrames[0], 0);
    // The recorder's own failure message and the writer's finished message each carry a text. The
    // finished message comes although no frame was written, with a count of 0, and its text
    // contains that of the failure.
    ASSERT_EQ(mRecorder->mErrors.size(), 2u);
    EXPECT_EQ(mRecorder->mErrors[0], "Simulated error opening file for recording");
    EXPECT_NE(mRecorder->mErrors[1].find("Simulated error opening file for recording"), std::string::npos);
}

TEST_F(TrackRecorderTest, TracksFarDownAWideProjectStartRecordingMidRunAndTakeTheirFilesInTrackOrder) {
    addProvider();
    EngineRecordedFileNameProvider* provider = mRecorder->getRecordedFileNameProvider();
    // 200 tracks on the same input; the first is the fixture's.
    constexpr int32 kTracks = 200;
    // The fixture's track is number 0, and the loop adds 199 more that share its provider, so
    // their files draw from one count.
    std::vector<SmartPtr<Track>> tracks = {mTrack};
    std::vector<SmartPtr<LoggingRecorder>> recorders = {mRecorder};
    for (int32 i = 1; i < kTracks; ++i) {
        SmartPtr<LoggingRecorder> recorder = make<LoggingRecorder>();
        recorder->TrackRecorderBase::setRecordedFileNameProvider(provider);
        tracks.push_back(addInputTrack(recorder.get()));
        recorders.push_back(recorder);
    }
    start(false, false);
    // Playing with nothing recording: every recorder only keeps its lengths.
    mProject.transport->setRecord(false);
    apply();
    run(8);
    deliver();
    for (const SmartPtr<LoggingRecorder>& recorder : recorders)
        recorder->mIds.clear();

    // The two armed tracks open their files in the recording step's track order, whichever core ran them.
    constexpr int32 kLast = kTracks - 1;
    constexpr int32 kEarly = 5;
    // The last track is armed before the early one. If the numbers followed the order of arming,
    // track 199 would get 1; expected is 1 for track 5 and 2 for track 199.
    tracks[kLast]->setArm(true);
    tracks[kEarly]->setArm(true);
    mProject.transport->setRecord(true);
    apply();
    run(12);
    auto* last = static_cast<TrackRecorderNode*>(recorders[kLast]->getNode());
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->audioFileOpen());
    stopRecording();
    EXPECT_EQ(recorders[kEarly]->mFileNumbers, std::vector<int32>{1});
    EXPECT_EQ(recorders[kLast]->mFileNumbers, std::vector<int32>{2});
    ASSERT_EQ(recorders[kLast]->mFinishedFrames.size(), 1u);
    // Twelve blocks ran after the recording was switched on, so the file holds at least 3,072
    // frames.
    EXPECT_GE(recorders[kLast]->mFinishedFrames[0], 12 * kBlock);
    // The unarmed tracks report the recording but write nothing.
    for (int32 i : {0, kEarly + 1, kLast - 1}) {
        SCOPED_TRACE(i);
        const std::vector<int32>& ids = recorders[static_cast<size_t>(i)]->mIds;
        EXPECT_NE(std::find(ids.begin(), ids.end(), TrackRecorder::kStartRecording), ids.end());
        EXPECT_TRUE(recorders[static_cast<size_t>(i)]->mFileNumbers.empty());
    }
}

// Disarming in the middle ends the first file while the transport goes on recording, and arming
// again opens a second one. The provider counts on by itself, so the first take is not
// overwritten.
TEST_F(TrackRecorderTest, TwoFilesOfOneProviderGetTheNextNumbers) {
    addProvider();
    start(true, true);
    run(4);
    mTrack->setArm(false);
    apply();
    run(2);
    mTrack->setArm(true);
    apply();
    run(4);
    stopRecording();
    EXPECT_TRUE(std::filesystem::exists(mDirectory / "recordings" / "take-1.wav"));
    EXPECT_TRUE(std::filesystem::exists(mDirectory / "recordings" / "take-2.wav"));
    EXPECT_EQ(mRecorder->mFinishedFrames.size(), 2u);
}

// The list is filled in one go with three records more than it takes. The appending runs on a
// real-time thread, so the list has to have its full size beforehand. The next block empties it
// and reports the three as dropped.
TEST_F(TrackRecorderTest, TimedRecordsBeyondTheListAreCountedNotStored) {
    addProvider();
    start(true, false);
    run(1);
    TrackRecorderNode* node = recorderNode();
    ASSERT_NE(node, nullptr);
    engine::test::runRealtime([&] {
        for (int32 i = 0; i < TrackRecorderNode::kTimedRecordCapacity + 3; ++i)
            node->appendTimedRecord(nullptr, 0, 0.5, 0.25, AutomationRecordKind::kChange);
    });
    EXPECT_EQ(node->pendingTimedRecords(), TrackRecorderNode::kTimedRecordCapacity);
    run(1);
    EXPECT_EQ(node->pendingTimedRecords(), 0);
    deliver();
    EXPECT_EQ(mRecorder->mDropped, 3);
}

TEST_F(TrackRecorderTest, AnArmedTrackRecordsItsSelectedKeyboardAndKeepsItsSequencedNotesOutOfTheTake) {
    // The keyboard outlives the track that selects it.
    SmartPtr<ComputerKeyboardSource> keyboardObject = make<ComputerKeyboardSource>();
    auto keyboard = std::make_unique<ComputerKeyboardSourceNode>(keyboardObject.get(), nullptr);
    keyboard->initialize();
    // The selector is stored before start(), so the track's node has one when the keyboard is
    // selected.
    storeMember(mTrack->getTrackSourceRelationship(), make<SourceSelector>().get());
    mProject.transport->TransportBase::setOverdubWhenRecording(false);
    mTrack->ChannelBase::setFilterNoteChannel(-1);
    mTrack->ChannelBase::setOverrideNoteChannel(-1);
    addProvider();
    start(true, true);
    auto* track = static_cast<TrackNode*>(mTrack->getNode());
    ASSERT_NE(track->inputSelector(), nullptr);
    track->inputSelector()->select(keyboard.get(), true);
    run(2);
    EXPECT_EQ(recorderNode()->arrangementClipState(), TrackRecorderNode::kRecordingNotes);
    // Event times count 1/256 of a frame, so 5 * 256 is frame 5 of the block. The event is put
    // directly on the keyboard's output, and the test clears that output itself after one block,
    // because a note left there would be met again in the next one.
    keyboard->output().pushEvent(engine::NoteEvent(5 * 256, 1, 60, engine::NOTE_ON, 1.0F, 0));
    run(1);
    keyboard->output().clear();
    run(1);
    // The gate decides whether the track's sequenced notes get through. It is closed during the
    // note take, opens with overdubbing, closes again without it and is open once the recording
    // has stopped.
    EXPECT_FALSE(track->recordingGateOpen()) << "the take replaces what the track plays";

    mProject.transport->setOverdubWhenRecording(true);
    apply();
    run(2);
    EXPECT_TRUE(track->recordingGateOpen()) << "overdubbing keeps the sequenced notes";
    mProject.transport->setOverdubWhenRecording(false);
    apply();
    run(1);
    EXPECT_FALSE(track->recordingGateOpen());
    stopRecording();
    EXPECT_TRUE(track->recordingGateOpen());
    EXPECT_EQ(recorderNode()->arrangementClipState(), 0);

    const auto& ids = mRecorder->mIds;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorder::kStartInstrumentClip), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorder::kStartNote), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorder::kStartAudioFile), 0) << "a note source writes no file";
    // The held key ends with the clip.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorder::kEndNote), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), TrackRecorder::kStopInstrumentClip), 1);
    // The keyboard node is a local and goes before TearDown() releases the track, so the track
    // must stop reading it here.
    track->inputSelector()->select(nullptr, true);
}

TEST_F(TrackRecorderTest, WhileANoteTakeReplacesTheTrackItsClipsNotesStayOutOfTheChainUnlessTheTransportOverdubs) {
    KeyboardClipTrack played;
    TrackNode* track = playKeyboardClipTrack(played, true);
    // Key 48's note-ons reaching the chain over `blocks` blocks.
    auto clipNotes = [&](int32 blocks) {
        int32 seen = 0;
        for (int32 b = 0; b < blocks; ++b) {
            run(1);
            // Outport 1 of the device chain carries its notes. It may have no buffer at the end of
            // its chain, which counts as no notes.
            const auto* out =
                static_cast<engine::EventOutport*>(track->deviceChainNode()->getOutport(1))->chainEndEventBuffer();
            for (uint32 i = 0; out != nullptr && i < out->count(); ++i) {
                const auto& e = *static_cast<const engine::NoteEvent*>(out->slot(i));
                seen += e.getEventType() == engine::NOTE_ON && e.getStoredKey() == 48;
            }
        }
        return seen;
    };
    // 40 blocks are 10,240 frames, and the clip strikes its key every 3,000, so about three
    // note-ons are held back here. The zero therefore comes from the gate and not from an empty
    // stretch.
    EXPECT_EQ(clipNotes(40), 0) << "the take replaces the clip";
    EXPECT_EQ(recorderNode()->arrangementClipState(), TrackRecorderNode::kRecordingNotes);
    mProject.transport->setOverdubWhenRecording(true);
    apply();
    EXPECT_GE(clipNotes(40), 3) << "overdubbing plays the clip on";
    // The gate's note-offs go out once, and a key it let through ends in the block it closes, though no note of the
    // clip comes in then (a key sounds for 1,500 frames and rests as long: about six blocks each).
    const engine::NoteMuteProcessor& gate = track->recordingGate();
    // No buffer at all counts like an empty one, so the tests below need only a number.
    const auto handed = [&] {
        const engine::EventBufferBase* notes = track->chainInputNotes();
        return notes != nullptr ? notes->count() : 0u;
    };
    // Checks that the block hands on exactly one event, a note-off for key 48, and returns its
    // time so the caller can check that too. With nothing handed on it returns -1 instead of
    // reading slot 0.
    const auto onlyNoteOff = [&]() -> engine::EventTime {
        EXPECT_EQ(handed(), 1u);
        if (handed() == 0)
            return -1;
        const auto& event = *static_cast<const engine::NoteEvent*>(track->chainInputNotes()->slot(0));
        EXPECT_EQ(event.getEventType(), engine::NOTE_OFF);
        EXPECT_EQ(event.getStoredKey(), 48);
        return event.getTime();
    };
    const auto runUntilHolding = [&](bool holding) {
        // A clear tracker means that no key is held, so the loop goes on while the state is the
        // opposite of the wanted one. The limit of 100 blocks, 25,600 frames, spans eight strikes
        // of the key, so the limit is reached only when something is wrong.
        for (int32 b = 0; b < 100 && gate.tracker().isClear() == holding; ++b)
            run(1);
        ASSERT_NE(gate.tracker().isClear(), holding);
    };
    // Waiting for a held key first and for none afterwards stops the run in the very block in
    // which the key was let go, where the note-off must be.
    runUntilHolding(true);
    runUntilHolding(false);
    onlyNoteOff();
    run(1);
    EXPECT_EQ(handed(), 0u) << "the note-off goes out once";
    // After the wait one more block runs in which the key just sounds on: nothing is handed over,
    // yet the gate still holds it. This rules out that a note-off found below is the clip's own,
    // as the clip lets go only after 1,500 frames, nearly six blocks.
    runUntilHolding(true);
    run(1);
    ASSERT_FALSE(gate.tracker().isClear());
    EXPECT_EQ(handed(), 0u);
    mProject.transport->setOverdubWhenRecording(false);
    apply();
    for (int32 b = 0; b < 4 && track->recordingGateOpen(); ++b)
        run(1);
    ASSERT_FALSE(track->recordingGateOpen());
    // Time 0 is the start of the block: the gate ends the key itself as it closes.
    EXPECT_EQ(onlyNoteOff(), 0);
    EXPECT_TRUE(gate.tracker().isClear());
    // The lane and the keyboard belong to a local that goes before the track does, so both are
    // taken off here.
    track->sequencers().setArrangementLane(nullptr);
    track->inputSelector()->select(nullptr, true);
}

TEST_F(TrackRecorderTest, TheRecordingGatePassesWhatAGateRunEveryBlockPassesThroughTakesNotesAndDelays) {
    KeyboardClipTrack played;
    TrackNode* track = playKeyboardClipTrack(played, false);

    // The unheld path: a gate run every block on the gate's input with the track's control.
    engine::NoteMuteProcessor reference;
    // Remembers what the reference is connected to, so it is connected again only when the track's
    // source of notes changes.
    const engine::Outport* input = nullptr;
    engine::ProcessContext context;
    context.setFrames(kBlock);
    context.setSampleRate(48000.0);
    // Turns a gate's output into plain values of time, type and key that can be compared as a
    // whole and printed. An output without a buffer gives an empty list, which equals a buffer
    // without events.
    const auto gatedNotes = [](engine::NoteMuteProcessor& gate) {
        std::vector<std::tuple<engine::EventTime, int32, int32>> notes;
        const engine::EventBufferBase* out =
            static_cast<engine::EventOutport*>(gate.getOutport(0))->chainEndEventBuffer();
        for (uint32 i = 0; out != nullptr && i < out->count(); ++i) {
            const auto& e = *static_cast<const engine::NoteEvent*>(out->slot(i));
            notes.emplace_back(e.getTime(), static_cast<int32>(e.getEventType()), e.getStoredKey());
        }
        return notes;
    };
    int32 notesSeen = 0;
    int32 closedBlocks = 0;
    // One block, and the gate's output against the reference's.
    const auto block = [&](const char* what, int32 b) {
        // The track's block runs first: the reference then reads the notes that block left on the
        // gate's input and takes the control the track arrived at.
        run(1);
        const LaneNoteDelay* delay = track->laneNoteDelayProcessor();
        // With a note delay the gate reads from the delay, without one straight from the
        // sequencers. The steps that set and remove the delay switch between the two while the
        // test runs.
        const engine::Outport* now =
            delay != nullptr ? const_cast<LaneNoteDelay*>(delay)->getOutport(0) : &track->sequencers().noteOutport();
        if (now != input) {
            input = now;
            reference.connectInput(0, const_cast<engine::Outport*>(input));
            // The process callback is fetched again after connecting, before the reference is
            // invoked for this block.
            reference.updateProcessCallback();
        }
        reference.setDefaultControl(track->recordingGateOpen());
        reference.processCallback().invoke(context);
        const auto expected = gatedNotes(reference);
        EXPECT_EQ(gatedNotes(const_cast<engine::NoteMuteProcessor&>(track->recordingGate())), expected)
            << what << ", block " << b;
        // These two counts keep the comparison honest: two gates that both pass nothing would also
        // agree.
        notesSeen += static_cast<int32>(expected.size());
        closedBlocks += track->recordingGateOpen() ? 0 : 1;
    };
    struct Step {
        const char* mWhat;
        // Made between two blocks and applied as one action, so the whole change arrives with the
        // step's first block.
        std::function<void()> mChange;
        /// The change comes while the gate holds a key it let through.
        bool mWhileHolding;
        int32 mBlocks;
    };
    const std::vector<Step> steps = {
        {"the clip's first notes after quiet blocks", [] {}, false, 30},
        {"armed: the note take closes the gate on a held key", [&] { mTrack->setArm(true); }, true, 30},
        {"overdubbing opens it", [&] { mProject.transport->setOverdubWhenRecording(true); }, false, 30},
        {"replacing again closes it on a held key",
         [&] { mProject.transport->setOverdubWhenRecording(false); }, true, 20},
        {"disarmed: open", [&] { mTrack->setArm(false); }, false, 30},
        {"the clip's notes delayed", [&] { mTrack->setDelayAtInputRelativeToSequencer(700); }, false, 30},
        {"undelayed again", [&] { mTrack->setDelayAtInputRelativeToSequencer(0); }, false, 30},
    };
    int32 closedOnAKey = 0;
    for (const Step& step : steps) {
        // For a step that must catch a held key, blocks run until the reference holds one, at most
        // 100. They are compared like the others.
        for (int32 b = 0; step.mWhileHolding && b < 100 && reference.tracker().isClear(); ++b)
            block("before the change", b);
        // Counts the steps that really met a held key. Two steps ask for it, so 2 is expected at
        // the end; a wait that ran out would show here.
        closedOnAKey += step.mWhileHolding && !reference.tracker().isClear() ? 1 : 0;
        step.mChange();
        apply();
        for (int32 b = 0; b < step.mBlocks; ++b)
            block(step.mWhat, b);
    }
    EXPECT_EQ(closedOnAKey, 2);
    // About 150 blocks run with the gate open, 38,400 frames or some twelve strikes with a note-on
    // and a note-off each. The closed gate covers 50 blocks. Both limits lie well below that.
    EXPECT_GE(notesSeen, 20) << "notes came through";
    EXPECT_GE(closedBlocks, 20) << "the takes closed the gate";
    track->sequencers().setArrangementLane(nullptr);
    track->inputSelector()->select(nullptr, true);
}

/// One message of the node: its id and numbers.
struct Posted {
    int32 mId;
    std::vector<double> mValues;
};

/// A recorder that keeps every message with its numbers.
class NoteLoggingRecorder : public TrackRecorder {
public:
    // Only messages with numbers are kept; file messages go to the base class without a trace
    // here. The numbers are copied because the payload is only lent for this call.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override {
        if (const auto* m = dynamic_cast<const TrackRecorderMessage*>(payload))
            mPosted.push_back(Posted{id, std::vector<double>(m->mValues.begin(), m->mValues.end())});
        TrackRecorder::receiveNodeMessage(id, payload);
    }
    /// The messages of `id`, in order.
    std::vector<Posted> of(int32 id) const {
        // Returns copies, so the result stays valid when more messages arrive.
        std::vector<Posted> found;
        for (const Posted& p : mPosted) {
            if (p.mId == id)
                found.push_back(p);
        }
        return found;
    }
    std::vector<Posted> mPosted;
};

/// A recorder node driven block by block from a note source: 128-frame blocks at 48 kHz and 120 bpm (a frame is
/// 1/24,000 beat).
class NoteRecordingTest : public ::testing::Test {
protected:
    static constexpr int32 kFrames = 128;

    // No engine and no graph: the node is created straight from the recorder, and block() plays
    // the part of the track. The context keeps the address of the tempo, which is why that is a
    // member of the fixture.
    void SetUp() override {
        mRecorder = make<NoteLoggingRecorder>();
        mNode = static_cast<TrackRecorderNode*>(mRecorder->getOrCreateNode());
        mContext.setFrames(kFrames);
        mContext.setSampleRate(48000.0);
        mContext.setTempo(&mTempo);
        mContext.mRealTime = true;
    }
    void TearDown() override {
        // Without a graph nobody hands the node back: the test owns it.
        mRecorder->setNode(nullptr);
        delete mNode;
        mRecorder = nullptr;
        mWorld.tick();
    }

    /// One block at `position` (beats) with `events`; the transport plays and records when `recording`, and
    /// writes track automation when `writesAutomation`, in `writeMode`.
    void block(double position, bool recording, std::vector<engine::NoteEvent> events = {},
               bool writesAutomation = false, int32 writeMode = 0) {
        mContext.mAdvancing = true;
        // Beat positions are fixed point with 32 bits after the point, so beats are multiplied by
        // 2^32. One frame is about 178,957 of these units, so what the cast cuts off is far below
        // a frame.
        mContext.mPosition = static_cast<engine::BeatTime>(position * 4294967296.0);
        TransportBlockState state;
        state.mPlaying = true;
        state.mRecording = recording;
        state.mWritingArrangerAutomation = writesAutomation;
        state.mAutomationWriteMode = writeMode;
        // There is no audio, the source counts as a note source, and the events are only pointed
        // to, so they must last until the block is done.
        const TrackRecorderInput input{nullptr, true, events.data(), static_cast<int32>(events.size())};
        // settle() comes after the last field is set and before the node sees the state; every
        // helper here keeps this order.
        state.settle();
        // The node runs on the real-time thread, and tick() then delivers what it posted, so the
        // recorder's log is complete when block() returns.
        engine::test::runRealtime([&] { mNode->processBlock(mContext, &state, input, true); });
        mWorld.tick();
    }

    static engine::NoteEvent note(int32 frame, int32 type, int32 channel, int32 key, float value) {
        // The helper takes the frame and the type first; the event wants channel and key before
        // the type, and its time in parts of a frame.
        return engine::NoteEvent(frame * engine::kOneFrame, channel, key, type, value, 0);
    }

    TestWorld mWorld;
    double mTempo = 120.0;
    engine::ProcessContext mContext;
    SmartPtr<NoteLoggingRecorder> mRecorder;
    TrackRecorderNode* mNode = nullptr;
};

// 48,000 frames a second at two beats a second.
constexpr double kBeatsPerFrame = 1.0 / 24000.0;

TEST_F(NoteRecordingTest, NotesAreRecordedIntoTheInstrumentClipWithTheirIdsLengthsAndExpressions) {
    block(4.0, true,
          {note(10, engine::NOTE_ON, 2, 60, 0.8F), note(20, engine::NOTE_ON, 0, 64, 0.5F),
           note(40, engine::PRESSURE, 2, 60, 0.25F)});
    block(4.0 + kFrames * kBeatsPerFrame, true, {note(28, engine::NOTE_OFF, 2, 60, 0.3F)});
    EXPECT_EQ(mNode->arrangementClipState(), 2);
    // Key 60 was released at frame 28 of this block, key 64 is still down.
    EXPECT_EQ(mNode->activeNotes(), 1);
    block(4.0 + 2 * kFrames * kBeatsPerFrame, false); // the recording stops at frame 0

    ASSERT_EQ(mRecorder->of(TrackRecorder::kStartInstrumentClip).size(), 1u);
    EXPECT_DOUBLE_EQ(mRecorder->of(TrackRecorder::kStartInstrumentClip)[0].mValues[0], 4.0);
    const auto starts = mRecorder->of(TrackRecorder::kStartNote);
    ASSERT_EQ(starts.size(), 2u);
    // Arrangement mode, 10 frames into the clip, note id = channel * 256 + key, channel, key, velocity.
    ASSERT_EQ(starts[0].mValues.size(), 6u);
    EXPECT_EQ(starts[0].mValues[0], 0);
    EXPECT_NEAR(starts[0].mValues[1], 10 * kBeatsPerFrame, 1e-9);
    EXPECT_EQ(std::vector<double>(starts[0].mValues.begin() + 2, starts[0].mValues.end()),
              (std::vector<double>{572, 2, 60, 0.8F}));
    // Channel 0 adds nothing to the id, so it equals the key.
    EXPECT_EQ(starts[1].mValues[2], 64);
    // The pressure point lies 30 frames after its note's start.
    const auto pressure = mRecorder->of(TrackRecorder::kLastExpression);
    ASSERT_EQ(pressure.size(), 1u);
    // The note began at frame 10 and the pressure came at frame 40. Expressions count from the
    // start of their note, not from the start of the clip.
    EXPECT_NEAR(pressure[0].mValues[1], 30 * kBeatsPerFrame, 1e-9);
    EXPECT_EQ(pressure[0].mValues[2], 572);
    EXPECT_DOUBLE_EQ(pressure[0].mValues[3], 0.25);
    // Ends: the released note with its length and velocity; the held one when the clip stops, with 0.5.
    const auto ends = mRecorder->of(TrackRecorder::kEndNote);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].mValues[2], 572);
    // Ends carry a length, not a position: 118 frames left of the first block after frame 10 and
    // 28 of the second make 146.
    EXPECT_NEAR(ends[0].mValues[1], (kFrames - 10 + 28) * kBeatsPerFrame, 1e-6);
    EXPECT_FLOAT_EQ(static_cast<float>(ends[0].mValues[3]), 0.3F);
    EXPECT_EQ(ends[1].mValues[2], 64);
    // Key 64 sounds from frame 20 of the first block to frame 0 of the third, 236 frames.
    EXPECT_NEAR(ends[1].mValues[1], (2 * kFrames - 20) * kBeatsPerFrame, 1e-6);
    EXPECT_DOUBLE_EQ(ends[1].mValues[3], 0.5);
    EXPECT_FALSE(mRecorder->of(TrackRecorder::kNoteLength).empty());
    // The clip stops before the recording does.
    std::vector<int32> order;
    for (const Posted& p : mRecorder->mPosted) {
        if (p.mId == TrackRecorder::kStopInstrumentClip || p.mId == TrackRecorder::kStopRecording)
            order.push_back(p.mId);
    }
    EXPECT_EQ(order, (std::vector<int32>{TrackRecorder::kStopInstrumentClip, TrackRecorder::kStopRecording}));
    EXPECT_EQ(mNode->activeNotes(), 0);
}

TEST_F(NoteRecordingTest, ANotePlayedShortlyBeforeTheRecordingIsRecordedAtItsStart) {
    struct Case {
        const char* mName;
        // The first case is 30 * 128 = 3,840 frames, or 80 ms, the second 5,120 frames, or about
        // 107 ms; the limit lies at 4,800.
        int32 mBlocksBefore; // 128-frame blocks between the note and the recording's start
        size_t mRecorded;
    };
    for (const Case& c : {Case{"within 100 ms", 30, 1u}, Case{"older than 100 ms", 40, 0u}}) {
        SCOPED_TRACE(c.mName);
        TearDown();
        SetUp();
        // The transport plays but does not record, so the note can only be remembered. The
        // position stays at 0 in all these blocks and then jumps to 2, so the note's age has to
        // come from the frames run, not from the beats.
        block(0.0, false, {note(0, engine::NOTE_ON, 0, 48, 1.0F)});
        for (int32 i = 1; i < c.mBlocksBefore; ++i)
            block(0.0, false);
        block(2.0, true);
        const auto starts = mRecorder->of(TrackRecorder::kStartNote);
        ASSERT_EQ(starts.size(), c.mRecorded);
        if (!starts.empty()) {
            // The key went down before the clip existed, so its start is moved to the clip's first
            // frame.
            EXPECT_DOUBLE_EQ(starts[0].mValues[1], 0.0);
        }
    }
}

TEST_F(NoteRecordingTest, ParameterChangesWhileTrackAutomationIsWrittenBecomeItsPoints) {
    auto volume = decimalAtom<VolumeValueAtom>(0.0, 1.0, 0.1);
    engine::test::runRealtime([&] {
        mNode->appendTimedRecord(volume.get(), 0, 0.2, 0.1, AutomationRecordKind::kChangeWhileLanePlays);
        // After the parameter and the time come the new value and the one before it. Times count
        // 1/256 of a frame, so 5 still belongs to frame 0. The step from 0.2 to 0.9 is larger than
        // 0.5, so the old value is written as a point of its own first.
        mNode->appendTimedRecord(volume.get(), 5, 0.9, 0.2, AutomationRecordKind::kChangeWhileLanePlays);
    });
    block(2.0, false, {}, true);
    engine::test::runRealtime(
        [&] { mNode->appendTimedRecord(volume.get(), 0, 0.9, 0.9, AutomationRecordKind::kControlRestored); });
    block(2.5, false, {}, true);
    block(3.0, false, {}, false);

    std::vector<int32> ids;
    for (const Posted& p : mRecorder->mPosted)
        ids.push_back(p.mId);
    // Begin; the parameter's start with its value before; its points at the block's start, the jump above 0.5
    // with its previous value first; its finish when automation takes it back; the end with the setting.
    const std::vector<int32> expected = {
        TrackRecorder::kBeginTrackAutomation, TrackRecorder::kStartTrackAutomationForParam,
        TrackRecorder::kTrackAutomationPoint, TrackRecorder::kTrackAutomationPoint,
        TrackRecorder::kTrackAutomationPoint, TrackRecorder::kFinishTrackAutomation,
        TrackRecorder::kEndTrackAutomation};
    EXPECT_EQ(ids, expected);
    const auto points = mRecorder->of(TrackRecorder::kTrackAutomationPoint);
    ASSERT_EQ(points.size(), 3u);
    const std::vector<double> values = {points[0].mValues[1], points[1].mValues[1], points[2].mValues[1]};
    // The first record gives 0.2. The second gives 0.2 again, for the jump, and then 0.9, all at
    // beat 2.0. The value 0.1 from before the first record appears only in the parameter's start.
    EXPECT_EQ(values, (std::vector<double>{0.2, 0.2, 0.9}));
    EXPECT_DOUBLE_EQ(points[2].mValues[0], 2.0);
    EXPECT_DOUBLE_EQ(mRecorder->of(TrackRecorder::kStartTrackAutomationForParam)[0].mValues[0], 0.1);
    // Beat 2.5 is where the block stood that found the restored record; the end of the whole write
    // comes one block later.
    EXPECT_DOUBLE_EQ(mRecorder->of(TrackRecorder::kFinishTrackAutomation)[0].mValues[0], 2.5);
}

TEST(RecordedFileNameProvider, RecordersSharingAProviderOnSeveralThreadsNeverGetTheSameNumber) {
    auto provider = makeCoreObject<EngineRecordedFileNameProvider>("engine_recorded_file_name_provider");
    // Set before the node exists, so the node starts counting from -3 and hands out -2 first.
    provider->setRecordingNumber(-3);
    auto* node = static_cast<EngineRecordedFileNameProviderNode*>(provider->getOrCreateNode());
    ASSERT_NE(node, nullptr);
    // If the existing node took this over, the first number would be 101.
    provider->setRecordingNumber(100); // an existing node keeps its own count
    constexpr int32 kPerThread = 20000;
    std::vector<int32> first(kPerThread);
    std::vector<int32> second(kPerThread);
    std::thread other([&] {
        // Each thread writes only its own vector, and the second one is read after the join, so
        // the node's count is the one thing the threads share.
        for (int32& n : second)
            n = node->nextNumber();
    });
    for (int32& n : first)
        n = node->nextNumber();
    other.join();
    std::vector<int32> all(first);
    all.insert(all.end(), second.begin(), second.end());
    std::sort(all.begin(), all.end());
    // In a sorted list equal numbers lie side by side. With 40,000 different numbers between -2
    // and 39,997 there can be no gap either.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.front(), -2);
    EXPECT_EQ(all.back(), -3 + 2 * kPerThread);
    // No graph hands this node back, so it is detached from its object and deleted here.
    provider->setNode(nullptr);
    delete node;
}

/// The launcher's clip commands into a recorder node recording from a note source: a list of the messages'
/// numbers and the recording-state output after each block.
class LauncherRecordingTest : public NoteRecordingTest {
protected:
    // One block in beats, about 0.00533.
    static constexpr double kStep = kFrames / 24000.0;
    /// Positions travel as 32.32 beat times: far below a frame (1/24,000 beat).
    static constexpr double kBeatTolerance = 1e-9;

    /// One block at `position` with the clip commands `commands`; the transport records when `recording` and
    /// overdubs playing launcher clips when `overdub`.
    void block(double position, bool recording, std::vector<engine::NoteEvent> events,
               std::vector<engine::ClipEvent> commands, bool overdub = false) {
        // Builds the transport's state from the two flags and leaves the rest to the overload
        // below. Both hide the base class's block(), so every call in this class names its
        // launcher commands.
        TransportBlockState state;
        state.mRecording = recording;
        state.mOverdubPlayingLauncherClips = overdub;
        block(position, state, events, commands);
    }
    /// The same with the transport's `state` (it plays) and the clip sequencer's loop restarts `restarts`.
    void block(double position, TransportBlockState state, std::vector<engine::NoteEvent> events,
               std::vector<engine::ClipEvent> commands, std::vector<engine::ClipEvent> restarts = {}) {
        mContext.mAdvancing = true;
        mContext.mPosition = static_cast<engine::BeatTime>(position * 4294967296.0);
        state.mPlaying = true;
        // Both ports keep what was pushed until they are cleared, so each block starts by emptying
        // them; a command left over would run a second time.
        mCommands.clear();
        for (const engine::ClipEvent& c : commands)
            mCommands.pushEvent(c);
        mRestarts.clear();
        for (const engine::ClipEvent& c : restarts)
            mRestarts.pushEvent(c);
        TrackRecorderInput input{nullptr, true, events.data(), static_cast<int32>(events.size())};
        // The recorder reads the launcher's commands and the loop restarts from two separate
        // buffers, since the restarts come from the clip sequencer.
        input.mLauncherEvents = mCommands.buffer();
        input.mClipEvents = mRestarts.buffer();
        state.settle();
        engine::test::runRealtime([&] { mNode->processBlock(mContext, &state, input, true); });
        mWorld.tick();
        const auto* states = static_cast<engine::EventOutport*>(mNode->getOutport(0))->buffer();
        // Holds the states of the latest block only, in the order they were sent.
        mStates.clear();
        for (uint32 i = 0; i < states->count(); ++i)
            mStates.push_back(static_cast<const engine::BoolEvent*>(states->slot(i))->mValue);
    }

    /// A block at `position` without notes or commands offered ahead of the recording pass: whether the node
    /// took it.
    bool takeQuiet(double position, bool recording) {
        // Only offers the block. When the node refuses, the caller runs block() at the same
        // position, as a track leaves such a block to the recording pass. No messages are
        // delivered here.
        mContext.mAdvancing = true;
        mContext.mPosition = static_cast<engine::BeatTime>(position * 4294967296.0);
        TransportBlockState state;
        state.mRecording = recording;
        state.mPlaying = true;
        mCommands.clear();
        mRestarts.clear();
        TrackRecorderInput input{nullptr, true, nullptr, 0};
        input.mLauncherEvents = mCommands.buffer();
        input.mClipEvents = mRestarts.buffer();
        bool taken = false;
        state.settle();
        engine::test::runRealtime([&] { taken = mNode->takeQuietBlock(mContext, &state, input, true); });
        return taken;
    }

    static engine::ClipEvent command(int32 frame, int32 kind, EngineObjectNode* node = nullptr,
                                     engine::BeatTime offset = 0) {
        // The offset says where in its content the clip starts playing; 0 is its beginning.
        engine::ClipEvent e;
        e.mTime = frame * engine::kOneFrame;
        e.mKind = kind;
        e.mNode = node;
        e.mTimelinePosition = offset;
        return e;
    }

    /// The numbers of every message of `id`, in order.
    std::vector<std::vector<double>> values(int32 id) const {
        std::vector<std::vector<double>> found;
        for (const Posted& p : mRecorder->of(id))
            found.push_back(p.mValues);
        return found;
    }
    /// The ids posted, in order, without note lengths and clip ends (every block has them).
    std::vector<int32> ids() const {
        std::vector<int32> found;
        for (const Posted& p : mRecorder->mPosted) {
            if (p.mId != TrackRecorder::kNoteLength && p.mId != TrackRecorder::kClipEnd &&
                p.mId != TrackRecorder::kLauncherClipDuration)
                found.push_back(p.mId);
        }
        return found;
    }

    engine::EventOutport mCommands{engine::kClipEventOutputCode, 16};
    engine::EventOutport mRestarts{engine::kClipEventOutputCode, 16};
    std::vector<bool> mStates;
    // Slot and clip are bare nodes without a model object, as the commands just point to them. The
    // clip is four beats long, so no test here reaches its end.
    MatrixSlotNode mSlot{nullptr};
    InstrumentNoteClipEventNode mClip{nullptr, 0, 4 * engine::kOneBeat, ClipLaunchSettings{}};
};

TEST_F(LauncherRecordingTest, NotesIntoASlotAreRecordedInTheLauncherModeFromTheSlotsStart) {
    block(4.0, false, {note(40, engine::NOTE_ON, 2, 60, 0.8F)},
          {command(32, engine::ClipEvent::kRecordIntoSlot, &mSlot)});
    EXPECT_EQ(mNode->slotState(), TrackRecorderNode::kRecordingNotes);
    EXPECT_EQ(mNode->arrangementClipState(), 0) << "the arrangement does not record";
    EXPECT_EQ(mStates.back(), true);
    block(4.0 + kStep, false, {}, {command(16, engine::ClipEvent::kStopRecording)});
    // The stop at frame 16 is in the second block, so the last state sent there is the one that
    // counts.
    EXPECT_EQ(mNode->slotState(), 0);
    EXPECT_EQ(mStates.back(), false);

    EXPECT_EQ(ids(), (std::vector<int32>{TrackRecorder::kStartInstrumentSlot, TrackRecorder::kStartNote,
                                          TrackRecorder::kEndNote, TrackRecorder::kStopInstrumentSlot}));
    ASSERT_EQ(values(TrackRecorder::kStartInstrumentSlot).size(), 1u);
    EXPECT_NEAR(values(TrackRecorder::kStartInstrumentSlot)[0][0], 4.0 + 32 * kBeatsPerFrame, kBeatTolerance);
    const auto start = values(TrackRecorder::kStartNote);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0][0], 1.0) << "launcher mode";
    // The slot starts at frame 32 and the note comes at frame 40, so it lies 8 frames into the
    // slot's clip.
    EXPECT_NEAR(start[0][1], 8 * kBeatsPerFrame, kBeatTolerance);
    EXPECT_EQ(start[0][2], 572.0);
    // Still held at the slot's stop: ended with its length so far and the held-note velocity.
    const auto end = values(TrackRecorder::kEndNote);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0][0], 1.0);
    // 88 frames from frame 40 to the end of the first block, 16 more to the stop.
    EXPECT_NEAR(end[0][1], (88 + 16) * kBeatsPerFrame, kBeatTolerance);
    EXPECT_FLOAT_EQ(static_cast<float>(end[0][3]), TrackRecorderNode::kHeldNoteOffVelocity);
    EXPECT_NEAR(values(TrackRecorder::kStopInstrumentSlot)[0][0], (96 + 16) * kBeatsPerFrame, kBeatTolerance)
        << "the slot clip's length";
    const auto durations = values(TrackRecorder::kLauncherClipDuration);
    // One report, after the first block, with the 96 frames recorded by then. The block that stops
    // the slot gives the length in its stop message instead.
    ASSERT_EQ(durations.size(), 1u);
    EXPECT_NEAR(durations[0][0], 96 * kBeatsPerFrame, kBeatTolerance);
}

TEST_F(LauncherRecordingTest, ALauncherClipPlayingWhileTheArrangementRecordsIsRecordedOntoIt) {
    block(4.0, true, {}, {command(64, engine::ClipEvent::kStart, &mClip)});
    EXPECT_EQ(mNode->arrangementClipState(), 0) << "the launcher clip took the track over";
    EXPECT_TRUE(mNode->launcherClipOnArrangement());
    // Recording begins and ends inside this one block: the arrangement's clip starts with it and
    // gives way to the launcher clip at frame 64.
    EXPECT_EQ(mStates, (std::vector<bool>{false, true, false}));
    block(4.0 + kStep, true, {}, {command(32, engine::ClipEvent::kStop)});
    EXPECT_FALSE(mNode->launcherClipOnArrangement());
    // Stopping the launcher clip is not enough: the arrangement's clip starts again only with the
    // command that gives the track back to the arrangement.
    EXPECT_EQ(mNode->arrangementClipState(), 0) << "the arrangement has not taken over";
    block(4.0 + 2 * kStep, true, {}, {command(0, engine::ClipEvent::kStartArrangement)});
    EXPECT_EQ(mNode->arrangementClipState(), TrackRecorderNode::kRecordingNotes);

    // The arrangement's clip is stopped before the launcher clip is reported on the arrangement,
    // both at frame 64, so the two do not overlap. The clip start appears twice, which is why its
    // second entry is checked below.
    EXPECT_EQ(ids(), (std::vector<int32>{TrackRecorder::kStartRecording, TrackRecorder::kStartInstrumentClip,
                                          TrackRecorder::kStopInstrumentClip,
                                          TrackRecorder::kStartLauncherClipOnArrangement,
                                          TrackRecorder::kLauncherClipOnArrangementEnd,
                                          TrackRecorder::kStopLauncherClipOnArrangement,
                                          TrackRecorder::kStartInstrumentClip}));
    const double at = 4.0 + 64 * kBeatsPerFrame;
    EXPECT_NEAR(values(TrackRecorder::kStopInstrumentClip)[0][0], at, kBeatTolerance);
    const auto onArrangement = values(TrackRecorder::kStartLauncherClipOnArrangement)[0];
    EXPECT_NEAR(onArrangement[0], at, kBeatTolerance);
    EXPECT_EQ(onArrangement[1], 0.0) << "fade-in";
    EXPECT_EQ(onArrangement[2], 0.0) << "nothing played before";
    EXPECT_NEAR(values(TrackRecorder::kStopLauncherClipOnArrangement)[0][0], 4.0 + kStep + 32 * kBeatsPerFrame, kBeatTolerance);
    EXPECT_NEAR(values(TrackRecorder::kStartInstrumentClip)[1][0], 4.0 + 2 * kStep, kBeatTolerance);
}

// The launcher clip has played one block, 128 frames, when the recording starts. The report gives
// the recording's start as its position and carries that block as a separate number.
TEST_F(LauncherRecordingTest, ARecordingStartingUnderAPlayingLauncherClipReportsWhatItPlayedBefore) {
    block(2.0, false, {}, {command(0, engine::ClipEvent::kStart, &mClip)});
    block(2.0 + kStep, true, {}, {});
    EXPECT_TRUE(mNode->launcherClipOnArrangement());
    EXPECT_EQ(mNode->arrangementClipState(), 0);
    const auto started = values(TrackRecorder::kStartLauncherClipOnArrangement);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NEAR(started[0][0], 2.0 + kStep, kBeatTolerance);
    EXPECT_NEAR(started[0][2], kStep, kBeatTolerance) << "one block played before the recording";
}

// The block that starts the clip and the three after it make 512 frames. None of them records
// anything, yet the node has to keep counting in them.
TEST_F(LauncherRecordingTest, BlocksWithNothingToRecordStillCountInWhatTheLauncherClipPlayedBefore) {
    block(2.0, false, {}, {command(0, engine::ClipEvent::kStart, &mClip)});
    for (int32 i = 1; i <= 3; ++i)
        block(2.0 + i * kStep, false, {}, {});
    block(2.0 + 4 * kStep, true, {}, {});
    const auto started = values(TrackRecorder::kStartLauncherClipOnArrangement);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NEAR(started[0][2], 4 * kStep, kBeatTolerance) << "four blocks played before the recording";
}

TEST_F(LauncherRecordingTest, QuietBlocksTakenAheadOfThePassCountAndARecordingBlockWaitsForIt) {
    block(2.0, false, {}, {command(0, engine::ClipEvent::kStart, &mClip)});
    // Taking a block quietly must count the clip's frames just as the full pass does, or the
    // number reported below would come out at one block instead of four.
    for (int32 i = 1; i <= 3; ++i)
        EXPECT_TRUE(takeQuiet(2.0 + i * kStep, false)) << i;
    EXPECT_FALSE(takeQuiet(2.0 + 4 * kStep, true)) << "a recording block is the pass's";
    block(2.0 + 4 * kStep, true, {}, {});
    const auto started = values(TrackRecorder::kStartLauncherClipOnArrangement);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NEAR(started[0][2], 4 * kStep, kBeatTolerance) << "four blocks played before the recording";
}

TEST_F(LauncherRecordingTest, AQuietBlockAfterAChangeOfTheRecordingStateIsLeftToThePass) {
    // Outport 0 is the one that carries the recording state.
    auto changed = [&] { return static_cast<engine::EventOutport*>(mNode->getOutport(0))->hasChangeInBlock(); };
    block(2.0, true, {}, {});
    block(2.0 + kStep, false, {}, {});
    ASSERT_TRUE(changed()) << "the take ended in this block";
    // Whatever reads the state in the next block reads the change, so the pass, after them, carries it over.
    EXPECT_FALSE(takeQuiet(2.0 + 2 * kStep, false));
    EXPECT_TRUE(changed());
    // The refused block is run in full here. It carries the state over without a change, and only
    // after that may the next block be taken quietly.
    block(2.0 + 2 * kStep, false, {}, {});
    EXPECT_FALSE(changed());
    EXPECT_TRUE(takeQuiet(2.0 + 3 * kStep, false));
}

TEST_F(LauncherRecordingTest, AQuietBlockIsRefusedWhileANotePlayedOutsideARecordingWaitsInTheRing) {
    // The note at frame 40 waits 100 ms (4,800 frames) for a recording that might start: 37 more blocks move it
    // back past that. A block taken quiet meanwhile would not move it, and a recording starting later would
    // take a note played long before it.
    block(2.0, false, {note(40, engine::NOTE_ON, 0, 60, 0.8F)}, {});
    int32 refused = 0;
    // Each refused block is then run in full at the position it was offered at. The note's age at
    // the start of block k is 128 * k - 40 frames: 4,696 at block 37, still inside the memory, and
    // 4,824 at block 38, past it. So 37 refusals come before the first quiet block.
    while (refused < 100 && !takeQuiet(2.0 + (refused + 1) * kStep, false)) {
        ++refused;
        block(2.0 + refused * kStep, false, {}, {});
    }
    EXPECT_EQ(refused, 37);
    block(2.0 + 40 * kStep, true, {}, {});
    EXPECT_EQ(mRecorder->of(TrackRecorder::kStartNote).size(), 0u) << "the note is not recorded";
}

TEST_F(LauncherRecordingTest, NotesOverAPlayingNoteClipOverdubItFromItsStartOffset) {
    // The clip starts one beat into its content.
    block(8.0, false, {note(48, engine::NOTE_ON, 0, 64, 0.5F)},
          {command(0, engine::ClipEvent::kStart, &mClip, engine::kOneBeat)}, true);
    // The clip alone does not open an overdub; the note at frame 48 does.
    EXPECT_EQ(mNode->overdubState(), 2);
    block(8.0 + kStep, false, {}, {command(20, engine::ClipEvent::kStop)}, true);
    EXPECT_EQ(mNode->overdubState(), 0);
    EXPECT_EQ(mNode->activeNotes(TrackRecorderNode::kLauncherMode), 0);

    EXPECT_EQ(ids(), (std::vector<int32>{TrackRecorder::kStartOverdubbing, TrackRecorder::kStartNote,
                                          TrackRecorder::kEndNote, TrackRecorder::kStopOverdubbing}));
    // Two clocks are in use: the start and stop of the overdub are positions of the transport, the
    // note's start is a position in the clip.
    EXPECT_NEAR(values(TrackRecorder::kStartOverdubbing)[0][0], 8.0 + 48 * kBeatsPerFrame, kBeatTolerance);
    const auto start = values(TrackRecorder::kStartNote)[0];
    EXPECT_EQ(start[0], 1.0);
    // The clip entered its content at beat 1 and had played 48 frames when the note came.
    EXPECT_NEAR(start[1], 1.0 + 48 * kBeatsPerFrame, kBeatTolerance);
    // 80 frames from frame 48 to the end of the block and 20 in the next one, where the clip's
    // stop also ends the held note.
    EXPECT_NEAR(values(TrackRecorder::kEndNote)[0][1], (80 + 20) * kBeatsPerFrame, kBeatTolerance);
    EXPECT_NEAR(values(TrackRecorder::kStopOverdubbing)[0][0], 8.0 + kStep + 20 * kBeatsPerFrame, kBeatTolerance);
}

TEST_F(LauncherRecordingTest, WithoutOverdubbingNotesOverAPlayingClipAreNotRecorded) {
    block(8.0, false, {note(48, engine::NOTE_ON, 0, 64, 0.5F)}, {command(0, engine::ClipEvent::kStart, &mClip)});
    block(8.0 + kStep, false, {}, {command(20, engine::ClipEvent::kStop)});
    // The same note and clip as in the test before, with the overdub flag left off; not even the
    // start of an overdub may be posted.
    EXPECT_TRUE(ids().empty());
}

TEST_F(NoteRecordingTest, WithoutAClipWrappedMidiStillWritesTrackAutomationAndNotesAreNotRecorded) {
    engine::NoteEvent midi(16 * engine::kOneFrame, 0, 0, engine::WRAPPED_MIDI_EVENT, 0.0F, 0);
    // The MIDI message travels in the note event's list but is set separately from the
    // constructor's arguments. It is written to the arrangement at the event's own frame.
    midi.setMidiMessage(0x40B0);
    // The transport plays without recording and writes track automation.
    block(2.0, false, {note(8, engine::NOTE_ON, 0, 60, 1.0F), midi}, true);
    std::vector<int32> ids;
    for (const Posted& p : mRecorder->mPosted)
        ids.push_back(p.mId);
    // The note at frame 8 leaves no message: notes need a clip to go into, the track's automation
    // does not.
    EXPECT_EQ(ids, (std::vector<int32>{TrackRecorder::kBeginTrackAutomation, TrackRecorder::kTrackAutomationFromMidi}));
    const auto written = mRecorder->of(TrackRecorder::kTrackAutomationFromMidi);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NEAR(written[0].mValues[0], 2.0 + 16 * kBeatsPerFrame, 1e-9);
    EXPECT_EQ(written[0].mValues[1], static_cast<double>(0x40B0));
}

TEST_F(NoteRecordingTest, ANoteFromASourceThatLagsIsPlacedWhereTheTransportStoodWhenItWasPlayed) {
    constexpr int32 kDelay = 64;
    constexpr int32 kRing = 512;
    // The transport's position of every frame so far: frame g of the run at 4 beats + g frames.
    std::array<int64, kRing> positions{};
    // One entry per frame for four blocks, of which the test runs two. The ring points to this
    // array, so the array has to stay in place while the blocks run.
    for (int32 g = 0; g < kRing; ++g)
        positions[static_cast<size_t>(g)] = static_cast<int64>((4.0 + g * kBeatsPerFrame) * 4294967296.0);
    engine::TransportRing<int64> ring;
    ring.mCapacity = kRing;
    ring.mEntries = positions.data();
    auto run = [&](int32 index, std::vector<engine::NoteEvent> events) {
        mContext.mAdvancing = true;
        mContext.mPosition = positions[static_cast<size_t>(index * kFrames)];
        // The ring's newest entry is the last frame of the block about to run: 127 for the first
        // block, 255 for the second.
        ring.mNewest = index * kFrames + kFrames - 1;
        TransportBlockState state;
        state.mPlaying = true;
        state.mRecording = true;
        state.mPositionRing = &ring;
        // The last field is the source's lag in frames.
        TrackRecorderInput input{nullptr, true, events.data(), static_cast<int32>(events.size()), kDelay};
        state.settle();
        engine::test::runRealtime([&] { mNode->processBlock(mContext, &state, input, true); });
        mWorld.tick();
    };
    run(0, {});
    run(1, {note(10, engine::NOTE_ON, 0, 60, 0.8F)});
    const auto starts = mRecorder->of(TrackRecorder::kStartNote);
    ASSERT_EQ(starts.size(), 1u);
    // Played 64 frames before it arrived at frame 10 of the second block: 74 frames into the clip.
    EXPECT_NEAR(starts[0].mValues[1], (kFrames + 10 - kDelay) * kBeatsPerFrame, 1e-9);
}

/// A decimal parameter with its node, automation allowed.
class RecordedParameter {
public:
    /// A volume atom that keeps the automation values (message 0) its node posts.
    class Volume : public VolumeValueAtom {
    public:
        // Only the automation values are kept. Each message still goes on to the atom, so it
        // behaves as it does outside the test.
        void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override {
            if (const auto* m = dynamic_cast<const ValueAtomMessage*>(payload);
                m != nullptr && id == ValueAtomNode::kAutomationValueMessage)
                mAutomationValues.push_back(m->mValue);
            VolumeValueAtom::receiveNodeMessage(id, payload);
        }
        std::vector<double> mAutomationValues;
    };

    RecordedParameter() : mAtom(decimalAtom<Volume>(0.0, 1.0, 0.5)) {
        // Allowed before the node is created, so the node starts out with automation on.
        mAtom->ValueAtomBase::setAllowAutomation(true);
        mNode = static_cast<DecimalValueAtomNode*>(mAtom->getOrCreateNode());
    }
    ~RecordedParameter() {
        // The atom lets go of the node before it is deleted, so it does not keep a pointer to
        // freed memory.
        mAtom->setNode(nullptr);
        delete mNode;
    }
    Volume* atom() const { return mAtom.get(); }
    DecimalValueAtomNode& node() const { return *mNode; }

private:
    SmartPtr<Volume> mAtom;
    DecimalValueAtomNode* mNode = nullptr;
};

/// The track node a parameter node reaches its recorder through (argument key 19).
class RecorderHost final : public ComponentNode, public AutomationRecorderHost {
public:
    // Holds the recorder by reference, so the host must not outlive it.
    explicit RecorderHost(AutomationRecorder& recorder) : ComponentNode(nullptr), mRecorder(recorder) {}
    AutomationRecorder* automationRecorder() noexcept override { return &mRecorder; }

private:
    AutomationRecorder& mRecorder;
};

TEST_F(LauncherRecordingTest, ChangesWhileASlotRecordsBecomeItsClipAutomationAtTheSlotsPosition) {
    RecordedParameter volume;
    TransportBlockState state;
    state.mWritingClipLauncherAutomation = true;
    block(4.0, state, {}, {command(0, engine::ClipEvent::kRecordIntoSlot, &mSlot)});
    engine::test::runRealtime([&] {
        // Time 3 still belongs to frame 0 of the coming block. From 0.2 to 0.9 is a jump of more
        // than 0.5, so two points are due.
        mNode->appendTimedRecord(volume.atom(), 3, 0.9, 0.2, AutomationRecordKind::kChange);
    });
    block(4.0 + kStep, state, {}, {});
    EXPECT_TRUE(volume.node().automationBeingRecorded());
    // The slot stops at the first frame of the third block. Its stop closes the automation as
    // well, so no finish message for the parameter is expected.
    block(4.0 + 2 * kStep, state, {}, {command(0, engine::ClipEvent::kStopRecording)});

    // No clip automation write of its own: the slot's recording holds the points.
    EXPECT_EQ(ids(), (std::vector<int32>{TrackRecorder::kStartInstrumentSlot,
                                          TrackRecorder::kStartClipAutomationForParam,
                                          TrackRecorder::kClipAutomationPoint, TrackRecorder::kClipAutomationPoint,
                                          TrackRecorder::kStopInstrumentSlot}));
    EXPECT_EQ(values(TrackRecorder::kStartClipAutomationForParam)[0][0], 0.2);
    const auto points = values(TrackRecorder::kClipAutomationPoint);
    // The jump above 0.5 keeps the value before it, both where the slot clip stands at the change's frame (the
    // second block's first): one block into it.
    EXPECT_NEAR(points[0][0], kStep, kBeatTolerance);
    EXPECT_EQ(points[0][1], 0.2);
    EXPECT_NEAR(points[1][0], kStep, kBeatTolerance);
    EXPECT_EQ(points[1][1], 0.9);
}

TEST_F(LauncherRecordingTest, AChangeInsideABlockIsRecordedAtItsFrame) {
    RecordedParameter volume;
    TransportBlockState state;
    state.mWritingClipLauncherAutomation = true;
    state.mWritingArrangerAutomation = true;
    block(4.0, state, {}, {command(0, engine::ClipEvent::kRecordIntoSlot, &mSlot)});
    // 40 * 256 is frame 40 in event time. The change from 0.2 to 0.3 is no jump, so one point is
    // enough. Both write flags are on, so the same change goes to the slot's clip and to the
    // arrangement.
    engine::test::runRealtime(
        [&] { mNode->appendTimedRecord(volume.atom(), 40 * 256, 0.3, 0.2, AutomationRecordKind::kChange); });
    block(4.0 + kStep, state, {}, {});
    // Frame 40 of the second block: 40 frames past the block's start, in the slot's clip and on the arrangement.
    const auto clip = values(TrackRecorder::kClipAutomationPoint);
    ASSERT_EQ(clip.size(), 1u);
    EXPECT_NEAR(clip[0][0], kStep + 40 * kBeatsPerFrame, kBeatTolerance);
    const auto track = values(TrackRecorder::kTrackAutomationPoint);
    ASSERT_EQ(track.size(), 1u);
    EXPECT_NEAR(track[0][0], 4.0 + kStep + 40 * kBeatsPerFrame, kBeatTolerance);
}

TEST_F(LauncherRecordingTest, ChangesOverAPlayingClipWriteItsAutomationUntilItsLoopRestarts) {
    RecordedParameter volume;
    TransportBlockState state;
    state.mWritingClipLauncherAutomation = true;
    block(8.0, state, {}, {command(0, engine::ClipEvent::kStart, &mClip, engine::kOneBeat)});
    engine::test::runRealtime([&] {
        mNode->appendTimedRecord(volume.atom(), 0, 0.6, 0.5, AutomationRecordKind::kChange);
    });
    block(8.0 + kStep, state, {}, {});
    // A restart is reported by the clip sequencer, so it goes in through the separate list and not
    // among the launcher's commands.
    engine::ClipEvent restart = command(64, engine::ClipEvent::kLoopRestart, &mClip);
    block(8.0 + 2 * kStep, state, {}, {}, {restart});
    block(8.0 + 3 * kStep, state, {}, {});

    EXPECT_EQ(ids(), (std::vector<int32>{TrackRecorder::kStartClipAutomationWrite,
                                          TrackRecorder::kStartClipAutomationForParam,
                                          TrackRecorder::kClipAutomationPoint, TrackRecorder::kExtendClipAutomation,
                                          TrackRecorder::kStopClipAutomationWrite}));
    // At the clip's position at the change's frame (the second block's first): its start offset and the block it
    // played.
    EXPECT_NEAR(values(TrackRecorder::kClipAutomationPoint)[0][0], 1.0 + kStep, kBeatTolerance);
    // The one extension comes from the second block and gives the clip's position at that block's
    // end: one beat of offset and two blocks played.
    EXPECT_NEAR(values(TrackRecorder::kExtendClipAutomation)[0][0], 1.0 + 2 * kStep, kBeatTolerance);
    EXPECT_EQ(values(TrackRecorder::kExtendClipAutomation).size(), 1u) << "none after the restart";
    // The restart lies at frame 64 of the third block, and this message gives the transport's
    // position there, not the clip's.
    EXPECT_NEAR(values(TrackRecorder::kStopClipAutomationWrite)[0][0], 8.0 + 2 * kStep + 64 * kBeatsPerFrame,
                kBeatTolerance);
}

TEST_F(NoteRecordingTest, ATouchRecordedNowhereTakesTheParameterFromItsAutomation) {
    RecordedParameter volume;
    engine::test::runRealtime([&] {
        // No automation is being written in this test, so a change can only affect the parameter
        // itself. The kind of the record decides: a change made while a lane plays overrides that
        // lane, a plain change has nothing to override.
        mNode->appendTimedRecord(volume.atom(), 0, 0.7, 0.5, AutomationRecordKind::kChange);
    });
    block(2.0, false);
    EXPECT_FALSE(volume.node().manualOverride()) << "a change while no lane plays leaves automation alone";
    engine::test::runRealtime([&] {
        mNode->appendTimedRecord(volume.atom(), 0, 0.8, 0.7, AutomationRecordKind::kChangeWhileLanePlays);
    });
    block(2.0 + kFrames * kBeatsPerFrame, false);
    EXPECT_TRUE(volume.node().manualOverride());
    EXPECT_FALSE(volume.node().automationBeingRecorded());
    // Nothing may reach the application's recorder, neither a point nor the start of a write.
    EXPECT_TRUE(mRecorder->mPosted.empty());
}

TEST_F(NoteRecordingTest, AParameterIsMarkedWhileItsTrackAutomationIsRecorded) {
    RecordedParameter volume;
    engine::test::runRealtime([&] {
        mNode->appendTimedRecord(volume.atom(), 0, 0.7, 0.5, AutomationRecordKind::kChangeWhileLanePlays);
    });
    block(2.0, false, {}, true);
    // Being recorded and being overridden exclude each other here: the same kind of change that
    // sets the override without a write sets this mark with one.
    EXPECT_TRUE(volume.node().automationBeingRecorded());
    EXPECT_FALSE(volume.node().manualOverride());
    engine::test::runRealtime(
        [&] { mNode->appendTimedRecord(volume.atom(), 0, 0.7, 0.7, AutomationRecordKind::kControlRestored); });
    block(2.0 + kFrames * kBeatsPerFrame, false, {}, true);
    // The restored record ends the parameter's part although the track's write goes on.
    EXPECT_FALSE(volume.node().automationBeingRecorded());
}

TEST_F(NoteRecordingTest, AFinishedTouchHandsTheParameterBackInTouchModeOnlyAndPublishesItsValue) {
    struct Case {
        const char* mName;
        int32 mWriteMode;
        bool mFinished;
    };
    for (const Case& c : {Case{"touch", 1, true}, Case{"latch", 0, false}, Case{"write", 2, false}}) {
        SCOPED_TRACE(c.mName);
        TearDown();
        SetUp();
        // Declared inside the loop, so the parameter and the host are gone before the next pass
        // deletes the recorder's node, which both of them refer to.
        RecordedParameter volume;
        RecorderHost host(*mNode);
        // The host has two base classes, so it is cast to the node type explicitly before its
        // address is stored. The parameter's node then finds the recorder through it.
        std::unique_ptr<engine::Arguments> toTrack(
            engine::Arguments::ofPointer(static_cast<engine::EngineObjectNode*>(&host)));
        volume.node().setArguments(ValueAtomNode::kTrackNodeKey, toTrack.get());
        ASSERT_EQ(volume.node().recorder(), mNode);

        // The application's value while track automation is written: a point, the parameter marked.
        engine::test::runRealtime([&] { volume.node().setValue(0.8F, ValueAtomNode::kApplicationOrigin, 0); });
        block(2.0, false, {}, true, c.mWriteMode);
        ASSERT_TRUE(volume.node().automationBeingRecorded());
        EXPECT_TRUE(volume.atom()->mAutomationValues.empty()) << "held back while it is written";

        // The touch ends between two blocks, so its effect shows after the next one.
        engine::test::runRealtime([&] { volume.node().endControllerTouch(); });
        block(2.0 + kFrames * kBeatsPerFrame, false, {}, true, c.mWriteMode);
        // Latch and write mode keep the parameter in the recording after the touch, so it stays
        // marked and its value stays unpublished. In touch mode the finish is posted, the mark
        // goes, and the value held back, 0.8, is sent once.
        EXPECT_EQ(mRecorder->of(TrackRecorder::kFinishTrackAutomation).size(), c.mFinished ? 1u : 0u);
        EXPECT_EQ(volume.node().automationBeingRecorded(), !c.mFinished);
        EXPECT_EQ(volume.atom()->mAutomationValues,
                  c.mFinished ? std::vector<double>{0.8F} : std::vector<double>{});
    }
}

/// A recorder node with a file name provider "take", driven block by block from an audio source whose frame g
/// (counted over the whole run) carries g / 2^23 on the left and -g / 2^23 on the right.
class DelayedRecordingTest : public engine::test::WavTestDirectory {
protected:
    static constexpr int32 kFrames = 128;

    DelayedRecordingTest() : WavTestDirectory("delayed-recording") {}

    void SetUp() override {
        WavTestDirectory::SetUp();
        // The folder has to be known before the recorder opens its first file.
        setProjectFolder(mDirectory.string());
        mProvider = makeCoreObject<EngineRecordedFileNameProvider>("engine_recorded_file_name_provider");
        mProvider->getClassDefinition()->getBaseNameDefinition()->set(mProvider.get(), String("take"));
        mRecorder = make<NoteLoggingRecorder>();
        mRecorder->TrackRecorderBase::setRecordedFileNameProvider(mProvider.get());
        // As in the tests without a graph above, the node is made straight from the recorder, here
        // with a provider so that it can open files.
        mNode = static_cast<TrackRecorderNode*>(mRecorder->getOrCreateNode());
        mContext.setFrames(kFrames);
        mContext.setSampleRate(48000.0);
        mContext.setTempo(&mTempo);
        mContext.mAdvancing = true;
    }
    void TearDown() override {
        // The writer's last reports reach the recorder before it goes.
        SampleBackgroundWriter::waitUntilIdle();
        // This tick delivers the writer's reports while the recorder is still alive; the one after
        // the deletion clears up what the recorder left behind.
        mWorld.tick();
        mRecorder->setNode(nullptr);
        delete mNode;
        mRecorder = nullptr;
        mWorld.tick();
        // The provider's node is looked up and deleted only if there is one; no graph would hand
        // it back.
        if (EngineObjectNode* node = mProvider->getNode()) {
            mProvider->setNode(nullptr);
            delete node;
        }
        mProvider = nullptr;
        setProjectFolder("");
        WavTestDirectory::TearDown();
    }

    static void setProjectFolder(const std::string& folder) {
        // The document is a temporary and goes with this statement, and the tests count on the
        // folder staying set without it. That is why TearDown() has to call this again.
        makeCoreObject<VantelDocument>("vantel_document")->setProjectDirPath(String(folder.c_str()));
    }

    /// One block; with `offerQuiet` it is offered to takeQuietBlock first, as a track does ahead of the recording
    /// pass, and walked only when refused. Whether it was taken quiet.
    bool block(bool recording, int32 delay, std::vector<engine::ClipEvent> commands = {}, bool offerQuiet = false) {
        mCommands.clear();
        for (const engine::ClipEvent& e : commands)
            mCommands.pushEvent(e);
        // Each frame's value is its own number over 2^23, so a sample tells which input frame it
        // came from. The opposite sign on the right would show swapped channels. A float holds
        // such numbers exactly up to 2^24 frames.
        mInput.setFrames(kFrames, [&](int32 f, int32 c) {
            const auto g = static_cast<float>(mDelivered + f) / 8388608.0F;
            return c == 0 ? g : -g;
        });
        mDelivered += kFrames;
        TransportBlockState state;
        state.mPlaying = true;
        state.mRecording = recording;
        state.settle();
        // An audio source this time: the buffer is given, the note flag is off and there are no
        // events. The delay is passed with every block, the ones after a stop included.
        TrackRecorderInput input{&mInput.buffer(), false, nullptr, 0, delay};
        input.mLauncherEvents = mCommands.buffer();
        bool taken = false;
        engine::test::runRealtime([&] {
            // Without an offer the node is not asked at all and the block is run in full. A block
            // taken quietly must not be run a second time.
            taken = offerQuiet && mNode->takeQuietBlock(mContext, &state, input, true);
            if (!taken)
                mNode->processBlock(mContext, &state, input, true);
        });
        // The position moves on by 128/24,000 of a beat per block whether or not the block was
        // taken.
        mContext.mPosition += static_cast<engine::BeatTime>(kFrames * 4294967296.0 / 24000.0);
        mWorld.tick();
        return taken;
    }

    /// The frames of recordings/take-`n`.wav that differ from the input delivered from frame `first` on, or -1
    /// when its length is not `frames`.
    int32 mismatchesOfTake(int32 n, int32 frames, int32 first) {
        engine::WaveSampleFile wave;
        wave.open(String(path("recordings/take-" + std::to_string(n) + ".wav")), 0, engine::SampleFileRead);
        // A wrong length returns at once, because reading the expected number of frames would make
        // no sense then. The caller expects 0, so -1 fails as well.
        if (wave.getFrameCount() != frames)
            return -1;
        SmartPtr<engine::SampleData> data(new engine::SampleData(frames, 2));
        wave.readFrames(0, frames, *data);
        wave.close();
        int32 mismatches = 0;
        for (int32 f = 0; f < frames; ++f) {
            const float g = static_cast<float>(f + first) / 8388608.0F;
            mismatches += data->getChannel(0)[f] != g || data->getChannel(1)[f] != -g;
        }
        return mismatches;
    }

    TestWorld mWorld;
    double mTempo = 120.0;
    engine::ProcessContext mContext;
    engine::test::Signal mInput{2, kFrames};
    engine::EventOutport mCommands{engine::kClipEventOutputCode, 16};
    int64 mDelivered = 0;
    SmartPtr<EngineRecordedFileNameProvider> mProvider;
    SmartPtr<NoteLoggingRecorder> mRecorder;
    TrackRecorderNode* mNode = nullptr;
};

TEST_F(DelayedRecordingTest, AStoppedFileReceivesItsCompensationDelayBeforeItIsFinished) {
    // Two blocks long, so both the dropped start and the tail cover whole blocks.
    constexpr int32 kDelay = 256;
    for (int32 i = 0; i < 4; ++i)
        block(true, kDelay);
    block(false, kDelay); // the file stops at frame 0 and still takes 256 frames
    // The file counts as closed from the stop on, although the writer still gets its tail.
    EXPECT_FALSE(mNode->audioFileOpen());
    block(false, kDelay);
    block(false, kDelay);
    SampleBackgroundWriter::waitUntilIdle();

    engine::WaveSampleFile wave;
    wave.open(String(path("recordings/take-1.wav")), 0, engine::SampleFileRead);
    // Four recorded blocks are 512 frames; the first 256 are left out and 256 are added after the
    // stop. The file ends up as long as the recording and holds input frames 256 to 767.
    ASSERT_EQ(wave.getFrameCount(), 4 * kFrames);
    SmartPtr<engine::SampleData> data(new engine::SampleData(4 * kFrames, 2));
    wave.readFrames(0, 4 * kFrames, *data);
    wave.close();
    // The recording's first 256 frames are dropped; the file is the input from then on, tail included.
    int32 mismatches = 0;
    for (int32 f = 0; f < 4 * kFrames; ++f) {
        const float g = static_cast<float>(f + kDelay) / 8388608.0F;
        mismatches += data->getChannel(0)[f] != g || data->getChannel(1)[f] != -g;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(DelayedRecordingTest, ASlotRecordsTheInputFromItsStartToItsStopIntoAFileOfItsOwn) {
    MatrixSlotNode slot(nullptr);
    auto command = [&](int32 frame, int32 kind) {
        engine::ClipEvent e;
        e.mTime = frame * engine::kOneFrame;
        e.mKind = kind;
        e.mNode = kind == engine::ClipEvent::kRecordIntoSlot ? &slot : nullptr;
        return e;
    };
    // The transport is not recording, so the slot alone opens the file, from frame 64 on.
    block(false, 0, {command(64, engine::ClipEvent::kRecordIntoSlot)});
    EXPECT_EQ(mNode->slotState(), 1);
    EXPECT_TRUE(mNode->audioFileOpen());
    block(false, 0);
    block(false, 0, {command(32, engine::ClipEvent::kStopRecording)});
    EXPECT_EQ(mNode->slotState(), 0);
    EXPECT_FALSE(mNode->audioFileOpen());
    SampleBackgroundWriter::waitUntilIdle();
    mWorld.tick();

    engine::WaveSampleFile wave;
    wave.open(String(path("recordings/take-1.wav")), 0, engine::SampleFileRead);
    // The 64 frames left of the first block, the whole second block and 32 frames of the third:
    // 224 in all.
    constexpr int32 kLength = 64 + kFrames + 32;
    ASSERT_EQ(wave.getFrameCount(), kLength);
    SmartPtr<engine::SampleData> data(new engine::SampleData(kLength, 2));
    wave.readFrames(0, kLength, *data);
    wave.close();
    int32 mismatches = 0;
    for (int32 f = 0; f < kLength; ++f) {
        const float g = static_cast<float>(f + 64) / 8388608.0F;
        mismatches += data->getChannel(0)[f] != g || data->getChannel(1)[f] != -g;
    }
    EXPECT_EQ(mismatches, 0);

    std::vector<int32> ids;
    for (const Posted& p : mRecorder->mPosted) {
        if (p.mId != TrackRecorder::kLauncherClipDuration)
            ids.push_back(p.mId);
    }
    // The file is open before the slot's clip begins and is closed after it, so the clip refers to
    // an existing file the whole time.
    EXPECT_EQ(ids, (std::vector<int32>{TrackRecorder::kStartAudioFile, TrackRecorder::kStartAudioSlot,
                                        TrackRecorder::kStopAudioSlot, TrackRecorder::kStopAudioFile}));
    const auto stop = mRecorder->of(TrackRecorder::kStopAudioSlot);
    ASSERT_EQ(stop.size(), 1u);
    // The same 224 frames in two units: 0.00933 beats at 24,000 frames a beat and 0.00467 seconds
    // at 48,000 frames a second.
    EXPECT_NEAR(stop[0].mValues[1], kLength / 24000.0, 1e-9) << "the slot clip's length";
    EXPECT_NEAR(stop[0].mValues[3], kLength / 48000.0, 1e-9) << "the seconds written";
}

TEST_F(DelayedRecordingTest, AQuietBlockIsRefusedWhileASlotOrAFilesTailIsWrittenAndTakenOnceNothingIsLeft) {
    // Every block is offered as quiet first, as a track offers it ahead of the recording pass. One taken while
    // something is still written loses what that block would have written.
    auto command = [](int32 frame, int32 kind, MatrixSlotNode* slot) {
        engine::ClipEvent e;
        e.mTime = frame * engine::kOneFrame;
        e.mKind = kind;
        e.mNode = slot;
        return e;
    };
    MatrixSlotNode slot(nullptr);
    // One block each: whether the transport records, and a command if there is one.
    struct Step {
        bool mRecording;
        int32 mCommand; // a clip command at frame 64, or -1
    };
    struct Case {
        const char* mWhat;
        int32 mDelay;
        std::vector<Step> mSteps;
        std::vector<bool> mTaken;
        int32 mFrames; // of the take
        int32 mFirst;  // the input frame it starts at
    };
    // Twelve refusals: four blocks that record, then the eight that write the tail of 1,024
    // frames. The three blocks after them have nothing left to write and may be taken.
    std::vector<bool> tail(12, false);
    tail.insert(tail.end(), {true, true, true});
    // In the first case the delay is longer than the recording. The recording covers frames 0 to
    // 511 and the file holds 1,024 to 1,535, so everything in it arrives after the stop. In the
    // second case the slot takes 64 + 128 + 128 + 64 frames, three blocks' worth, starting at
    // input frame 64.
    const std::vector<Case> cases{
        // Four recorded blocks, then the tail of 1,024 frames: the stopping block and seven more write it.
        {"a stopped file's tail",
         1024,
         {{true, -1}, {true, -1}, {true, -1}, {true, -1}, {false, -1}, {false, -1}, {false, -1}, {false, -1},
          {false, -1}, {false, -1}, {false, -1}, {false, -1}, {false, -1}, {false, -1}, {false, -1}},
         tail,
         4 * kFrames,
         1024},
        // The block after a change of the recording state is the pass's whatever the node holds.
        {"an audio slot recording from frame 64 of the first block to frame 64 of the fourth",
         0,
         {{false, engine::ClipEvent::kRecordIntoSlot}, {false, -1}, {false, -1},
          {false, engine::ClipEvent::kStopRecording}, {false, -1}, {false, -1}, {false, -1}},
         {false, false, false, false, false, true, true},
         3 * kFrames,
         64},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.mWhat);
        // Both cases run on the same node and the same input, so the second one does not begin at
        // frame 0; the expected first frame is counted from here.
        const auto start = static_cast<int32>(mDelivered);
        std::vector<bool> taken;
        for (const Step& step : c.mSteps) {
            std::vector<engine::ClipEvent> commands;
            if (step.mCommand >= 0)
                commands.push_back(command(64, step.mCommand, &slot));
            taken.push_back(block(step.mRecording, c.mDelay, commands, true));
        }
        EXPECT_EQ(taken, c.mTaken);
        SampleBackgroundWriter::waitUntilIdle();
        mWorld.tick();
        // The provider counts on between the cases, so the first case wrote take 1 and the second
        // take 2.
        EXPECT_EQ(mismatchesOfTake(static_cast<int32>(n) + 1, c.mFrames, start + c.mFirst), 0);
    }
}

} // namespace
} // namespace vnl::core::test
