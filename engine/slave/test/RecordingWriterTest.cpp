// The background sample writer: frames handed over on the audio thread arrive in the file exactly, in any channel
// count, failures are reported once and keep what was written, and recordings are named by the project's rule.

#include "engine/slave/model/recording/AudioRenderingSubTask.h"
#include "engine/slave/model/recording/RealtimeBounceRenderTask.h"
#include "engine/slave/model/recording/RecordedFileNames.h"
#include "engine/slave/model/recording/RecordedWaveFile.h"
#include "engine/slave/model/recording/SampleBackgroundWriter.h"
#include "engine/slave/model/recording/TrackRecorderSampleBackgroundWriter.h"

#include "base/core/BlockPool.h"
#include "base/core/SmartPtr.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/RenderTask.h"
#include "engine/core/media/SampleData.h"
#include "engine/core/media/WaveSampleFile.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/core/test/WavTestSupport.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace vnl::core {
namespace {

using engine::test::warpMarkersOf;
using base::core::String;
using engine::SampleFileFormat;
using engine::SampleFormat;
using engine::test::runRealtime;
using engine::test::Signal;

/// What a writer reported through its hooks.
struct Report {
    std::string mKind;    ///< "error" or "finished".
    std::string mText;    ///< The path (error) or the error message (finished).
    std::string mMessage; ///< The fault's own message (error).
    // Stays 0 in an "error" report, because onWriteError gets a path and no id; a test that wants
    // the file's id has to look at the "finished" report.
    int32 mFileId = 0;
    int64 mFrames = 0;
};

/// A writer that records its hooks and can fail on request, as the recorders' writers do.
class TestWriter : public SampleBackgroundWriter {
public:
    // The two pointers belong together: add() dereferences the lock whenever the log is set, so a
    // log without a lock would crash. Both are borrowed and must outlive the writer.
    explicit TestWriter(std::vector<Report>* log = nullptr, std::mutex* lock = nullptr)
        : mSharedLog(log), mSharedLock(lock) {}

    // Returns a copy made under the lock, so a test can go through the reports without holding it.
    // The list is complete once waitUntilIdle() has returned.
    std::vector<Report> reports() {
        std::lock_guard<std::mutex> guard(mLock);
        return mReports;
    }

    // A plain int without a lock that the overrides below read while a file is processed. Set it
    // before openFile(), or after waitUntilIdle() when the same writer is used again.
    int mFailOn = 0; ///< 1 open, 2 write, 3 close.

protected:
    void onWriteError(const String& path, const base::core::Exception& error) override {
        add(Report{"error", path.toStdString(), error.getMessage().toStdString(), 0, 0});
    }
    void onFileFinished(int32 id, int64 frames, const String& message) override {
        add(Report{"finished", message.toStdString(), "", id, frames});
    }
    // Throws before the base class is reached, so with mFailOn 1 no file is created on disk;
    // FailuresAreReportedOnceAndFinishTheFile relies on that.
    void openOutputFile(RecordedWaveFile& file, const String& path) override {
        if (mFailOn == 1)
            throw base::core::IOException("Simulated error opening file for recording");
        SampleBackgroundWriter::openOutputFile(file, path);
    }
    // The simulated fault replaces the base call, so no frame of the block reaches the file. As
    // the first block already fails, the finished file holds 0 frames.
    void writeBlock(const float* const* blocks, int32 channels, int32 frames) override {
        if (mFailOn == 2)
            throw base::core::IOException("Simulated error writing audio data");
        SampleBackgroundWriter::writeBlock(blocks, channels, frames);
    }
    // The base close is skipped here, after the frames have been written. The tests still expect a
    // readable file with all its frames, so finishing the file must not depend on this hook
    // succeeding.
    void closeOutputFile(RecordedWaveFile& file) override {
        if (mFailOn == 3)
            throw base::core::IOException("Simulated error closing written audio file");
        SampleBackgroundWriter::closeOutputFile(file);
    }

private:
    // The writer's own lock is taken first and the shared one inside it. Two writers with a common
    // log hold different own locks and meet only at the shared one, so they cannot deadlock.
    void add(Report report) {
        std::lock_guard<std::mutex> guard(mLock);
        mReports.push_back(report);
        if (mSharedLog != nullptr) {
            std::lock_guard<std::mutex> shared(*mSharedLock);
            mSharedLog->push_back(report);
        }
    }

    std::mutex mLock;
    std::vector<Report> mReports;
    std::vector<Report>* mSharedLog;
    std::mutex* mSharedLock;
};

/// A distinct, exactly representable value for frame f, channel c.
float sampleAt(int64 f, int32 c) {
    // The remainder runs from 0 to 2000, which gives values from -1000/1024 to 1000/1024, inside
    // full scale. Dividing by a power of two keeps them exact, so tests can compare with ==. Frame
    // 1 of channel 0 gives 7 - 1000 = -993, so -993/1024; frame 0 of channel 1 gives 31/1024.
    // Seven shares no factor with 2001, so a channel repeats only after 2001 frames and a lost or
    // shifted block shows up.
    return static_cast<float>((f * 7 + c * 1031) % 2001 - 1000) / 1024.0f;
}

// The channel count goes in unchecked, which lets the test for unsupported counts build formats
// with 0 and 9 channels.
SampleFileFormat floatFormat(uint32_t channels) {
    return SampleFileFormat{0, SampleFormat::Float32, channels, 48000};
}

class RecordingWriterTest : public engine::test::WavTestDirectory {
protected:
    // GoogleTest runs this once, ahead of the suite's first test, so the pools are set up before
    // any writer or document is created.
    static void SetUpTestSuite() { base::core::BlockPool::initializeAll(); }

    /// The project folder as a document publishes it for the process.
    static void setProjectFolder(const std::string& folder) {
        // The document is a local that is released on return, yet the tests rely on the folder
        // staying in force afterwards. The setting therefore outlasts this call and has to be
        // cleared again in TearDown().
        base::core::SmartPtr<VantelDocument> document = test::makeCoreObject<VantelDocument>("vantel_document");
        document->setProjectDirPath(String(folder.c_str()));
    }

