#include "plugin-host/RemotePluginAudioThread.h"

#include "base/core/Exception.h"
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

void refuse(const WorkerCommand& command, const char* why) {
    protocol::logError("PluginHost: Ignoring audio command " + std::to_string(command.mKind) + " for slot " +
                       std::to_string(command.mSlot) + " and instance " + std::to_string(command.mInstanceId) +
                       ": " + why);
}

} // namespace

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
    SmartPtr<PluginInstance> instance = host.getPluginInstance(command.mInstanceId);
    SmartPtr<PluginIOState> state = instance ? instance->ioState() : nullptr;
    SmartPtr<PluginAudioContext> context = state ? state->mAudioContext : nullptr;
    if (!context) {
        refuse(command, "no such instance");
        return PluginInstance::kOutputSilent;
    }
    int32 result = PluginInstance::kOutputSilent;
    if (!context->bindToSlot(command.mSlot)) {
        refuse(command, "the slot cannot be bound");
        return result;
    }
    try {
        switch (command.mKind) {
        case protocol::kWorkerStart:
            context->start();
            context->mStarted = true;
            break;
        case protocol::kWorkerStop:
            context->stop();
            context->mStarted = false;
            break;
        default:
            result = context->process(std::clamp(command.mFrames, 0, context->blockSize()), command.mInputActive,
                                      command.mRealTime);
            break;
        }
    } catch (const base::core::Exception& failure) {
        protocol::logError("PluginHost: Audio command failed: " + failure.getMessage().toStdString());
    }
    context->unbind();
    return result;
}

void RemotePluginAudioThread::run() {
    const String role = protocol::workerPipeRole(std::max(mIndex, 0));
    try {
        SmartPtr<base::core::NamedPipe> pipe = base::core::NamedPipe::connect(
            protocol::RemotePluginHostProxy::pipeName(mPipeBase, role.toStdString().c_str()), true);
        base::core::InputStream& in = *pipe->getInputStream();
        base::core::OutputStream& out = *pipe->getOutputStream();
        while (!mStop.load()) {
            const WorkerCommand command = WorkerCommand::readAfterKind(in.readByte(), in);
            if (command.mKind == protocol::kWorkerClose) {
                mStop.store(true);
            } else if (command.mKind <= protocol::kWorkerProcess) {
                const int32 result = execute(mHost, command);
                if (command.mKind == protocol::kWorkerProcess) {
                    const auto bits = static_cast<base::core::uint32>(result);
                    const base::core::uint8 answer[4] = {
                        static_cast<base::core::uint8>(bits), static_cast<base::core::uint8>(bits >> 8),
                        static_cast<base::core::uint8>(bits >> 16), static_cast<base::core::uint8>(bits >> 24)};
                    out.write(answer, sizeof answer);
                    out.flush();
                }
            }
        }
    } catch (const base::core::Exception& failure) {
        protocol::logLine("Lost connection on audio thread: " + failure.getMessage().toStdString());
    }
    mFinished.store(true, std::memory_order_release);
}

} // namespace engine
