/*
 * Serves one worker pipe on an audio thread: run connects it, then reads commands in a loop and
 * passes start, stop and process to execute. That looks the instance up in the host by id, and
 * executeOn binds its audio context to the named slot for the length of one command. Only a
 * process command gets an answer, four bytes on the same pipe. The loop ends on a close command, a
 * stop request or a failed read or write, and mFinished then tells the joining thread that a join
 * will not wait long.
 */
#include "plugin-host/RemotePluginAudioThread.h"

#include "base/core/Exception.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/protocol/HostLog.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"

#include <algorithm>
#include <string>

namespace engine {

using base::core::SmartPtr;
using base::core::String;
using protocol::WorkerCommand;

namespace {

constexpr base::core::uint8 kProAudioPriority = 1;

// Only logs: each caller still has to return an answer itself.
void refuse(const WorkerCommand& command, const char* why) {
    const base::core::RealtimeAllocationAllowed failing; // a refusal's log line is a failure path
    protocol::logError("PluginHost: Ignoring audio command " + std::to_string(command.mKind) + " for slot " +
                       std::to_string(command.mSlot) + " and instance " + std::to_string(command.mInstanceId) +
                       ": " + why);
}

/// Runs `command` on `context`: the answer of a process command, 0 for one that is refused.
int32 executeOn(PluginAudioContext& context, const WorkerCommand& command) {
    int32 result = PluginInstance::kOutputSilent;
    if (!context.bindToSlot(command.mSlot)) {
        refuse(command, "the slot cannot be bound");
        return result;
    }
    // A failure in the plug-in's start, stop or process ends here, so control reaches the unbind
    // below and the answer stays "output silent".
    try {
        switch (command.mKind) {
        case protocol::kWorkerStart:
            context.start();
            // Set only after start has returned, so a start that throws leaves the context marked
            // as it was.
            context.mStarted = true;
            break;
        case protocol::kWorkerStop:
            context.stop();
            context.mStarted = false;
            break;
        default:
            // The frame count comes from the pipe and is held to the block size of the context:
            // with 64 frames, a request for 100 processes 64 and one for -5 processes 0.
            result = context.process(std::clamp(command.mFrames, 0, context.blockSize()), command.mInputActive,
                                     command.mRealTime);
            break;
        }
    } catch (const base::core::Exception& failure) {
        const base::core::RealtimeAllocationAllowed failing;
        protocol::logError("PluginHost: Audio command failed: " + failure.getMessage().toStdString());
    }
    context.unbind();
    return result;
}

} // namespace

// The name counts from 1 and the pipe from 0: index 0 is thread "audio-1" on worker pipe 0.
RemotePluginAudioThread::RemotePluginAudioThread(PluginHost& host, const String& pipeBase, int32 index)
    : Thread(String("audio-" + std::to_string(index + 1)), kProAudioPriority), mHost(host), mPipeBase(pipeBase),
      mIndex(index) {}

int32 RemotePluginAudioThread::execute(PluginHost& host, const WorkerCommand& command) {
    if (!command.isValid()) {
        refuse(command, "malformed");
        return PluginInstance::kOutputSilent;
    }
    if (pluginAudioSlots().slot(command.mSlot) == nullptr) {
        refuse(command, "no such slot in the plug-in audio memory");
        return PluginInstance::kOutputSilent;
    }
    // These references keep the instance, its state and its context alive while the command runs,
    // even if the host drops the instance meanwhile.
    SmartPtr<PluginInstance> instance = host.getPluginInstance(command.mInstanceId);
    SmartPtr<PluginIOState> state = instance ? instance->ioState() : nullptr;
    SmartPtr<PluginAudioContext> context = state ? state->mAudioContext : nullptr;
    const int32 result = context ? executeOn(*context, command) : PluginInstance::kOutputSilent;
    if (!context) {
        refuse(command, "no such instance");
    }
    // The engine does not wait for a late answer, so the host may have let the instance go meanwhile: its last
    // reference goes here then, a rare release the trap lets pass.
    const base::core::RealtimeAllocationAllowed lastReference;
    // Released from the inside out, so the instance outlives the context that was created for it.
    context = nullptr;
    state = nullptr;
    instance = nullptr;
    return result;
}

void RemotePluginAudioThread::run() {
    const String role = protocol::workerPipeRole(std::max(mIndex, 0));
    SmartPtr<base::core::NamedPipe> pipe;
    try {
        pipe = base::core::NamedPipe::connect(
            protocol::RemotePluginHostProxy::pipeName(mPipeBase, role.toStdString().c_str()), true);
    } catch (const base::core::Exception& failure) {
        protocol::logLine("Lost connection on audio thread: " + failure.getMessage().toStdString());
        // Needed on this early way out too, or joinAudioThreads would wait out its whole deadline
        // for a thread that has already ended.
        mFinished.store(true, std::memory_order_release);
        return;
    }
    // The loop is this process's audio thread: commands and answers go over the sockets themselves, so that a
    // lost engine ends it with a result instead of an exception, and only the log line after it uses the heap.
    const int in = pipe->getInputSocket();
    const int out = pipe->getOutputSocket();
    int error = 0;
    bool lost = false;
    {
        const base::core::RealtimeScope realtime;
        // The stop flag is looked at between commands only; a read that is waiting ends when the
        // pipe delivers or closes.
        while (!mStop.load() && !lost) {
            WorkerCommand command;
            if (!WorkerCommand::readFrom(in, command, error)) {
                lost = true;
            } else if (command.mKind == protocol::kWorkerClose) {
                // An orderly end: lost stays false, so nothing is logged.
                mStop.store(true);
            } else if (command.mKind <= protocol::kWorkerProcess) {
                const int32 result = execute(mHost, command);
                // Start and stop are not answered; extra bytes would be taken for the answer to
                // the next process command.
                if (command.mKind == protocol::kWorkerProcess) {
                    const auto bits = static_cast<base::core::uint32>(result);
                    // Lowest byte first, whatever the machine's order: 258 goes out as 2, 1, 0, 0.
                    // The unsigned copy keeps the shifts well defined for negative results.
                    const base::core::uint8 answer[4] = {
                        static_cast<base::core::uint8>(bits), static_cast<base::core::uint8>(bits >> 8),
                        static_cast<base::core::uint8>(bits >> 16), static_cast<base::core::uint8>(bits >> 24)};
                    lost = !protocol::writeWorkerBytes(out, answer, sizeof answer, error);
                }
            }
        }
    }
    if (lost) {
        protocol::logLine("Lost connection on audio thread: " + protocol::workerPipeFailure(error).toStdString());
    }
    // Last statement of the thread; the release pairs with the acquire in hasFinished.
    mFinished.store(true, std::memory_order_release);
}

} // namespace engine