    RecordingWriterTest() : engine::test::WavTestDirectory("recording-writer") {}

    // The order matters: pending writes are drained first, while the folder setting and the test
    // directory are still in place. Then the process-wide folder is cleared so the next test
    // starts without one, and the base fixture goes last.
    void TearDown() override {
        SampleBackgroundWriter::waitUntilIdle();
        setProjectFolder("");
        engine::test::WavTestDirectory::TearDown();
    }

    /// Feeds `frames` frames of sampleAt, `chunk` frames per call, as the audio thread does.
    static void feed(SampleBackgroundWriter& writer, int32 channels, int64 frames, int32 chunk = 500,
                     int64 firstValue = 0) {
        // One buffer serves all calls and is refilled on each pass, possibly while earlier frames
        // still wait to be written. The frame comparisons in the tests therefore also prove that
        // appendFrames() keeps its own copy.
        Signal signal(channels, chunk);
        for (int64 done = 0; done < frames; done += chunk) {
            // The last call carries the remainder: 1000 frames in chunks of 64 make 15 full calls
            // and one of 40.
            const auto n = static_cast<int32>(std::min<int64>(chunk, frames - done));
            // The pattern is indexed by the position in the whole take, not in the chunk, so it
            // runs on across calls. The buffer is filled outside runRealtime(), leaving just the
            // hand-over inside it.
            signal.setFrames(n, [&](int32 f, int32 c) { return sampleAt(firstValue + done + f, c); });
            runRealtime([&] { writer.appendFrames(signal.buffer(), 0, n); });
        }
    }

    /// The frames of the WAV file at `file`, channel by channel.
    static std::vector<std::vector<float>> readBack(const std::string& file, uint32_t& channels) {
        engine::WaveSampleFile wave;
        wave.open(String(file.c_str()), 0, engine::SampleFileRead);
        channels = wave.getChannelCount();
        const int64 frames = wave.getFrameCount();
        // Asks for room for at least one frame, so that a file with no frames, as a failed write
        // leaves behind, can be read back too. The vectors below still get exactly `frames`
        // entries, that is none.
        base::core::SmartPtr<engine::SampleData> data(
            new engine::SampleData(static_cast<uint64_t>(std::max<int64>(frames, 1)), channels));
        wave.readFrames(0, frames, *data);
        // Indexed by channel first, then frame. The samples are copied out because `data` is
        // released when the function returns.
        std::vector<std::vector<float>> result(channels);
        for (uint32_t c = 0; c < channels; ++c)
            result[c].assign(data->getChannel(c), data->getChannel(c) + frames);
        wave.close();
        return result;
    }
};

// Twenty appends of 500 frames go through the writer for each channel count, and each sample is
// compared exactly, so a swapped channel, a lost chunk or a repeated one fails at the first wrong
// frame.
TEST_F(RecordingWriterTest, EveryChannelCountArrivesFrameForFrame) {
    for (const int32 channels : {1, 2, 4, 8}) {
        SCOPED_TRACE(channels);
        const std::string file = path("take-" + std::to_string(channels) + ".wav");
        TestWriter writer;
        writer.openFile(String(file.c_str()), floatFormat(static_cast<uint32_t>(channels)));
        feed(writer, channels, 10000);
        // finishFile() just hands over the end of the file from the audio thread. The report and
        // the finished file can be relied on after waitUntilIdle(), which is why nothing is
        // checked before it.
        runRealtime([&] { writer.finishFile(); });
        SampleBackgroundWriter::waitUntilIdle();

        const std::vector<Report> reports = writer.reports();
        // A file without a fault yields a single "finished" report with an empty message; an
        // "error" report comes in addition when something fails.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].mKind, "finished");
        EXPECT_EQ(reports[0].mFrames, 10000);
        EXPECT_EQ(reports[0].mText, "");
        uint32_t read = 0;
        const auto frames = readBack(file, read);
        ASSERT_EQ(read, static_cast<uint32_t>(channels));
        for (int32 c = 0; c < channels; ++c) {
            ASSERT_EQ(frames[c].size(), 10000u);
            for (int64 f = 0; f < 10000; ++f)
                ASSERT_EQ(frames[c][f], sampleAt(f, c)) << "frame " << f << " channel " << c;
        }
        // The blocks that carried the frames must all have been given back once the writer is
        // idle; a count above 0 would be a leak that adds up over the takes.
        EXPECT_EQ(SampleBackgroundWriter::blocksInUse(), 0);
    }
}

TEST_F(RecordingWriterTest, TheFileIsReadableByOtherTools) {
    // The check needs an external program, so a machine without it skips the test instead of
    // failing.
    if (!engine::test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const std::string file = path("stereo.wav");
    TestWriter writer;
    // Uses 24 bits and 44100 Hz, unlike the float format at 48000 Hz of most tests, so a header
    // with fixed values would be noticed.
    writer.openFile(String(file.c_str()), SampleFileFormat{0, SampleFormat::Signed24, 2, 44100});
    feed(writer, 2, 5000);
    runRealtime([&] { writer.finishFile(); });
    SampleBackgroundWriter::waitUntilIdle();
    // The error stream is merged into the output, so if sox rejects the file its complaint appears
    // in the failure message. The strings searched for below include the tool's column padding.
    const std::string info = engine::test::run("sox --i '" + file + "' 2>&1");
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
    EXPECT_NE(info.find("5000 samples"), std::string::npos) << info;
    EXPECT_NE(info.find("24-bit"), std::string::npos) << info;
}

TEST_F(RecordingWriterTest, AnUnsupportedChannelCountFailsTheFileWithAClearError) {
    // The neighbours of the range that is accepted: files with 1 and with 8 channels are written
    // in the first test.
    for (const uint32_t channels : {0u, 9u}) {
        SCOPED_TRACE(channels);
        const std::string file = path("wide.wav");
        TestWriter writer;
        writer.openFile(String(file.c_str()), floatFormat(channels));
        // Two channels are fed although the file was opened with 0 or 9. The file has failed by
        // its format, so these frames must be dropped without a further report.
        feed(writer, 2, 1000);
        runRealtime([&] { writer.finishFile(); });
        SampleBackgroundWriter::waitUntilIdle();

        const std::vector<Report> reports = writer.reports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].mKind, "error");
        EXPECT_EQ(reports[0].mMessage, "Unsupported channel count writing audio file " + std::to_string(channels));
        EXPECT_EQ(reports[1].mKind, "finished");
        EXPECT_EQ(reports[1].mFrames, 0);
        // The final message wraps the fault's own text together with the path. The "error" report
        // carries the bare text, so both forms are checked against each other.
        EXPECT_EQ(reports[1].mText, "Error writing data to file \"" + file + "\": " + reports[0].mMessage);
        // The channel count has to be refused before the file is created, or an empty file would
        // be left behind.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(RecordingWriterTest, SkippedFramesAreDroppedButCounted) {
    setProjectFolder(mDirectory.string());
    TestWriter writer;
    // In contrast to openFile(), which takes a full path, startFile() builds the path from the
    // project folder, the name and the number. The last argument is the count of frames to skip:
    // here the first 100 of 1000, leaving 900.
    writer.startFile(5, String("take"), 1, floatFormat(1), 100);
    // With 64 frames a call the skip ends 36 frames into the second call, so the writer has to
    // split a chunk between dropped and written frames.
    feed(writer, 1, 1000, 64);
    // Read before finishFile(), while the take is still current. The total includes the skipped
    // frames, so it is 1000 and not the 900 that the report and the file show.
    const int64 total = writer.totalFrames();
    const double seconds = writer.lengthInSeconds();
    runRealtime([&] { writer.finishFile(); });
    SampleBackgroundWriter::waitUntilIdle();

    EXPECT_EQ(total, 1000);
    EXPECT_DOUBLE_EQ(seconds, 1000.0 / 48000.0);
    EXPECT_EQ(writer.audioFileId(), -1);
    const std::vector<Report> reports = writer.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].mFileId, 5);
    EXPECT_EQ(reports[0].mFrames, 900);
    uint32_t channels = 0;
    const auto frames = readBack(path("recordings/take-1.wav"), channels);
    ASSERT_EQ(frames[0].size(), 900u);
    // Frame 0 of the file is frame 100 of what was fed, hence the shift in the expected value.
    for (int64 f = 0; f < 900; ++f)
        ASSERT_EQ(frames[0][f], sampleAt(f + 100, 0)) << f;
}

