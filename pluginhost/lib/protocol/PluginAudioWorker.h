#pragma once

// The worker pipes: per-block audio commands from the engine to a host process's audio threads. The audio itself
// lies in a slot of the plug-in audio memory; a command names the slot and the instance and, for process, the
// block, and only process is answered (the instance's processing result).
//
// Aims
// - A command is built in a stack buffer and written with one flush, its answer read in one piece: no heap use
//   and no lock on the engine's audio thread.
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
    /// A known kind with a slot and an instance id that can be real (not negative).
    bool isValid() const noexcept;
};

/// "worker" + index: the role name of worker pipe `index`.
base::core::String workerPipeRole(int32 index);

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
    /// Start processing of instance `instanceId` on slot `slot`; IOException on a broken pipe.
    void sendStart(int32 slot, int32 instanceId);
    /// Stop processing; IOException on a broken pipe.
    void sendStop(int32 slot, int32 instanceId);
    /// Processes one block and returns the instance's result, or kNoAnswer when the host has not answered within
    /// `waitNanos` or still owes an earlier answer (then nothing is sent). IOException on a broken pipe and when
    /// the host has owed an answer for kDeadAfterNanos.
    int32 sendProcess(int32 slot, int32 instanceId, int32 frames, bool inputActive, bool realTime,
                      base::core::int64 waitNanos);
    /// True while the host owes the answer to a process command.
    bool answerOwed() const noexcept { return mAnswerOwed; }
    /// Sends close and closes the output; a failure is logged.
    void close();

private:
    void send(const WorkerCommand& command);
    /// Waits up to `waitNanos` for the owed answer and reads it; false when it is still owed.
    bool collectAnswer(base::core::int64 waitNanos, int32& result);

    base::core::SmartPtr<base::core::NamedServerPipe> mPipe;
    int32 mIndex;
    base::core::SmartPtr<base::core::InputStream> mInput;
    base::core::SmartPtr<base::core::OutputStream> mOutput;
    bool mAnswerOwed = false;
    /// Monotonic time at which the owed answer's command was sent.
    base::core::int64 mOwedSinceNanos = 0;
};

} // namespace engine::protocol
