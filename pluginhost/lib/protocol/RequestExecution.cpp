// What each request does on the host's main thread, and how it is answered.

#include "base/core/LocalFileSystem.h"
#include "base/core/Log.h"
#include "base/core/Path.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginHostProxyHandler.h"
#include "pluginhost/lib/PluginInstanceState.h"
#include "pluginhost/lib/protocol/HostLog.h"
#include "pluginhost/lib/protocol/ProtocolMessages.h"

namespace engine::protocol {

using base::core::Exception;
using base::core::SmartPtr;
using base::core::String;

namespace {

/// Requests that run without the pending-state-change check around them.
bool skipsStateChangeCheck(int32 type) {
    // Both execute and Answer::beforeReply ask this, so a type listed here loses the checks before
    // and after its execution and also the flush of notifications ahead of its answer.
    return type == kDestroyPluginInstance || type == kUnloadPlugin ||
           type == kComputeParameterTextFromNormalizedValue || type == kComputeParameterNormalizedValueFromText;
}

/// The answers of one request.
class Answer {
public:
    // Holds references only, so it must not outlive the request, host or handler; execute makes
    // one on its stack for each request.
    Answer(ProtocolRequest& request, PluginHost& host, PluginHostProxyHandler& handler)
        : mRequest(request), mHost(host), mHandler(handler) {}

    // The pending notifications are dealt with first, then the reply is traced if tracing is on,
    // then it is sent. Sending earlier would let the answer overtake the notifications that led up
    // to it.
    void reply(const SmartPtr<ProtocolReply>& reply) {
        beforeReply();
        if (mHost.isTracing()) {
            logLine("PluginHost: <<<< " + reply->toString().toStdString());
        }
        mHandler.sendReply(mRequest, reply);
    }
    void voidReply() {
        beforeReply();
        if (mHost.isTracing()) {
            // A void reply has no message object of its own, so the trace shows the request it
            // answers.
            logLine("PluginHost: <<<< " + mRequest.toString().toStdString());
        }
        mHandler.sendVoidReply(mRequest);
    }
    // Errors go through the same notification step as replies but are not traced here.
    void error(const String& text) {
        beforeReply();
        mHandler.sendError(mRequest, text);
    }
    // Joins prefix and message with a colon: "Could not load preset" and a failure saying "no such
    // file" give "Could not load preset: no such file".
    void error(const char* prefix, const Exception& failure) {
        error(String(std::string(prefix) + ": " + failure.getMessage().toStdString()));
    }

private:
    /// Notifications the execution produced go out before the answer.
    void beforeReply() {
        const int32 type = mRequest.getType();
        if (!mRequest.mFields.spec().mTargetsInstance || skipsStateChangeCheck(type)) {
            return;
        }
        // Looked up again by id instead of being handed in, because an answer may be given when
        // the host has no such instance, as with the "No plugin instance found" error in execute.
        // There is then nothing to flush.
        SmartPtr<PluginInstance> instance = mHost.getPluginInstance(mRequest.instanceId());
        if (!instance) {
            return;
        }
        instance->flushNotifications();
        // kReadyToRestartProcessing still flushes its notifications, but state changes that came
        // up while it ran wait for the check execute makes after the answer has gone out.
        if (type != kReadyToRestartProcessing) {
            instance->processStateChanges();
        }
    }