TEST_F(RecordingWriterTest, AConstantBufferWritesItsFirstFrameRepeated) {
    const std::string file = path("constant.wav");
    TestWriter writer;
    writer.openFile(String(file.c_str()), floatFormat(2));
    Signal signal(2, 256);
    signal.setConstant({0.25f, -0.5f});
    // The finish follows the last frames within the same real-time call, so a partly filled block
    // has to be written out as well.
    runRealtime([&] {
        writer.appendFrames(signal.buffer(), 0, 256);
        writer.finishFile();
    });
    SampleBackgroundWriter::waitUntilIdle();
    uint32_t channels = 0;
    const auto frames = readBack(file, channels);
    ASSERT_EQ(frames[0].size(), 256u);
    for (int32 f = 0; f < 256; ++f) {
        ASSERT_EQ(frames[0][f], 0.25f);
        ASSERT_EQ(frames[1][f], -0.5f);
    }
}

// One pass for each stage that can fail: opening, writing and closing. Twenty appends follow the
// start, yet the fault must show up as one "error" and one "finished" report.
TEST_F(RecordingWriterTest, FailuresAreReportedOnceAndFinishTheFile) {
    struct Case {
        int mFailOn;
        const char* mMessage;
        bool mFileExists;
    };
    for (const Case& c : {Case{1, "Simulated error opening file for recording", false},
                          Case{2, "Simulated error writing audio data", true},
                          Case{3, "Simulated error closing written audio file", true}}) {
        SCOPED_TRACE(c.mFailOn);
        const std::string file = path("fail-" + std::to_string(c.mFailOn) + ".wav");
        TestWriter writer;
        writer.mFailOn = c.mFailOn;
        writer.openFile(String(file.c_str()), floatFormat(1));
        feed(writer, 1, 10000);
        runRealtime([&] { writer.finishFile(); });
        SampleBackgroundWriter::waitUntilIdle();

        const std::vector<Report> reports = writer.reports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].mKind, "error");
        EXPECT_EQ(reports[0].mText, file);
        EXPECT_EQ(reports[0].mMessage, c.mMessage);
        EXPECT_EQ(reports[1].mKind, "finished");
        EXPECT_EQ(reports[1].mText, "Error writing data to file \"" + file + "\": " + c.mMessage);
        EXPECT_EQ(std::filesystem::exists(file), c.mFileExists);
        EXPECT_EQ(SampleBackgroundWriter::blocksInUse(), 0);
        if (c.mFileExists) {
            // Whatever was written before the fault is a finished, readable file.
            uint32_t channels = 0;
            const auto frames = readBack(file, channels);
            // A write fault hits the very first block and leaves 0 frames, while a fault on
            // closing comes after all 10000 have been written.
            EXPECT_EQ(static_cast<int64>(frames[0].size()), c.mFailOn == 2 ? 0 : 10000);
            // The reported count has to match what can be read from the disk, not what was fed.
            EXPECT_EQ(reports[1].mFrames, static_cast<int64>(frames[0].size()));
        }
    }
}

TEST_F(RecordingWriterTest, ANewFileAfterAFailureIsWrittenAgain) {
    const std::string failed = path("failed.wav");
    const std::string next = path("next.wav");
    TestWriter writer;
    writer.mFailOn = 2;
    writer.openFile(String(failed.c_str()), floatFormat(1));
    feed(writer, 1, 5000);
    runRealtime([&] { writer.finishFile(); });
    SampleBackgroundWriter::waitUntilIdle();
    // The writer is idle here, so the flag can change without racing the hooks that read it.
    writer.mFailOn = 0;
    writer.openFile(String(next.c_str()), floatFormat(1));
    feed(writer, 1, 5000);
    runRealtime([&] { writer.finishFile(); });
    SampleBackgroundWriter::waitUntilIdle();

    const std::vector<Report> reports = writer.reports();
    // The failed file accounts for the first two reports, "error" and "finished"; the third shows
    // that the failure was not carried over to the next file.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].mKind, "finished");
    EXPECT_EQ(reports[2].mText, "");
    EXPECT_EQ(reports[2].mFrames, 5000);
}

