/*
 * Runs the engine from a thread of its own, where a sound driver would otherwise call it. start()
 * reads the test hooks and launches run(), which processes a block, counts it and waits for a
 * deadline on the monotonic clock; stop() wakes that wait, joins the thread and writes the
 * captured output. The block counter and the block of the first transport start together place
 * captured frames in the file. Transport requests arrive through the project's transport node,
 * which beforeProcessBlock() binds and engineDetached() releases.
 */
#include "engine/slave/model/DummyAudioHostApiIoDevice.h"

#include "base/core/Environment.h"
#include "base/core/Exception.h"
#include "engine/core/port/AudioBuffer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vnl::preferences {

using base::core::int32;
using base::core::int64;
using base::core::uint64;

namespace {

int64 monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// A test hook's count from the environment variable `name`; 0 when unset or not a positive decimal count.
uint64 countFromEnvironment(const char* name) {
    const std::string text = base::core::getEnvironmentVariable(name, "").toStdString();
    uint64 count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The whole text must parse: "12" gives 12, while "12x", "-1" and a number beyond 64 bits give
    // 0.
    return error == std::errc() && end == text.data() + text.size() ? count : 0;
}

} // namespace

DummyAudioHostApiIoDevice::DummyAudioHostApiIoDevice(int32 sampleRate, int32 blockSize, int32 inputs, int32 outputs)
    : mSampleRate(sampleRate < 44100 ? 44100.0 : static_cast<double>(sampleRate)),
      mBlockSize(blockSize < 16 ? 256 : blockSize), mInputCount(std::clamp(inputs, 0, kMaxChannels)),
      mOutputCount(std::clamp(outputs, 0, kMaxChannels)) {}

DummyAudioHostApiIoDevice::~DummyAudioHostApiIoDevice() {
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    stop();
}

void DummyAudioHostApiIoDevice::open() {
    if (mFailOnOpen)
        throw base::core::IOException("Dummy error opening device");
    mOpen = true;
}

void DummyAudioHostApiIoDevice::start() {
    if (mFailOnStart)
        throw base::core::IOException("Dummy error starting processing");
    if (mThread != nullptr)
        return;
    // Cleared before the new thread exists, as a flag left from an earlier stop() would end run()
    // at its first test.
    mStopRequested = false;
    mStallAfterBlocks = countFromEnvironment("OSTREL_TEST_DEVICE_STALL_AFTER_BLOCKS");
    prepareCapture();
    mInputLevels = base::core::getEnvironmentBool("OSTREL_TEST_DEVICE_INPUT_LEVELS");
    // Kind 2 keeps the inherited scheduling, as the device's thread has no priority of its own.
    mThread = new base::core::LambdaThread([this] { run(); }, "Test audio device", 2);
    mThread->start();
}

void DummyAudioHostApiIoDevice::stop() {
    if (mThread == nullptr)
        return;
    // The flag goes up before the wake: a thread woken first could find it still down and wait out
    // another period.
    mStopRequested = true;
    wake();
    mThread->join();
    mThread = nullptr;
    // Only after the join is no block writing to mCapture any more.
    writeCapture();
}

void DummyAudioHostApiIoDevice::prepareCapture() {
    mCapturePath = base::core::getEnvironmentVariable("OSTREL_TEST_DEVICE_CAPTURE_FILE", "").toStdString();
    const uint64 frames = countFromEnvironment("OSTREL_TEST_DEVICE_CAPTURE_FRAMES");
    // A buffer that already exists is kept, so a device started again goes on with the same
    // capture, and the next stop writes all of it.
    if (mCapturePath.empty() || frames == 0 || mOutputCount == 0 || !mCapture.empty())
        return;
    const uint64 limit = uint64{1} << 24;
    // The limit counts samples, not frames: 10,000,000 frames of 2 outputs are cut to 16,777,216
    // samples, or 8,388,608 frames. With 3 outputs the remainder of 1 is taken off below, so the
    // buffer ends on a whole frame.
    const uint64 samples = std::min(std::min(frames, limit) * static_cast<uint64>(mOutputCount), limit);
    mCapture.assign(static_cast<std::size_t>(samples - samples % static_cast<uint64>(mOutputCount)), 0.0F);
}

void DummyAudioHostApiIoDevice::writeCapture() const {
    if (mCapture.empty())
        return;
    std::FILE* file = std::fopen(mCapturePath.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "Test device: cannot write the capture file %s\n", mCapturePath.c_str());
        return;
    }
    std::fwrite(mCapture.data(), sizeof(float), mCapture.size(), file);
    std::fclose(file);
}

void DummyAudioHostApiIoDevice::close() {
    mOpen = false;
    mTransportRunning = false;
}

bool DummyAudioHostApiIoDevice::isProcessing() {
    return mThread != nullptr && !mStopRequested.load() && !mStalled.load();
}

void DummyAudioHostApiIoDevice::readInputs(::engine::AudioBuffer& buffer, const int32* channelMap,
                                           int32 channelCount, int32, int32) {
    // In the constant form one frame stands for the whole block, so the frame count and offset are
    // not needed.
    buffer.setConstant(true);
    if (mInputLevels && buffer.bytesPerSample() == 4 && channelCount > 0) {
        // The constant form's first group holds the frame repeated.
        float* samples = buffer.samples();
        const int32 channels = buffer.channels();
        for (int32 i = 0; i < 8; ++i) {
            // With two channels mapped to inputs 0 and 1, the eight samples alternate between 0.01
            // and 0.02.
            const int32 c = i % channels;
            samples[i] = c < channelCount ? static_cast<float>(channelMap[c] + 1) / 100.0F : 0.0F;
        }
        return;
    }
    std::memset(buffer.samples(), 0,
                static_cast<std::size_t>(buffer.channels()) * static_cast<std::size_t>(buffer.bytesPerSample()));
}

