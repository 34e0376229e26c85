/*
 * Connects the host process to the engine: a reader thread takes requests from the main pipe and
 * dispatches them to the host, while replies, errors and notifications go out as frames on the
 * async pipe through sendFrame. The reader also counts instances and starts audio threads as they
 * are needed. Shutdown involves both threads: the reader flags the request, dispatches it and
 * waits a limited time, while shutdown quits the host, releases the reader, joins the audio
 * threads and exits. A pipe that fails at any other time ends the process with code 1.
 */
#include "plugin-host/RemotePluginHostProxyHandler.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/MemoryStreams.h"
#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/protocol/FrameCodec.h"
#include "pluginhost/lib/protocol/HostLog.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <unistd.h>

namespace engine {

using base::core::SmartPtr;
using base::core::String;
using protocol::ProtocolRequest;

using protocol::closeQuietly;
using protocol::logError;
using protocol::logLine;

// ---- Request reader ----------------------------------------------------------------------------------------------

RemotePluginHostProxyHandlerThread::RemotePluginHostProxyHandlerThread(RemotePluginHostProxyHandler& handler,
                                                                       PluginHost& host,
                                                                       const SmartPtr<base::core::InputStream>& input)
    : Thread(String("request-reader"), 4), mHandler(handler), mHost(host), mInput(input) {}

void RemotePluginHostProxyHandlerThread::run() {
    while (!mStop.load()) {
        SmartPtr<ProtocolRequest> request;
        try {
            request = RemotePluginHostProxyHandler::readRequest(*mInput);
        } catch (const base::core::Exception& failure) {
            // stop sets the flag before it closes the input, so a read that fails with the flag
            // set is the expected end and not a lost engine.
            if (mStop.load()) {
                break;
            }
            // Does not return, so request is set from here on.
            mHandler.reportClientDied(String("Error reading requests: " + failure.getMessage().toStdString()));
        }
        if (mHost.isTracing()) {
            logLine("PluginHost: >>>> " + request->toString().toStdString());
        }
        // Counted before the dispatch and in the order read, so the audio thread a create request
        // calls for is started before the host gets that request.
        mHandler.countInstanceRequest(request->getType());
        // Flagged before the dispatch, because a write on another thread may already have met the
        // closed pipe and be polling for this flag in closedForShutdown.
        if (request->getType() == protocol::kShutdown) {
            mHandler.shutdownRequestRead();
        }
        request->dispatch(mHost);
        if (request->getType() == protocol::kShutdown) {
            mStop.store(true);
            // Released by stop, which shutdown calls after the host has quit. If quitting takes
            // longer, say 2.5 seconds because a plug-in holds the main thread, the wait fails and
            // the process ends from here with code 1.
            if (!mShutdownDone.tryAcquire(kShutdownSeconds)) {
                logError("PluginHost: Did not shutdown cleanly within 2 seconds - exiting...");
                RemotePluginHostProxyHandler::exitPluginHostProcess(1);
            }
        }
    }
    logLine("PluginHost: Request reader thread finished");
}

// The order matters: the flag comes first so that the reader takes the closed input for an orderly
// end, then the semaphore frees a reader waiting after the shutdown request, and closing the input
// ends one that is still reading.
void RemotePluginHostProxyHandlerThread::stop() {
    mStop.store(true);
    mShutdownDone.release(1);
    closeQuietly(mInput);
    // A thread that joined itself would wait for its own end.
    if (!isCurrentThread()) {
        join();
    }
}

// ---- Handler -----------------------------------------------------------------------------------------------------

RemotePluginHostProxyHandler::RemotePluginHostProxyHandler(PluginHost& host, const String& pipeBase,
                                                           int32 workerCount)
    : mHost(&host), mPipeBase(pipeBase), mWorkerCount(std::clamp(workerCount, 0, kMaxPluginAudioSlots)) {
    // Failing to open the memory is logged and the construction goes on: requests still work, and
    // execute refuses the audio commands for want of a slot.
    try {
        // At least one slot is asked for, even with a worker count of 0.
        initPluginAudioMemory(pluginAudioMemoryName(enginePidOfPipeBase(pipeBase)), std::max(mWorkerCount, 1),
                              false);
    } catch (const base::core::Exception& failure) {
        logError("PluginHost: Could not open the plug-in audio memory: " + failure.getMessage().toStdString());
    }
    mMainPipe = base::core::NamedPipe::connect(protocol::RemotePluginHostProxy::pipeName(pipeBase, "main"), true);
    mMainOutput = mMainPipe->getOutputStream();
    mAsyncPipe =
        base::core::NamedPipe::connect(protocol::RemotePluginHostProxy::pipeName(pipeBase, "async-replies"), false);
    mAsyncOutput = mAsyncPipe->getOutputStream();
    // Created after both connects, so a pipe that fails to connect leaves no thread behind that
    // refers to this object.
    mReader = SmartPtr<RemotePluginHostProxyHandlerThread>(
        new RemotePluginHostProxyHandlerThread(*this, host, mMainPipe->getInputStream()));
    mReader->start();
    // Last: the host holds its handler, so a construction that failed must not have been handed to it.
    host.setRequestHandler(SmartPtr<PluginHostProxyHandler>(this));
}

RemotePluginHostProxyHandler::~RemotePluginHostProxyHandler() = default;

SmartPtr<ProtocolRequest> RemotePluginHostProxyHandler::readRequest(base::core::InputStream& in) {
    return ProtocolRequest::readFrame(in);
}

// _exit runs no destructors or exit handlers and flushes nothing, so the log lines have to be
// flushed here or they could be lost.
void RemotePluginHostProxyHandler::exitPluginHostProcess(int32 code) {
    logLine("PluginHost: exiting with code " + std::to_string(code));
    base::core::standardOutputStream().flush();
    base::core::standardErrorStream().flush();
    ::_exit(code);
}

void RemotePluginHostProxyHandler::reportClientDied(const String& text) {
    logLine("PluginHost: Client died: " + text.toStdString());
    exitPluginHostProcess(1);
}

// The two try blocks keep two kinds of failure apart: a frame that cannot be built is logged and
// dropped and the process goes on, while a failed write means the engine is gone or shutting down.
void RemotePluginHostProxyHandler::sendFrame(base::core::OutputStream* out, const char* prefix,
                                             const std::function<void(base::core::OutputStream&)>& build) {
    std::vector<base::core::uint8> frame;
    try {
        base::core::VectorOutputStream bytes(&frame, base::core::LittleEndian);
        build(bytes);
    } catch (const base::core::Exception& failure) {
        // A frame that cannot be built is our fault, not the engine's: say so instead of sending half of it.
        logError(std::string("PluginHost: Could not build a frame: ") + failure.getMessage().toStdString());
        return;
    }
    try {
        if (out == nullptr) {
            // A missing stream takes the same path as a failed write.
            throw base::core::IOException(String("No output stream"));
        }
        out->write(frame.data(), frame.size());
        out->flush();
    } catch (const base::core::Exception& failure) {
        // May hold the calling thread for about two seconds before it answers.
        if (closedForShutdown()) {
            logLine(std::string("PluginHost: ") + prefix + "the engine has closed its end for the shutdown");
            return;
        }
        reportClientDied(String(std::string(prefix) + failure.getMessage().toStdString()));
    }
}

bool RemotePluginHostProxyHandler::closedForShutdown() const {
    // The reader sets the flag itself, so waiting on its own thread could never change the answer.
    if (mReader && mReader->isCurrentThread()) {
        return mShutdownRequestRead.load(std::memory_order_acquire);
    }
    // 2000 sleeps of a millisecond, so two seconds or a little more. If the reader comes to the
    // request 5 ms after the failed write, the loop returns true a few rounds in.
    for (int waited = 0; waited < 2000; ++waited) {
        if (mShutdownRequestRead.load(std::memory_order_acquire)) {
            return true;
        }
        base::core::Thread::sleep(0.001);
    }
    return false;
}

void RemotePluginHostProxyHandler::sendReply(PluginHostRequest& request, const SmartPtr<PluginHostReply>& reply) {
    const auto& protocolRequest = static_cast<const ProtocolRequest&>(request);
    const auto* protocolReply = dynamic_cast<const protocol::ProtocolReply*>(reply.get());
    sendFrame(mAsyncOutput.get(), "Could not send reply to client: ", [&](base::core::OutputStream& out) {
        // Thrown while building, so a null or foreign reply is logged and nothing is sent. Without
        // the check the null pointer would go out as a void reply, which is how sendVoidReply asks
        // for one.
        if (protocolReply == nullptr) {
            throw base::core::IOException(String("not a protocol reply"));
        }
        protocol::writeReplyFrame(out, protocolRequest.mRequestId, protocolReply);
    });
}

void RemotePluginHostProxyHandler::sendVoidReply(PluginHostRequest& request) {
    // The cast is unchecked: the request must be one that readRequest produced, since its id is
    // what ties the answer to the question.
    const auto& protocolRequest = static_cast<const ProtocolRequest&>(request);
    sendFrame(mAsyncOutput.get(), "Could not send void reply to client: ", [&](base::core::OutputStream& out) {
        protocol::writeReplyFrame(out, protocolRequest.mRequestId, nullptr);
    });
}

void RemotePluginHostProxyHandler::sendError(PluginHostRequest& request, const String& text) {
    // Logged before sending, so the text is in the host's log even if the pipe fails.
    logLine("PluginHost: Sending error message: " + text.toStdString());
    const auto& protocolRequest = static_cast<const ProtocolRequest&>(request);
    sendFrame(mAsyncOutput.get(), "Could not send error message to client: ", [&](base::core::OutputStream& out) {
        protocol::writeErrorFrame(out, protocolRequest.mRequestId, text);
    });
}

void RemotePluginHostProxyHandler::sendNotifications(const SmartPtr<PluginNotifications>& batch) {
    if (mHost->isTracing()) {
        logLine("PluginHost: <<<< " + batch->toString().toStdString());
    }
    sendFrame(mAsyncOutput.get(), "Could not send notifications to client: ",
              [&](base::core::OutputStream& out) { protocol::writeNotificationBatch(*batch, out); });
}

void RemotePluginHostProxyHandler::shutdown() {
    logLine("PluginHost: Shutting down...");
    // Quitting counts against the two seconds the reader allows, so it comes first and the reader
    // is released right after it.
    mHost->quit();
    logLine("PluginHost: Shutting down request reader thread");
    mReader->stop();
    closeQuietly(mAsyncOutput);
    closeQuietly(mMainOutput);
    logLine("PluginHost: Shutting down audio threads");
    // The reader is the thread that appends to this list, and it has ended by now, so the list no
    // longer changes.
    for (const SmartPtr<RemotePluginAudioThread>& thread : mAudioThreads) {
        thread->requestStop();
    }
    joinAudioThreads();
    logLine("PluginHost: Exiting due to shutdown");
    exitPluginHostProcess(0);
}

void RemotePluginHostProxyHandler::joinAudioThreads() {
    // The engine closed the worker pipes before it asked for the shutdown, so each thread is ending; one that
    // is stuck (in a plug-in's code) is left to the process's exit after a bounded wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // The deadline is shared: three stuck threads cost one second together, not three. A later
    // thread that has already finished is still joined after the deadline has passed.
    int32 joined = 0;
    for (const SmartPtr<RemotePluginAudioThread>& thread : mAudioThreads) {
        while (!thread->hasFinished() && std::chrono::steady_clock::now() < deadline) {
            base::core::Thread::sleep(0.001);
        }
        if (thread->hasFinished()) {
            thread->join();
            ++joined;
        } else {
            logError("PluginHost: " + thread->getName().toStdString() + " did not end; exiting without it");
        }
    }
    logLine("PluginHost: Joined " + std::to_string(joined) + " audio threads");
}

// Called by the request reader. With two workers, three create requests start "audio-1", then
// "audio-2", then nothing. Create, destroy, create starts one thread only, because the count falls
// to 0 and returns to 1 while the thread stays.
void RemotePluginHostProxyHandler::countInstanceRequest(int32 requestType) {
    if (requestType == protocol::kDestroyPluginInstance || requestType == protocol::kUnloadPlugin) {
        --mInstanceCount;
        return;
    }
    if (requestType != protocol::kCreatePluginInstance) {
        return;
    }
    ++mInstanceCount;
    const int32 threads = audioThreadCount();
    if (threads < mWorkerCount && threads < mInstanceCount) {
        logLine("PluginHost: Starting new audio thread for processing plugin " + std::to_string(threads));
        // The number of threads so far is the index of the new one, so threads and worker pipes
        // pair up in order.
        SmartPtr<RemotePluginAudioThread> thread(new RemotePluginAudioThread(*mHost, mPipeBase, threads));
        thread->start();
        mAudioThreads.push_back(thread);
    }
}

SmartPtr<PluginAudioContext> RemotePluginHostProxyHandler::createAudioContext(PluginInstance& instance,
                                                                              PluginIOState& state) {
    // The block size is the host's at this moment; executeOn later limits each process command to
    // the block size of the context.
    return SmartPtr<PluginAudioContext>(new RemotePluginAudioContext(instance, state, mHost->blockSize()));
}

} // namespace engine