/// Limits the size of every file the process writes, with SIGXFSZ ignored so writes fail with EFBIG instead.
class FileSizeLimit {
public:
    // Lowers just the soft limit and leaves the hard one alone, so the destructor can raise it
    // again without privileges. The signal is ignored before the limit applies, because SIGXFSZ
    // ends the process by default.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &mSaved);
        mHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = mSaved;
        limit.rlim_cur = bytes;
        mApplied = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Restores in reverse: the limit goes up first and the old signal handling comes back after
    // it, so no write can hit the low limit with the default action in force.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mHandler);
    }
    // Tells whether setrlimit() accepted the limit. A test must check it, since without the limit
    // the writes would simply succeed.
    bool applied() const { return mApplied; }

private:
    rlimit mSaved{};
    void (*mHandler)(int) = nullptr;
    bool mApplied = false;
};

TEST_F(RecordingWriterTest, AFileSizeLimitKeepsEveryFrameThatFitsWithTheMarkers) {
    // 80 header bytes, the frames, then the marker chunk: 8 bytes of chunk header, 8 of version and count and 16 a
    // marker. The limit falls inside a block and inside a frame, so whole blocks alone would lose frames that fit.
    constexpr uint64 kLimit = 100001;
    constexpr uint64 kMarkerChunk = 8 + 8 + 2 * 16;
    for (const SampleFormat format : {SampleFormat::Float32, SampleFormat::Signed24}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::string file = path("full-" + std::to_string(static_cast<int>(format)) + ".wav");
        const int64 frameBytes = 2 * static_cast<int64>(engine::bytesPerSample(format));
        // The bytes left after the header and the marker chunk, 100001 - 80 - 48 = 99873, divided
        // by the frame size and rounded down. Float frames take 8 bytes, so 12484 fit; 24-bit
        // frames take 6, so 16645 fit.
        const int64 fit = static_cast<int64>(kLimit - 80 - kMarkerChunk) / frameBytes;
        TestWriter writer;
        std::vector<Report> reports;
        {
            // The limit holds for the whole process, so it lives in its own scope. It covers the
            // recording until the writer is idle and is gone before the file is read back and
            // checked.
            FileSizeLimit limit(kLimit);
            ASSERT_TRUE(limit.applied());
            writer.openFile(String(file.c_str()), SampleFileFormat{0, format, 2, 48000});
            runRealtime([&] {
                // These two points define a line of 2 beats a second. The second one lies at 2.0
                // seconds, beyond even the 40000 frames fed, so the writer has to move it back to
                // the real end.
                writer.postWarpMarker(0.0, 0.0);
                writer.postWarpMarker(4.0, 2.0);
            });
            // 40000 frames need 320000 bytes as float and 240000 as 24-bit, so both formats run
            // well past the limit.
            feed(writer, 2, 40000);
            runRealtime([&] { writer.finishFile(); });
            SampleBackgroundWriter::waitUntilIdle();
            reports = writer.reports();
        }
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].mKind, "error");
        EXPECT_EQ(reports[1].mKind, "finished");
        EXPECT_NE(reports[1].mText.find("Error writing data to file"), std::string::npos);
        EXPECT_EQ(reports[1].mFrames, fit);
        EXPECT_EQ(SampleBackgroundWriter::blocksInUse(), 0);

        uint32_t channels = 0;
        const auto frames = readBack(file, channels);
        ASSERT_EQ(channels, 2u);
        ASSERT_EQ(static_cast<int64>(frames[0].size()), fit);
        // Float samples must come back bit for bit; 24-bit ones may differ by one quantisation
        // step.
        const float step = format == SampleFormat::Float32 ? 0.0f : 1.0f / 8388608.0f;
        for (std::size_t f = 0; f < frames[0].size(); ++f)
            for (int32 c = 0; c < 2; ++c)
                ASSERT_NEAR(frames[c][f], sampleAt(static_cast<int64>(f), c), step) << f;
        // A final header, the markers cut at the last frame on the line between the two posted, the chunk last.
        const engine::test::Bytes bytes = contents(std::filesystem::path(file).filename().string());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        // For float this is 80 + 99872 + 48 = 100000 bytes and for 24-bit 80 + 99870 + 48 = 99998.
        // Both stay under the limit by less than one further frame.
        EXPECT_EQ(bytes.size(), 80 + static_cast<uint64>(fit * frameBytes) + kMarkerChunk);
        const double seconds = static_cast<double>(fit) / 48000.0;
        const auto markers = warpMarkersOf(bytes);
        ASSERT_EQ(markers.size(), 2u);
        EXPECT_EQ(markers[0], std::make_pair(0.0, 0.0));
        // For float the file ends at 12484 / 48000, about 0.2601 seconds, so the end marker
        // belongs at about 0.5202 beats on the posted line.
        EXPECT_DOUBLE_EQ(markers[1].first, 2.0 * seconds);
        EXPECT_DOUBLE_EQ(markers[1].second, seconds);
        if (engine::test::haveTool("sox")) {
            const std::string info = engine::test::run("sox --i '" + file + "' 2>&1");
            EXPECT_NE(info.find(std::to_string(fit) + " samples"), std::string::npos) << info;
        }
    }
}

TEST_F(RecordingWriterTest, WritersReportInTheOrderTheirFilesWereFinished) {
    std::vector<Report> log;
    std::mutex lock;
    // Declared after the log and the lock, so both writers are destroyed before the objects they
    // point to.
    TestWriter first(&log, &lock);
    TestWriter second(&log, &lock);
    first.openFile(String(path("a.wav").c_str()), floatFormat(1));
    second.openFile(String(path("b.wav").c_str()), floatFormat(1));
    feed(first, 1, 100);
    feed(second, 1, 200);
    // The files are finished in the opposite order to the one in which they were opened and fed.
    // The log must then show 200 frames before 100, which proves that finishing decides the order,
    // even across writers.
    runRealtime([&] {
        second.finishFile();
        first.finishFile();
    });
    SampleBackgroundWriter::waitUntilIdle();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].mFrames, 200);
    EXPECT_EQ(log[1].mFrames, 100);
}