    ProtocolRequest& mRequest;
    PluginHost& mHost;
    PluginHostProxyHandler& mHandler;
};

// The handler is told while the host still has the instance, and the host lets go of it last.
// Callers hold their own SmartPtr, which keeps the reference valid for the whole call.
void destroyInstance(PluginHost& host, PluginHostProxyHandler& handler, PluginInstance& instance) {
    handler.onInstanceDestroyed(instance);
    logLine("PluginHost: Destroying plugin with id " + std::to_string(instance.id()));
    host.destroyPluginInstance(&instance);
}

/// The instance's IO state, or an empty one when it has none.
SmartPtr<PluginIOState> ioStateOf(PluginInstance& instance) {
    // Replies built with this therefore carry an IO state object even for an instance without one;
    // the empty one is made anew on each call.
    return instance.ioState() ? instance.ioState() : SmartPtr<PluginIOState>(new PluginIOState());
}

// Creates, announces, activates, loads the state, finishes, answers, then starts notifying. A
// failure before onInstanceCreated has nothing to undo; one after it must go through
// destroyInstance so that the handler and the host both drop the instance. Each path gives exactly
// one answer.
void createInstance(const ProtocolRequest& request, PluginHost& host, PluginHostProxyHandler& handler,
                    Answer& answer) {
    const FrameFields& f = request.mFields;
    const int32 id = f.intAt(fieldOf(kRq, kCreatePluginInstance, "instanceId"));
    SmartPtr<PluginInstance> instance;
    try {
        instance = host.createPluginInstance(id, f.intAt(fieldOf(kRq, kCreatePluginInstance, "formatNumber")),
                                             f.textAt(fieldOf(kRq, kCreatePluginInstance, "modulePath")),
                                             f.textAt(fieldOf(kRq, kCreatePluginInstance, "subPluginId")));
    } catch (const Exception& failure) {
        answer.error("Could not create plugin instance", failure);
        return;
    }
    // Creation can also fail without an exception, by returning null, and the sender still needs
    // an error for it.
    if (!instance) {
        answer.error(String("Could not create plugin instance: no plug-in in the module"));
        return;
    }
    handler.onInstanceCreated(*instance);
    {
        // The guard covers activation, the state load and finishCreation, and ends before the
        // snapshot for the reply is taken. `instance` is declared outside this block, so the
        // object is still there when the guard goes, even after destroyInstance on a failure path.
        PluginInstance::NotificationSuppression initialising(*instance);
        const String& stateFile = f.textAt(fieldOf(kRq, kCreatePluginInstance, "initialStateFile"));
        try {
            instance->activate();
            // An empty path means the instance starts with whatever state activation gave it.
            if (!stateFile.isEmpty()) {
                logLine("PluginHost: Loading initial plugin state: " + stateFile.toStdString());
                instance->loadPreset(stateFile);
            }
        } catch (const Exception& failure) {
            // The engine never learns of an instance that failed here, so it must not stay behind in the host.
            destroyInstance(host, handler, *instance);
            answer.error("Could not load initial plugin state", failure);
            return;
        }
        try {
            instance->finishCreation(handler);
        } catch (const Exception& failure) {
            // A layout the engine cannot run (more channels than the audio slots hold) is refused, not kept.
            destroyInstance(host, handler, *instance);
            answer.error("Could not create plugin instance", failure);
            return;
        }
    }
    // Taken only after the state load and finishCreation, so that the snapshot, latency and IO
    // state in the reply describe the instance as it will run.
    SmartPtr<PluginInstanceState> state(new PluginInstanceState(*instance));
    answer.reply(ProtocolReply::make(kCreatePluginInstanceReply, id, instance->getLatency(), instance->hasEditor(),
                                     state, ioStateOf(*instance)));
    // Comes after the reply, so the sender has the answer for this id before regular notifying is
    // switched on.
    instance->startNotifying();
}

/// The parameter of native index `index`, or null after answering "Invalid parameter index".
PluginParameterInfo* parameterOrError(PluginInstance& instance, int32 index, Answer& answer) {
    // Null means the error has already been sent, so callers just leave their case without
    // answering again.
    PluginParameterInfo* info = instance.getParameterByIndex(index);
    if (info == nullptr) {
        answer.error(String("Invalid parameter index " + std::to_string(index)));
    }
    return info;
}

// Runs one request on an instance that execute has already found and keeps alive. Cases without a
// reply simply act; cases with one must answer exactly once on each path, which is why their error
// branches break before the success reply.
void executeForInstance(const ProtocolRequest& request, PluginHost& host, PluginHostProxyHandler& handler,
                        PluginInstance& instance, Answer& answer) {
    const FrameFields& f = request.mFields;
    // Copied up front because kUnloadPlugin still needs the id for its answer after the instance
    // has been destroyed.
    const int32 id = instance.id();
    switch (request.getType()) {
    case kDestroyPluginInstance:
        destroyInstance(host, handler, instance);
        break;
    case kOpenGUI:
        // Fields 1 to 13 are read by position, not by name through fieldOf, so changing the order
        // of this message's fields means changing this call too.
        instance.openEditor(static_cast<WindowHandle>(f.longAt(1)), f.textAt(2), f.boolAt(3), f.intAt(4),
                            f.intAt(5), f.boolAt(6), f.intAt(7), f.intAt(8), f.realAt(9), f.intAt(10), f.intAt(11),
                            f.intAt(12), f.intAt(13));
        break;
    case kCloseGUI:
        instance.closeEditor();
        break;
    case kShowGUI:
        instance.showEditor();
        break;
    case kHideGUI:
        instance.hideEditor();
        break;
    case kLoadPreset: {
        const String& file = f.textAt(fieldOf(kRq, kLoadPreset, "presetFile"));
        try {
            instance.loadPreset(file);
        } catch (const Exception& failure) {
            answer.error("Could not load preset", failure);
            break;
        }
        answer.reply(ProtocolReply::make(kLoadPresetReply, id, file));
        break;
    }
    case kSavePreset: {
        const String& file = f.textAt(fieldOf(kRq, kSavePreset, "presetFile"));
        try {
            // The formats write the file at its native path; an absolute one is also how the folder is found.
            const base::core::Path path = file.startsWith(String("/"))
                                              ? base::core::LocalFileSystem::fromNativePath(file)
                                              : base::core::Path(file);
            // Inside the try, so a folder that cannot be created is answered as a failed save
            // instead of escaping to execute.
            base::core::LocalFileSystem::instance().createDirectories(path.getParent());
            instance.savePreset(file);
        } catch (const Exception& failure) {
            answer.error(("Could not save presset " + file.toStdString()).c_str(), failure);
            break;
        }
        answer.reply(ProtocolReply::make(kSavePresetReply, id, file));
        break;
    }
    case kSetCurrentProgram:
        instance.setCurrentProgram(f.intAt(fieldOf(kRq, kSetCurrentProgram, "programIndex")));
        break;
    case kComputeParameterTextFromNormalizedValue: {
        const int32 index = f.intAt(fieldOf(kRq, kComputeParameterTextFromNormalizedValue, "nativeIndex"));
        const double value = f.realAt(fieldOf(kRq, kComputeParameterTextFromNormalizedValue, "value"));
        if (PluginParameterInfo* info = parameterOrError(instance, index, answer)) {
            // The value -1.0 is a marker, not a position: it asks for the text getParameterText
            // gives. A value such as 0.25 is converted to text instead.
            const String text = value == -1.0 ? instance.getParameterText(*info)
                                              : instance.computeParameterTextFromNormalizedValue(*info, value);
            answer.reply(ProtocolReply::make(kComputeParameterTextFromNormalizedValueReply, id, info->mNativeIndex,
                                             info->mPosition, info->mId, text));
        }
        break;
    }
    case kComputeParameterNormalizedValueFromText: {
        const int32 index = f.intAt(fieldOf(kRq, kComputeParameterNormalizedValueFromText, "nativeIndex"));
        if (PluginParameterInfo* info = parameterOrError(instance, index, answer)) {
            double value = 0.0;
            try {
                value = instance.computeParameterNormalizedValueFromText(
                    *info, f.textAt(fieldOf(kRq, kComputeParameterNormalizedValueFromText, "text")));
            } catch (const Exception& failure) {
                // Text the plug-in cannot turn into a value is answered here, and the break skips
                // the reply, so the initial 0.0 is never sent as a result.
                answer.error("Could not parse normalized value from text", failure);
                break;
            }
            answer.reply(ProtocolReply::make(kComputeParameterNormalizedValueFromTextReply, id, info->mNativeIndex,
                                             info->mPosition, info->mId, value));
        }
        break;
    }
    case kSetAudioInputBusActiveState:
        // An instance without an IO state has no buses to switch, so the request is passed over
        // without an answer.
        if (instance.ioState()) {
            instance.setInputBusActive(f.intAt(1), f.boolAt(2));
        }
        break;
    case kSetWindowTitle:
        instance.setEditorTitle(f.textAt(1));
        break;
    case kUpdateTrackInfo:
        instance.updateTrackInfo(f.textAt(1), f.intAt(2), f.intAt(3), f.textAt(4));
        break;
    case kReadyToRestartProcessing: {
        // The result decides what the reply carries: when true, a full state snapshot taken after
        // the call; when false, a null state. The IO state goes along in both cases.
        const bool full = instance.readyToRestartProcessing();
        SmartPtr<PluginInstanceState> state(full ? new PluginInstanceState(instance) : nullptr);
        answer.reply(ProtocolReply::make(kReadyToRestartProcessingReply, id, full, state, ioStateOf(instance)));
        break;
    }
    case kUnloadPlugin:
        // Same teardown as kDestroyPluginInstance, but the sender is told when it is done. The
        // answer does not look the instance up, since this type skips the state change check.
        destroyInstance(host, handler, instance);
        answer.reply(ProtocolReply::make(kPluginUnloadedReply, id));
        break;
    case kUpdateHardwareChannelMapping:
        instance.updateHardwareChannelMapping(f.intAt(1), f.intAt(2));
        break;
    case kInvokeDebugAction:
        instance.invokeDebugAction(f.textAt(1));
        break;
    default:
        break; // a created context menu was handed over by dispatch
    }
}

} // namespace

// Entry point for one request. Creation, shutdown and ping are handled before any lookup because
// they need no existing instance; the others that target an instance are wrapped in state change
// checks.
void ProtocolRequest::execute(PluginHost& host, PluginHostProxyHandler& handler) {
    Answer answer(*this, host, handler);
    const int32 type = getType();
    try {
        if (type == kCreatePluginInstance) {
            createInstance(*this, host, handler, answer);
        } else if (type == kShutdown) {
            handler.shutdown();
        } else if (type == kPing) {
            answer.voidReply();
        } else if (mFields.spec().mTargetsInstance) {
            // This reference keeps the object alive through executeForInstance even when the
            // request makes the host drop it.
            SmartPtr<PluginInstance> instance = host.getPluginInstance(instanceId());
            if (!instance) {
                const String text("No plugin instance found with id " + std::to_string(instanceId()));
                // Written to the error stream whether or not the sender waits, since a request
                // without a reply would otherwise fail unseen.
                base::core::standardErrorStream().writeLine(text);
                if (hasReply()) {
                    answer.error(text);
                }
                return;
            }
            const bool check = !skipsStateChangeCheck(type);
            if (check) {
                instance->processStateChanges();
            }
            executeForInstance(*this, host, handler, *instance, answer);
            // The request may have led to the instance being removed, so the second check runs
            // only if the host still has this same object under the id.
            if (check && host.getPluginInstance(instanceId()) == instance) {
                instance->processStateChanges();
            }
        }
    } catch (const Exception& failure) {
        // A sender waiting for an answer gets one; everything else is the main loop's to report.
        if (!hasReply()) {
            throw;
        }
        answer.error((std::string(mFields.className()) + " failed").c_str(), failure);
    }
}

} // namespace engine::protocol