void DummyAudioHostApiIoDevice::writeOutputs(const ::engine::AudioBuffer& buffer, const int32* channelMap,
                                             int32 channelCount, int32 frames, int32 offset) {
    const int64 startBlock = mCaptureStartBlock.load(std::memory_order_relaxed);
    if (mCapture.empty() || startBlock < 0 || buffer.bytesPerSample() != 4 || frames <= 0 || offset < 0)
        return;
    // This block's index: the counter moves on once the block is done.
    const int64 block = static_cast<int64>(mProcessedBlocks.load(std::memory_order_relaxed));
    const int64 capacity = static_cast<int64>(mCapture.size()) / mOutputCount;
    // With start block 5, block 7, 256 frames a block and offset 64, this is frame 2 × 256 + 64 =
    // 576; output 1 of 2 then lands at sample 576 × 2 + 1 = 1153.
    const int64 first = (block - startBlock) * mBlockSize + offset;
    const int32 count = std::min(channelCount, buffer.channels());
    for (int32 i = 0; i < count; ++i) {
        const int32 output = channelMap[i];
        if (output < 0 || output >= mOutputCount)
            continue;
        // Frames past the buffer's end are dropped, so a full capture keeps its beginning.
        for (int32 f = 0; f < frames && first + f < capacity; ++f)
            mCapture[static_cast<std::size_t>((first + f) * mOutputCount + output)] = buffer.sample(f, i);
    }
}

void DummyAudioHostApiIoDevice::beforeProcessBlock() {
    vnl::core::TransportNode* node = transportNodeOf(engine());
    // The node is told only when it changes. Null is remembered too, so a node that comes back
    // later is bound again.
    if (node != nullptr && node != mTransportNode)
        node->setDevice(transportDevice());
    mTransportNode = node;
}

void DummyAudioHostApiIoDevice::stopRequested() {
    wake();
}

void DummyAudioHostApiIoDevice::wake() {
    {
        std::lock_guard<std::mutex> guard(mWakeLock);
        // Set under the lock and tested by the wait's predicate, so a wake that comes before the
        // wait is not lost.
        mWakeRequested = true;
    }
    mWakeCondition.notify_one();
}

void DummyAudioHostApiIoDevice::waitUntil(int64 deadline) {
    // The steady clock is the monotonic clock the deadlines are read from.
    const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(deadline)};
    std::unique_lock<std::mutex> lock(mWakeLock);
    mWakeCondition.wait_until(lock, until, [this] { return mWakeRequested; });
    // One wait uses up the wake, however many arrived, so the next wait can last until its
    // deadline.
    mWakeRequested = false;
}

void DummyAudioHostApiIoDevice::engineDetached(::engine::Engine* engine) {
    // The node belongs to the engine's graph, which still exists here.
    if (vnl::core::TransportNode* node = transportNodeOf(engine))
        node->setDevice(nullptr);
    mTransportNode = nullptr;
    mTransportRunning = false;
}

void DummyAudioHostApiIoDevice::requestTransportStop(vnl::core::TransportNode* node) {
    AudioHostApiIoDevice::requestTransportStop(node);
    mTransportRunning = false;
}

void DummyAudioHostApiIoDevice::transportStartRequested(vnl::core::TransportNode* node) {
    // Called from the block that the transport starts in, before the block's own processing.
    int64 unset = -1;
    // The exchange stores only while the value is -1, so later starts leave frame 0 of the capture
    // where it was.
    mCaptureStartBlock.compare_exchange_strong(unset, static_cast<int64>(mProcessedBlocks.load()));
    AudioHostApiIoDevice::transportStartRequested(node);
    mTransportRunning = true;
}

void DummyAudioHostApiIoDevice::setRealTime(bool realTime, double speed) {
    mRealTime = realTime;
    mSpeed = speed;
}

void DummyAudioHostApiIoDevice::setFailures(bool failOnOpen, bool failOnStart) {
    mFailOnOpen = failOnOpen;
    mFailOnStart = failOnStart;
}

int64 DummyAudioHostApiIoDevice::periodNanos() const {
    const uint64 scaled = static_cast<uint64>(mBlockSize) * 1000000000ULL;
    // 256 frames at 48,000 Hz give 5,333,333 ns at speed 1 and 1,333,333 ns at speed 4.
    return static_cast<int64>(static_cast<double>(scaled) / (mSpeed.load() * mSampleRate));
}

void DummyAudioHostApiIoDevice::run() {
    // Read once per thread: a later setRealTime() changes whether the loop waits, but a new speed
    // counts only from the next start().
    const int64 period = periodNanos();
    int64 deadline = monotonicNanos() + period;
    while (!mStopRequested.load()) {
        if (!mStalled.load())
            processBlock(static_cast<base::core::uint32>(mBlockSize), 0);
        const uint64 processed = mProcessedBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
        // The count after the increment is at least 1, so a setting of 0 never matches.
        if (processed == mStallAfterBlocks)
            mStalled = true;
        // A stopped transport is paced even on a device that is not real time, as the idle loop
        // would otherwise keep a processor core busy.
        if (mRealTime.load() || !mTransportRunning.load()) {
            deadline += period;
            if (deadline > monotonicNanos())
                waitUntil(deadline);
        }
    }
}

} // namespace vnl::preferences