TEST_F(RecordingWriterTest, WarpMarkersReachTheFile) {
    const std::string file = path("markers.wav");
    TestWriter writer;
    writer.openFile(String(file.c_str()), floatFormat(1));
    runRealtime([&] { writer.postWarpMarker(0.0, 0.0); });
    feed(writer, 1, 4800);
    runRealtime([&] {
        // Posted right before the finish and after all frames, so a marker must still be accepted
        // late. 4800 frames at 48000 Hz end at 0.1 seconds, which is the time of this marker.
        writer.postWarpMarker(2.0, 0.1);
        writer.finishFile();
    });
    SampleBackgroundWriter::waitUntilIdle();
    const engine::test::Bytes bytes = contents("markers.wav");
    // Both markers as posted, in the file's last chunk: 8 bytes of version and count, 16 bytes a marker.
    EXPECT_EQ(warpMarkersOf(bytes), (std::vector<std::pair<double, double>>{{0.0, 0.0}, {2.0, 0.1}}));
    const std::string text(bytes.begin(), bytes.end());
    // Searches from the end, because the sample data before the chunk could happen to contain the
    // same four bytes.
    const std::size_t at = text.rfind("OABM");
    ASSERT_NE(at, std::string::npos);
    uint32 size = 0;
    // The size field follows the four-byte tag. Copying it avoids an unaligned read, and the
    // comparison assumes a host with the file's little-endian byte order.
    std::memcpy(&size, bytes.data() + at + 4, 4);
    EXPECT_EQ(size, 8u + 2 * 16);
    // The tag and the size field take 8 bytes and the content 40, so the chunk must end exactly
    // where the file does.
    EXPECT_EQ(at + 8 + size, bytes.size());
}

// ---- recorded file names ----

TEST_F(RecordingWriterTest, RecordingPathsFollowTheProjectRule) {
    struct Case {
        const char* mName;
        int32 mNumber;
        const char* mPath;
    };
    // The number is appended after a hyphen without further checks, so -3 gives a double hyphen.
    // An empty name is allowed, and so is "...", while "." and ".." are refused in the next test.
    for (const Case& c : {Case{"Audio 3", 12, "C:/Projects/Song/recordings/Audio 3-12.wav"},
                          Case{"", 1, "C:/Projects/Song/recordings/-1.wav"},
                          Case{"take", -3, "C:/Projects/Song/recordings/take--3.wav"},
                          Case{"...", 2, "C:/Projects/Song/recordings/...-2.wav"}}) {
        EXPECT_EQ(recordingFilePathIn(String("C:/Projects/Song"), String(c.mName), c.mNumber).toStdString(), c.mPath);
    }
}

TEST_F(RecordingWriterTest, UnsafeBaseNamesAreRefused) {
    // Covers separators of both kinds, the two relative directory names, control characters
    // including 0x7f, and an absolute path.
    for (const char* name : {"a/b", "..", ".", "a\\b", "x\ty", "bell\x07", "del\x7f", "/abs"}) {
        SCOPED_TRACE(name);
        // A non-empty text means the name is refused. The path function has to reject the same
        // names, so that a caller that skips this check still gets no path.
        EXPECT_FALSE(recordingBaseNameFault(String(name)).isEmpty());
        EXPECT_THROW(recordingFilePathIn(String("/tmp/project"), String(name), 1), base::core::IOException);
    }
}

TEST_F(RecordingWriterTest, WithoutAProjectFolderRecordingIsRefused) {
    setProjectFolder("");
    EXPECT_THROW(recordingFilePath(String("take"), 1), base::core::IOException);

    TestWriter writer;
    // recordingFilePath() throws for a missing folder, but startFile() must not: the fault has to
    // come through the hooks like any other, followed by the "finished" report that carries the
    // id.
    writer.startFile(3, String("take"), 1, floatFormat(1), 0);
    feed(writer, 1, 1000);
    runRealtime([&] { writer.finishFile(); });
    SampleBackgroundWriter::waitUntilIdle();
    const std::vector<Report> reports = writer.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].mKind, "error");
    EXPECT_EQ(reports[0].mMessage, "No project folder to record into");
    EXPECT_EQ(reports[1].mFileId, 3);
    EXPECT_EQ(reports[1].mFrames, 0);
    // This is the path that joining an empty folder with the rule would produce, at the root of
    // the file system.
    EXPECT_FALSE(std::filesystem::exists("/recordings/take-1.wav"));
}

TEST_F(RecordingWriterTest, AnUnsafeBaseNameNeverLeavesTheRecordingsFolder) {
    setProjectFolder(path("project"));
    TestWriter writer;
    writer.startFile(4, String("../escaped"), 1, floatFormat(1), 0);
    feed(writer, 1, 100);
    runRealtime([&] { writer.finishFile(); });
    SampleBackgroundWriter::waitUntilIdle();
    const std::vector<Report> reports = writer.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].mMessage.find("Invalid recording file name"), std::string::npos);
    // The place where "../escaped" would end up if it were joined to the recordings folder and
    // resolved.
    EXPECT_FALSE(std::filesystem::exists(path("project/escaped-1.wav")));
}

// ---- real-time bounce ----

/// A progress callback that answers a scripted frame count per block and counts its calls.
class ScriptedProgress : public engine::Engine::RenderFinishedCallback {
public:
    explicit ScriptedProgress(std::vector<int32> script) : mScript(std::move(script)) {}
    // Hands out one entry for each call, so the script stays in step only if the task asks once a
    // block. After the last entry it answers 0, meaning no frames of the range; -1 stands for a
    // cancelled render.
    int32 framesInBlock() override { return mBlock < mScript.size() ? mScript[mBlock++] : 0; }
    void begin() override { ++mBegun; }
    void started() override { ++mStarted; }
    void finished() override { ++mFinished; }

