/*
 * Carries audio commands to a plug-in host over a socket and takes back a four-byte answer for
 * each processed block. WorkerCommand turns commands into compact little-endian bytes and back,
 * with the kind byte telling how many more follow. PluginAudioThreadProxy sends them and keeps at
 * most one block unanswered; a late answer is collected before another block goes out. Sending and
 * collecting return false when the pipe has failed and leave the reason in mFailure, which
 * failure() turns into text.
 */
#include "pluginhost/lib/protocol/PluginAudioWorker.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "pluginhost/lib/protocol/HostLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace engine::protocol {

namespace {

// Lowest byte first, whatever the machine's own order: 258 becomes 2, 1, 0, 0.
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

// Each byte is widened to an unsigned type before shifting, since a uint8 would otherwise be
// promoted to signed int and a top byte of 128 or more would reach the sign bit.
int32 getInt32(const uint8* at) noexcept {
    return static_cast<int32>(static_cast<base::core::uint32>(at[0]) | static_cast<base::core::uint32>(at[1]) << 8 |
                              static_cast<base::core::uint32>(at[2]) << 16 |
                              static_cast<base::core::uint32>(at[3]) << 24);
}

} // namespace

// Returns how many bytes of the buffer are used: 1 for close, 9 for start and stop (kind, slot,
// instance id), 15 for process, which adds four bytes of frames and two flags.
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

// One less than encode's sizes, as the kind byte has been read already. Unknown kinds give 0 just
// like close, so callers need isValid to tell whether a command names audio work.
std::size_t WorkerCommand::sizeAfterKind(uint8 kind) noexcept {
    if (kind == kWorkerProcess) {
        return 14;
    }
    return kind == kWorkerStart || kind == kWorkerStop ? 8 : 0;
}

// `bytes` must hold sizeAfterKind(kind) bytes. Offsets are one lower than in encode: the frames,
// written at 9, are read at 8.
WorkerCommand WorkerCommand::decodeAfterKind(uint8 kind, const uint8* bytes) noexcept {
    WorkerCommand command;
    command.mKind = kind;
    if (sizeAfterKind(kind) == 0) {
        return command;
    }
    command.mSlot = getInt32(bytes);
    command.mInstanceId = getInt32(bytes + 4);
    if (kind == kWorkerProcess) {
        command.mFrames = getInt32(bytes + 8);
        command.mInputActive = bytes[12] != 0;
        command.mRealTime = bytes[13] != 0;
    }
    return command;
}

WorkerCommand WorkerCommand::readAfterKind(uint8 kind, base::core::InputStream& in) {
    uint8 bytes[kMaxBytes - 1];
    in.readFully(bytes, sizeAfterKind(kind));
    return decodeAfterKind(kind, bytes);
}

// Two reads are needed because the length is known only from the kind. For a kind with nothing
// after it the second read asks for 0 bytes and succeeds at once. `command` is left alone on
// failure.
bool WorkerCommand::readFrom(int socket, WorkerCommand& command, int& error) noexcept {
    uint8 bytes[kMaxBytes];
    if (!readWorkerBytes(socket, bytes, 1, error) ||
        !readWorkerBytes(socket, bytes + 1, sizeAfterKind(bytes[0]), error)) {
        return false;
    }
    command = decodeAfterKind(bytes[0], bytes + 1);
    return true;
}

// False for close, which carries no slot or instance. The frame count is checked for process only,
// and 0 is accepted.
bool WorkerCommand::isValid() const noexcept {
    const bool audio = mKind == kWorkerStart || mKind == kWorkerStop || mKind == kWorkerProcess;
    return audio && mSlot >= 0 && mInstanceId >= 0 && (mKind != kWorkerProcess || mFrames >= 0);
}

base::core::String workerPipeRole(int32 index) {
    return base::core::String("worker" + std::to_string(index));
}

bool writeWorkerBytes(int socket, const void* bytes, std::size_t size, int& error) noexcept {
    const auto* at = static_cast<const uint8*>(bytes);
    while (size > 0) {
        // MSG_NOSIGNAL: a reader that has gone is this call's error, not a SIGPIPE that ends the process.
        const ssize_t count = ::send(socket, at, size, MSG_NOSIGNAL);
        if (count > 0) {
            // A stream socket may take only part: if 6 of 15 bytes go out, the loop sends the
            // other 9.
            at += count;
            size -= static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            error = count == 0 ? EPIPE : errno;
            return false;
        }
    }
    return true;
}

// Blocks until all of `size` has arrived. On failure `error` is 0 when the peer has gone and an
// errno value otherwise, and bytes already received are lost to the caller.
bool readWorkerBytes(int socket, void* bytes, std::size_t size, int& error) noexcept {
    auto* at = static_cast<uint8*>(bytes);
    while (size > 0) {
        const ssize_t count = ::read(socket, at, size);
        if (count > 0) {
            at += count;
            size -= static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            // A peer that reset the connection has gone as surely as one that closed it.
            error = count == 0 || errno == ECONNRESET ? 0 : errno;
            return false;
        }
    }
    return true;
}

// Zero is readWorkerBytes' sign for a peer that has gone, hence the separate text.
base::core::String workerPipeFailure(int error) {
    return base::core::String(error == 0 ? std::string("Broken pipe") : std::string(std::strerror(error)));
}

