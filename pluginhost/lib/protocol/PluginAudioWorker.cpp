#include "pluginhost/lib/protocol/PluginAudioWorker.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "pluginhost/lib/protocol/HostLog.h"

#include <cstring>
#include <string>

namespace engine::protocol {

namespace {

void putInt32(uint8* at, int32 value) noexcept {
    const auto bits = static_cast<base::core::uint32>(value);
    at[0] = static_cast<uint8>(bits);
    at[1] = static_cast<uint8>(bits >> 8);
    at[2] = static_cast<uint8>(bits >> 16);
    at[3] = static_cast<uint8>(bits >> 24);
}

base::core::int64 monotonicNanos() noexcept {
    return static_cast<base::core::int64>(base::core::getTimeNanos(false));
}

int32 getInt32(const uint8* at) noexcept {
    return static_cast<int32>(static_cast<base::core::uint32>(at[0]) | static_cast<base::core::uint32>(at[1]) << 8 |
                              static_cast<base::core::uint32>(at[2]) << 16 |
                              static_cast<base::core::uint32>(at[3]) << 24);
}

} // namespace

std::size_t WorkerCommand::encode(uint8 (&bytes)[kMaxBytes]) const noexcept {
    bytes[0] = mKind;
    if (mKind == kWorkerClose) {
        return 1;
    }
    putInt32(bytes + 1, mSlot);
    putInt32(bytes + 5, mInstanceId);
    if (mKind != kWorkerProcess) {
        return 9;
    }
    putInt32(bytes + 9, mFrames);
    bytes[13] = mInputActive ? 1 : 0;
    bytes[14] = mRealTime ? 1 : 0;
    return 15;
}

WorkerCommand WorkerCommand::readAfterKind(uint8 kind, base::core::InputStream& in) {
    WorkerCommand command;
    command.mKind = kind;
    if (kind != kWorkerStart && kind != kWorkerStop && kind != kWorkerProcess) {
        return command;
    }
    uint8 bytes[kMaxBytes - 1];
    const std::size_t size = kind == kWorkerProcess ? 14 : 8;
    in.readFully(bytes, size);
    command.mSlot = getInt32(bytes);
    command.mInstanceId = getInt32(bytes + 4);
    if (kind == kWorkerProcess) {
        command.mFrames = getInt32(bytes + 8);
        command.mInputActive = bytes[12] != 0;
        command.mRealTime = bytes[13] != 0;
    }
    return command;
}

bool WorkerCommand::isValid() const noexcept {
    const bool audio = mKind == kWorkerStart || mKind == kWorkerStop || mKind == kWorkerProcess;
    return audio && mSlot >= 0 && mInstanceId >= 0 && (mKind != kWorkerProcess || mFrames >= 0);
}

base::core::String workerPipeRole(int32 index) {
    return base::core::String("worker" + std::to_string(index));
}

PluginAudioThreadProxy::PluginAudioThreadProxy(const base::core::SmartPtr<base::core::NamedServerPipe>& pipe,
                                               int32 index, int32 timeoutMillis,
                                               const std::function<bool()>& keepWaiting)
    : mPipe(pipe), mIndex(index) {
    base::core::SmartPtr<base::core::NamedPipe> connected = mPipe->waitForClient(timeoutMillis, keepWaiting);
    mInput = connected->getInputStream();
    mOutput = connected->getOutputStream();
}

void PluginAudioThreadProxy::send(const WorkerCommand& command) {
    if (!mOutput) {
        throw base::core::IOException(base::core::String("The worker pipe is closed"));
    }
    uint8 bytes[WorkerCommand::kMaxBytes];
    const std::size_t size = command.encode(bytes);
    mOutput->write(bytes, size);
    mOutput->flush();
}

void PluginAudioThreadProxy::sendStart(int32 slot, int32 instanceId) {
    send(WorkerCommand{kWorkerStart, slot, instanceId});
}

void PluginAudioThreadProxy::sendStop(int32 slot, int32 instanceId) {
    send(WorkerCommand{kWorkerStop, slot, instanceId});
}

bool PluginAudioThreadProxy::collectAnswer(base::core::int64 waitNanos, int32& result) {
    if (!mInput->waitReadable(waitNanos)) {
        if (monotonicNanos() - mOwedSinceNanos >= kDeadAfterNanos) {
            throw base::core::IOException(base::core::String("The plug-in host has not answered for 2 seconds"));
        }
        return false;
    }
    uint8 answer[4];
    mInput->readFully(answer, sizeof answer);
    mAnswerOwed = false;
    result = getInt32(answer);
    return true;
}

int32 PluginAudioThreadProxy::sendProcess(int32 slot, int32 instanceId, int32 frames, bool inputActive, bool realTime,
                                          base::core::int64 waitNanos) {
    int32 result = kNoAnswer;
    // A late answer is collected without waiting: this block's own wait is for this block's answer.
    if (mAnswerOwed && !collectAnswer(0, result)) {
        return kNoAnswer;
    }
    send(WorkerCommand{kWorkerProcess, slot, instanceId, frames, inputActive, realTime});
    mAnswerOwed = true;
    mOwedSinceNanos = monotonicNanos();
    return collectAnswer(waitNanos, result) ? result : kNoAnswer;
}

void PluginAudioThreadProxy::close() {
    try {
        send(WorkerCommand{kWorkerClose});
        if (mOutput) {
            mOutput->close();
        }
    } catch (const base::core::Exception& failure) {
        logError("Error shutting down the output pipe for remote audio thread: " +
                 failure.getMessage().toStdString());
    }
    mOutput = nullptr;
    mInput = nullptr;
    mPipe = nullptr;
}

} // namespace engine::protocol