    std::vector<int32> mScript;
    // Index of the next entry, and so the number of blocks answered so far until the script is
    // used up. MarkingProgress picks its markers by it.
    std::size_t mBlock = 0;
    int mBegun = 0;
    int mStarted = 0;
    int mFinished = 0;
};

TEST_F(RecordingWriterTest, ABounceWritesTheFramesOfTheRangeAndEndsWhereItEnds) {
    constexpr int32 kFrames = 256;
    // Standing, two whole blocks, then a range that ends 100 frames into the block.
    ScriptedProgress progress({0, kFrames, kFrames, 100});
    Signal signal(2, kFrames);
    engine::RealtimeRenderTargets targets;
    targets.mFilePaths = {String(path("float.wav").c_str()), String(path("silent.wav").c_str())};
    // The second output has no source. Its file is still written, as silence of the same length as
    // the range.
    targets.mOutports = {signal.port(), nullptr};
    targets.mChannelCounts = {2, 2};
    auto task = std::make_unique<RealtimeBounceRenderTask>(std::move(targets), &progress,
                                                           static_cast<int32>(SampleFormat::Float32), 48000);
    engine::ProcessContext context;
    context.setFrames(kFrames);
    std::vector<bool> answers;
    // Six blocks are an upper bound that keeps a task that does not end from looping forever; the
    // script ends the range in the fourth.
    for (int32 block = 0; block < 6; ++block) {
        // Beyond full scale: a float bounce keeps it.
        signal.setFrames(kFrames, [&](int32 f, int32 c) { return 1.5f * sampleAt(block * kFrames + f, c); });
        bool more = false;
        runRealtime([&] {
            // The two calls frame a block: one before it is processed and one after. The answer of
            // the second decides whether another block follows.
            task->beforeBlock(context);
            more = task->afterBlock(context);
        });
        answers.push_back(more);
        if (!more)
            break;
    }
    task->waitUntilWritten();
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(progress.mBegun, 1);
    EXPECT_EQ(progress.mStarted, 1);
    EXPECT_EQ(progress.mFinished, 1);
    // 0 + 256 + 256 + 100 frames: the leading block counts for nothing and the last one just for
    // its first 100.
    EXPECT_EQ(task->rangeFrames(), 612);
    EXPECT_TRUE(task->errorOf(0).isEmpty());

    uint32_t channels = 0;
    const auto frames = readBack(path("float.wav"), channels);
    ASSERT_EQ(frames[0].size(), 612u);
    for (int32 f = 0; f < 612; ++f)
        for (int32 c = 0; c < 2; ++c)
            ASSERT_EQ(frames[c][f], 1.5f * sampleAt(kFrames + f, c)) << f; // block 0 held no frame of the range
    const auto silent = readBack(path("silent.wav"), channels);
    ASSERT_EQ(silent[0].size(), 612u) << "an output without a source keeps the range's length";
    EXPECT_EQ(silent[0][300], 0.0f);
}

TEST_F(RecordingWriterTest, ACancelledBounceFinishesItsFiles) {
    // One whole block, then a negative answer that cancels the render. The 128 frames already
    // taken must remain as a finished file, and finished() must still be called.
    ScriptedProgress progress({128, -1});
    Signal signal(2, 128);
    signal.setConstant({0.25f, -0.25f});
    engine::RealtimeRenderTargets targets;
    targets.mFilePaths = {String(path("cancelled.wav").c_str())};
    targets.mOutports = {signal.port()};
    targets.mChannelCounts = {2};
    auto task = std::make_unique<RealtimeBounceRenderTask>(std::move(targets), &progress,
                                                           static_cast<int32>(SampleFormat::Signed16), 48000);
    engine::ProcessContext context;
    context.setFrames(128);
    bool first = false;
    bool second = true;
    runRealtime([&] {
        task->beforeBlock(context);
        first = task->afterBlock(context);
        task->beforeBlock(context);
        second = task->afterBlock(context);
    });
    task->waitUntilWritten();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(progress.mFinished, 1);
    uint32_t channels = 0;
    EXPECT_EQ(readBack(path("cancelled.wav"), channels)[0].size(), 128u);
}

/// Runs `task` block by block over `blocks` blocks of `frames` frames of `signal` (sampleAt from frame 0 on, times
/// `gain`) until it ends; the answers of afterBlock.
std::vector<bool> runBounce(RealtimeBounceRenderTask& task, Signal& signal, int32 frames, int32 blocks,
                            float gain = 1.0f) {
    // `blocks` is a limit and not a target: the loop stops at the first false answer. The pattern
    // runs on over block borders, and the wait at the end lets the caller read the files on
    // return.
    engine::ProcessContext context;
    context.setFrames(frames);
    std::vector<bool> answers;
    for (int32 block = 0; block < blocks; ++block) {
        signal.setFrames(frames, [&](int32 f, int32 c) { return gain * sampleAt(block * frames + f, c); });
        bool more = false;
        runRealtime([&] {
            task.beforeBlock(context);
            more = task.afterBlock(context);
        });
        answers.push_back(more);
        if (!more)
            break;
    }
    task.waitUntilWritten();
    return answers;
}

TEST_F(RecordingWriterTest, AnOutputWithAStartOffsetWritesTheRangeThatMuchLater) {
    constexpr int32 kFrames = 256;
    // A range of 612 frames; the second output's source is 512 frames late, so the render runs on for it.
    ScriptedProgress progress({kFrames, kFrames, 100});
    Signal signal(2, kFrames);
    engine::RealtimeRenderTargets targets;
    targets.mFilePaths = {String(path("early.wav").c_str()), String(path("late.wav").c_str())};
    targets.mOutports = {signal.port(), signal.port()};
    targets.mChannelCounts = {2, 2};
    // The offset shifts where the second file starts reading its source. It needs the frames from
    // 512 up to 512 + 612 = 1124, which end 100 frames into the fifth block, hence four true
    // answers and one false.
    targets.mStartOffsets = {0, 512};
    auto task = std::make_unique<RealtimeBounceRenderTask>(std::move(targets), &progress,
                                                           static_cast<int32>(SampleFormat::Float32), 48000);
    const std::vector<bool> answers = runBounce(*task, signal, kFrames, 8);
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true, true, false}));
    // The range ends in the third block and the render two blocks later, yet the callback must
    // hear of the end once.
    EXPECT_EQ(progress.mFinished, 1);

    uint32_t channels = 0;
    const auto early = readBack(path("early.wav"), channels);
    const auto late = readBack(path("late.wav"), channels);
    ASSERT_EQ(early[0].size(), 612u);
    ASSERT_EQ(late[0].size(), 612u) << "a late output keeps the range's length";
    for (int32 f = 0; f < 612; ++f) {
        for (int32 c = 0; c < 2; ++c) {
            ASSERT_EQ(early[c][f], sampleAt(f, c)) << f;
            ASSERT_EQ(late[c][f], sampleAt(512 + f, c)) << f;
        }
    }
}

