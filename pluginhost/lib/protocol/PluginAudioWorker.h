#pragma once

// The worker pipes: per-block audio commands from the engine to a host process's audio threads. The audio itself
// lies in a slot of the plug-in audio memory; a command names the slot and the instance and, for process, the
// block, and only process is answered (the instance's processing result).
//
// Aims
// - A command is built in a stack buffer and written in one system call, its answer read in one piece: no heap
//   use and no lock on the engine's audio thread. Both ends run the pipe's sockets directly, so a broken pipe or
//   a silent host comes back as a result, not as an exception (whose message the heap would hold): the round
//   trip runs under the real-time allocation trap, and only the report of a failure uses the heap.
// - Everything a host reads from a worker pipe is checked before use (WorkerCommand::isValid and the host's own
//   checks of slot and instance).
// - A process round trip waits a bounded time: an answer that is late leaves the block without one, and the
//   pipe owes it; the next process command first collects it (without waiting), so answers stay in step. A
//   host that owes an answer for kDeadAfterNanos counts as dead.
//
// Notes
// - Wire form (little-endian): command byte; start 0 and stop 1: int32 slot, int32 instance id; process 2: slot,
//   instance id, int32 frames, bool input active, bool real time, answered by an int32; close 3: nothing.

#include "base/core/InputStream.h"
#include "base/core/NamedPipe.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

#include <cstddef>
#include <functional>

namespace engine::protocol {

using base::core::int32;
using base::core::uint8;

/// Command bytes of the worker pipes.
enum WorkerCommandKind : uint8 { kWorkerStart = 0, kWorkerStop = 1, kWorkerProcess = 2, kWorkerClose = 3 };

/// One worker command.
struct WorkerCommand {
    static constexpr std::size_t kMaxBytes = 15; ///< the process command

    uint8 mKind = kWorkerClose;
    int32 mSlot = -1;
    int32 mInstanceId = -1;
    int32 mFrames = 0;
    bool mInputActive = false;
    bool mRealTime = false;

    /// Writes the wire form into `bytes`; returns its length.
    std::size_t encode(uint8 (&bytes)[kMaxBytes]) const noexcept;
    /// Reads one command after its kind byte `kind`; a kind outside the table reads nothing more.
    static WorkerCommand readAfterKind(uint8 kind, base::core::InputStream& in);
    /// Reads one whole command from the connected socket `socket` into `command`; false with `error` (an errno
    /// value, 0 for the end of the pipe) when the pipe fails first. No heap use.
    static bool readFrom(int socket, WorkerCommand& command, int& error) noexcept;
    /// The bytes that follow kind byte `kind` on the wire: 0 for a kind outside the table.
    static std::size_t sizeAfterKind(uint8 kind) noexcept;
    /// The command of kind `kind` whose following bytes are `bytes` (sizeAfterKind of them).
    static WorkerCommand decodeAfterKind(uint8 kind, const uint8* bytes) noexcept;
    /// A known kind with a slot and an instance id that can be real (not negative).
    bool isValid() const noexcept;
};

/// "worker" + index: the role name of worker pipe `index`.
base::core::String workerPipeRole(int32 index);

/// Writes all `size` bytes to the connected socket `socket`; false with `error` (an errno value) when it fails.
/// Never raises SIGPIPE; no heap use.
bool writeWorkerBytes(int socket, const void* bytes, std::size_t size, int& error) noexcept;
/// Reads exactly `size` bytes from the connected socket `socket`; false with `error` (an errno value, 0 for the end
/// of the pipe) when it fails first. No heap use.
bool readWorkerBytes(int socket, void* bytes, std::size_t size, int& error) noexcept;
/// The failure of a worker pipe operation for a log line: "Broken pipe" for the end of the pipe (`error` 0), else
/// the system's text for `error`.
base::core::String workerPipeFailure(int error);

/// The engine's end of one worker pipe.
class PluginAudioThreadProxy : public base::core::Object {
public:
    /// Waits up to `timeoutMillis` (and while `keepWaiting` says so) for the host's audio thread `index` to
    /// connect `pipe`; IOException when it does not.
    PluginAudioThreadProxy(const base::core::SmartPtr<base::core::NamedServerPipe>& pipe, int32 index,
                           int32 timeoutMillis, const std::function<bool()>& keepWaiting);

    /// What sendProcess returns when the host did not answer in time.
    static constexpr int32 kNoAnswer = -1;
    /// Longest a host may owe an answer before it counts as dead.
    static constexpr base::core::int64 kDeadAfterNanos = 2000000000;

    int32 index() const noexcept { return mIndex; }
    /// Start processing of instance `instanceId` on slot `slot`; false on a broken pipe (see failure()).
    bool sendStart(int32 slot, int32 instanceId) noexcept;
    /// Stop processing; false on a broken pipe (see failure()).
    bool sendStop(int32 slot, int32 instanceId) noexcept;
    /// Processes one block: `result` is the instance's result, or kNoAnswer when the host has not answered within
    /// `waitNanos` or still owes an earlier answer (then nothing is sent). False on a broken pipe and when the host
    /// has owed an answer for kDeadAfterNanos (see failure()).
    bool sendProcess(int32 slot, int32 instanceId, int32 frames, bool inputActive, bool realTime,
                     base::core::int64 waitNanos, int32& result) noexcept;
    /// What made the last command fail, for a log line (uses the heap: failure paths only).
    base::core::String failure() const;
    /// True while the host owes the answer to a process command.
    bool answerOwed() const noexcept { return mAnswerOwed; }
    /// Sends close and closes the output; a failure is logged.
    void close();

private:
    /// Failure values beside errno's: an answer owed too long, a command after close.
    static constexpr int kSilentHost = -1;
    static constexpr int kClosedPipe = -2;

    bool send(const WorkerCommand& command) noexcept;
    /// Waits up to `waitNanos` for the owed answer and reads it into `result` (kNoAnswer while it is still
    /// owed); false when the pipe failed or the answer has been owed for kDeadAfterNanos.
    bool collectAnswer(base::core::int64 waitNanos, int32& result) noexcept;

    base::core::SmartPtr<base::core::NamedServerPipe> mPipe;
    int32 mIndex;
    /// The connected pair; its sockets carry every command and answer, -1 once closed.
    base::core::SmartPtr<base::core::NamedPipe> mConnected;
    int mInput = -1;
    int mOutput = -1;
    /// The errno value of the last failure, 0 for the end of the pipe, or kSilentHost or kClosedPipe.
    int mFailure = 0;
    bool mAnswerOwed = false;
    /// Monotonic time at which the owed answer's command was sent.
    base::core::int64 mOwedSinceNanos = 0;
};

} // namespace engine::protocol