// The sockets are taken from mConnected, so the class must declare it ahead of mInput and mOutput:
// members are initialised in declaration order, not in the order of this list.
PluginAudioThreadProxy::PluginAudioThreadProxy(const base::core::SmartPtr<base::core::NamedServerPipe>& pipe,
                                               int32 index, int32 timeoutMillis,
                                               const std::function<bool()>& keepWaiting)
    : mPipe(pipe), mIndex(index), mConnected(mPipe->waitForClient(timeoutMillis, keepWaiting)),
      mInput(mConnected->getInputSocket()), mOutput(mConnected->getOutputSocket()) {}

bool PluginAudioThreadProxy::send(const WorkerCommand& command) noexcept {
    if (mOutput < 0) {
        mFailure = kClosedPipe;
        return false;
    }
    uint8 bytes[WorkerCommand::kMaxBytes];
    const std::size_t size = command.encode(bytes);
    return writeWorkerBytes(mOutput, bytes, size, mFailure);
}

bool PluginAudioThreadProxy::sendStart(int32 slot, int32 instanceId) noexcept {
    return send(WorkerCommand{kWorkerStart, slot, instanceId});
}

bool PluginAudioThreadProxy::sendStop(int32 slot, int32 instanceId) noexcept {
    return send(WorkerCommand{kWorkerStop, slot, instanceId});
}

base::core::String PluginAudioThreadProxy::failure() const {
    if (mFailure == kSilentHost) {
        return base::core::String("The plug-in host has not answered for 2 seconds");
    }
    if (mFailure == kClosedPipe) {
        return base::core::String("The worker pipe is closed");
    }
    return workerPipeFailure(mFailure);
}

// True with kNoAnswer means that time ran out while the host may still reply; false means that the
// pipe is of no more use. A wait of 0 or less polls once without blocking.
bool PluginAudioThreadProxy::collectAnswer(base::core::int64 waitNanos, int32& result) noexcept {
    result = kNoAnswer;
    if (mInput < 0) {
        mFailure = kClosedPipe;
        return false;
    }
    pollfd entry{mInput, POLLIN, 0};
    // The end is fixed once and the rest recomputed in each round, so signals that interrupt the
    // poll do not lengthen the wait.
    const base::core::int64 end = monotonicNanos() + std::max<base::core::int64>(waitNanos, 0);
    for (;;) {
        const base::core::int64 left = std::max<base::core::int64>(end - monotonicNanos(), 0);
        const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        const int ready = ::ppoll(&entry, 1, &wait, nullptr);
        if (ready > 0) {
            break; // an answer, or a failure that the read reports
        }
        if (ready < 0 && errno != EINTR) {
            mFailure = errno;
            return false;
        }
        if (ready == 0) {
            // Silence is measured from when the owed block was sent, not from this call, so many
            // short waits add up to the limit.
            if (monotonicNanos() - mOwedSinceNanos >= kDeadAfterNanos) {
                mFailure = kSilentHost;
                return false;
            }
            return true;
        }
    }
    uint8 answer[4];
    if (!readWorkerBytes(mInput, answer, sizeof answer, mFailure)) {
        return false;
    }
    mAnswerOwed = false;
    result = getInt32(answer);
    return true;
}

// Answers carry no block number and are matched by order alone, so a new block may go out only
// when none is owed. When true comes back with kNoAnswer, the block was either sent and is
// unanswered, or was not sent at all.
bool PluginAudioThreadProxy::sendProcess(int32 slot, int32 instanceId, int32 frames, bool inputActive, bool realTime,
                                         base::core::int64 waitNanos, int32& result) noexcept {
    result = kNoAnswer;
    // A late answer is collected without waiting: this block's own wait is for this block's answer.
    if (mAnswerOwed) {
        // The late result belongs to an earlier block, so it is dropped and never reaches
        // `result`.
        int32 late = kNoAnswer;
        if (!collectAnswer(0, late)) {
            return false;
        }
        if (mAnswerOwed) {
            return true; // still owed: nothing is sent
        }
    }
    if (!send(WorkerCommand{kWorkerProcess, slot, instanceId, frames, inputActive, realTime})) {
        return false;
    }
    // Set before collecting, as collectAnswer clears the flag on an answer and measures the
    // silence from mOwedSinceNanos.
    mAnswerOwed = true;
    mOwedSinceNanos = monotonicNanos();
    return collectAnswer(waitNanos, result);
}

void PluginAudioThreadProxy::close() {
    // A pipe closed earlier is not reported: on a second call send fails with kClosedPipe and
    // there is nothing left to close.
    if (!send(WorkerCommand{kWorkerClose}) && mFailure != kClosedPipe) {
        logError("Error shutting down the output pipe for remote audio thread: " + failure().toStdString());
    }
    // Cleared before the stream closes, so later calls fail with kClosedPipe instead of using a
    // descriptor number the system may have given to something else.
    mInput = -1;
    mOutput = -1;
    try {
        if (mConnected && mConnected->getOutputStream()) {
            mConnected->getOutputStream()->close();
        }
    } catch (const base::core::Exception& failed) {
        logError("Error shutting down the output pipe for remote audio thread: " + failed.getMessage().toStdString());
    }
    mConnected = nullptr;
    mPipe = nullptr;
}

} // namespace engine::protocol