TEST_F(RecordingWriterTest, ABouncesDitherFollowsTheTasksFlagAndSparesFloatFiles) {
    constexpr int32 kFrames = 256;
    struct Case {
        const char* file;
        SampleFormat format;
        bool dither;
        bool varies;
    };
    // Dither should change samples just where the flag is set and the format is an integer one;
    // the float file stays exact even with the flag on.
    const Case cases[] = {{"plain16.wav", SampleFormat::Signed16, false, false},
                          {"dithered16.wav", SampleFormat::Signed16, true, true},
                          {"dithered-float.wav", SampleFormat::Float32, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScriptedProgress progress({kFrames, kFrames, 10});
        Signal signal(2, kFrames);
        engine::RealtimeRenderTargets targets;
        targets.mFilePaths = {String(path(c.file).c_str())};
        targets.mOutports = {signal.port()};
        targets.mChannelCounts = {2};
        targets.mDither = c.dither;
        auto task = std::make_unique<RealtimeBounceRenderTask>(std::move(targets), &progress,
                                                               static_cast<int32>(c.format), 48000);
        // 0.25 is exact in 16 bits: without dither every sample is that value.
        engine::ProcessContext context;
        context.setFrames(kFrames);
        signal.setConstant({0.25f, 0.25f});
        bool more = true;
        // Needs no block limit of its own, since the third script entry is shorter than a block
        // and ends the range after 256 + 256 + 10 = 522 frames.
        while (more) {
            runRealtime([&] {
                task->beforeBlock(context);
                more = task->afterBlock(context);
            });
        }
        task->waitUntilWritten();
        uint32_t channels = 0;
        const auto frames = readBack(path(c.file), channels);
        ASSERT_EQ(frames[0].size(), 522u);
        int32 differing = 0;
        for (const auto& channel : frames) {
            for (float x : channel) {
                ASSERT_LE(std::fabs(x - 0.25f), 1.0f / 32768.0f) << "dither of more than one least significant bit";
                differing += x != 0.25f ? 1 : 0;
            }
        }
        // Dither is noise, so the test asks for a clear share of changed samples, more than 100 of
        // the 1044 in both channels, and not for an exact number.
        if (c.varies)
            EXPECT_GT(differing, 100);
        else
            EXPECT_EQ(differing, 0);
    }
}

TEST_F(RecordingWriterTest, AnIntegerBounceIsClippedToFullScale) {
    // A 0 after frames of the range have passed ends the bounce, unlike the leading 0 of the first
    // bounce test, where the range had not begun yet.
    ScriptedProgress progress({64, 0});
    Signal signal(2, 64);
    signal.setConstant({1.5f, -3.0f});
    engine::RealtimeRenderTargets targets;
    targets.mFilePaths = {String(path("clipped.wav").c_str())};
    targets.mOutports = {signal.port()};
    targets.mChannelCounts = {2};
    auto task = std::make_unique<RealtimeBounceRenderTask>(std::move(targets), &progress,
                                                           static_cast<int32>(SampleFormat::Signed24), 48000);
    engine::ProcessContext context;
    context.setFrames(64);
    bool more = true;
    while (more) {
        runRealtime([&] {
            task->beforeBlock(context);
            more = task->afterBlock(context);
        });
    }
    task->waitUntilWritten();
    uint32_t channels = 0;
    const auto frames = readBack(path("clipped.wav"), channels);
    ASSERT_EQ(frames[0].size(), 64u);
    // The largest 24-bit value is 8388607 / 8388608, just below 1.0, so the positive side gets a
    // tolerance of two steps. The negative side reaches -1.0 exactly.
    EXPECT_NEAR(frames[0][10], 1.0f, 1.0f / 4194304.0f);
    EXPECT_EQ(frames[1][10], -1.0f);
}

// ---- the track recorder's writer ----

/// Records what a track recorder would be told.
class ObservedRecording : public RecordingFileObserver {
public:
    void recordingFileFailed(const String& path, const String& message) override {
        std::lock_guard<std::mutex> guard(mLock);
        mReports.push_back(Report{"error", path.toStdString(), message.toStdString(), 0, 0});
    }
    // Stores the same kind of Report as TestWriter, so both writers can be checked in the same
    // way. The tests read mReports without the lock once waitUntilIdle() has returned.
    void recordingFileFinished(int32 id, int64 frames, const String& message) override {
        std::lock_guard<std::mutex> guard(mLock);
        mReports.push_back(Report{"finished", message.toStdString(), "", id, frames});
    }
    std::mutex mLock;
    std::vector<Report> mReports;
};

TEST_F(RecordingWriterTest, ARecordingIsTiedToTheBeatTimelineByItsMarkers) {
    setProjectFolder(mDirectory.string());
    ObservedRecording observer;
    // Holds a plain pointer to the observer, which is declared first and thus destroyed after the
    // writer.
    TrackRecorderSampleBackgroundWriter writer(&observer);
    // Built ahead of the real-time calls, so that constructing the string is not part of them.
    const String name("Audio 1");
    runRealtime([&] { writer.startRecordingFile(9, name, 4, 48000, 2, 0); });
    feed(writer, 2, 24000);
    // Gives the beat at which the take ends. 24000 frames at 48000 Hz last 0.5 seconds, so the end
    // marker has to be (1.0, 0.5); the start marker (0.0, 0.0) is added without being posted here.
    runRealtime([&] { writer.finishAt(1.0); });
    // A next recording started at once does not change the first one's end.
    runRealtime([&] { writer.startRecordingFile(10, name, 5, 48000, 1, 0); });
    feed(writer, 1, 4800);
    runRealtime([&] { writer.finishAt(0.2); });
    SampleBackgroundWriter::waitUntilIdle();

    ASSERT_EQ(observer.mReports.size(), 2u);
    EXPECT_EQ(observer.mReports[0].mFileId, 9);
    EXPECT_EQ(observer.mReports[0].mFrames, 24000);
    EXPECT_EQ(observer.mReports[0].mText, "");
    const auto markers = warpMarkersOf(contents("recordings/Audio 1-4.wav"));
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0], std::make_pair(0.0, 0.0));
    EXPECT_EQ(markers[1], std::make_pair(1.0, 0.5));
    // The second take has its own end: 4800 frames are 0.1 seconds, at beat 0.2. Had the takes
    // shared their end, one of the two files would show the other's values.
    EXPECT_EQ(warpMarkersOf(contents("recordings/Audio 1-5.wav"))[1], std::make_pair(0.2, 0.1));
    engine::WaveSampleFile wave;
    wave.open(String(path("recordings/Audio 1-4.wav").c_str()), 0, engine::SampleFileRead);
    // No sample format is passed to startRecordingFile(), so the recorder's writer itself settles
    // on 24 bits.
    EXPECT_EQ(wave.getSampleFormat(), SampleFormat::Signed24);
}

TEST_F(RecordingWriterTest, TheRecordersErrorSimulationFailsItsFileTwiceReported) {
    setProjectFolder(mDirectory.string());
    struct Case {
        int32 mMode;
        const char* mMessage;
        int64 mFrames;
    };
    for (const Case& c :
         {Case{1, "Simulated error opening file for recording", 0}, Case{2, "Simulated error writing audio data", 0},
          Case{3, "Simulated error closing written audio file", 10000}}) {
        SCOPED_TRACE(c.mMode);
        ObservedRecording observer;
        TrackRecorderSampleBackgroundWriter writer(&observer);
        // The modes fail at the same stages and with the same texts as mFailOn in TestWriter: 1
        // opening, 2 writing, 3 closing.
        writer.setErrorSimulation(c.mMode);
        const String name("take");
        // The mode doubles as the take number, which gives the three passes separate files.
        runRealtime([&] { writer.startRecordingFile(1, name, c.mMode, 48000, 1, 0); });
        feed(writer, 1, 10000);
        runRealtime([&] { writer.finishAt(2.0); });
        SampleBackgroundWriter::waitUntilIdle();
        const std::string file = path("recordings/take-" + std::to_string(c.mMode) + ".wav");
        ASSERT_EQ(observer.mReports.size(), 2u);
        EXPECT_EQ(observer.mReports[0].mKind, "error");
        EXPECT_EQ(observer.mReports[0].mText, file);
        EXPECT_EQ(observer.mReports[0].mMessage, c.mMessage);
        EXPECT_EQ(observer.mReports[1].mFrames, c.mFrames);
        EXPECT_EQ(observer.mReports[1].mText, "Error writing data to file \"" + file + "\": " + c.mMessage);
    }
}

/// A bounce's progress that also reports tempo warp markers, as the render's progress does: two in its first block
/// of the range, one in its second.
class MarkingProgress : public ScriptedProgress, public RenderFailureCounter {
public:
    using ScriptedProgress::ScriptedProgress;
    // The failure hooks do nothing, since the test looks at markers in files that are written
    // without a fault.
    void subTaskFailed() noexcept override {}
    void bouncedFileFailed(std::size_t, const String&) override {}
    // Relies on framesInBlock() having been called for the block, which has moved mBlock on: it is
    // 1 in the first block of the range and 2 in the second. The count decides, as the pointer is
    // not null even when there is no marker.
    const RenderWarpMarker* blockTempoWarpMarkers(int32& count) const noexcept override {
        count = mBlock == 1 ? 2 : mBlock == 2 ? 1 : 0;
        return mBlock == 2 ? mMarkers + 2 : mMarkers;
    }
    RenderWarpMarker mMarkers[3] = {{0.25, 0.005}, {0.5, 0.009}, {1.0, 0.011}};
};

TEST_F(RecordingWriterTest, EveryBouncedFileGetsTheTempoMarkersAndTheEndMarker) {
    constexpr int32 kFrames = 256;
    MarkingProgress progress({kFrames, kFrames, 100});
    Signal signal(2, kFrames);
    engine::RealtimeRenderTargets targets;
    targets.mFilePaths = {String(path("marked.wav").c_str()), String(path("marked-late.wav").c_str())};
    targets.mOutports = {signal.port(), signal.port()};
    targets.mChannelCounts = {2, 2};
    // The second file reads its source 256 frames later, so the render goes on to frame 868, in
    // the fourth block. Its markers must still match those of the first file, because their times
    // count from the start of the range.
    targets.mStartOffsets = {0, 256};
    targets.mRangeBeats = 1.5;
    auto task = std::make_unique<RealtimeBounceRenderTask>(std::move(targets), &progress,
                                                           static_cast<int32>(SampleFormat::Signed24), 48000);
    runBounce(*task, signal, kFrames, 8);
    for (const char* file : {"marked.wav", "marked-late.wav"}) {
        SCOPED_TRACE(file);
        const auto markers = warpMarkersOf(contents(file));
        ASSERT_EQ(markers.size(), 4u);
        EXPECT_EQ(markers[0], std::make_pair(0.25, 0.005));
        EXPECT_EQ(markers[1], std::make_pair(0.5, 0.009));
        EXPECT_EQ(markers[2], std::make_pair(1.0, 0.011));
        // The end marker joins mRangeBeats to the length of the range: 256 + 256 + 100 = 612
        // frames, or 0.01275 seconds. It comes last, after the three tempo markers in the order
        // they were reported.
        EXPECT_EQ(markers[3], std::make_pair(1.5, 612.0 / 48000.0));
    }
}

} // namespace
} // namespace vnl::core
