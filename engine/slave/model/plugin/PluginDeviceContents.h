#pragma once

// The engine class of "plugin_device_contents": the application's conversation with one hosted plug-in instance.
//
// Aims
// - Every request of the application that carries a request id gets exactly one answer with that id: the success
//   operation, or the failure operation with a reason (also while no instance is connected).
// - All work runs on the "Object Manager" thread. Replies, errors and notification batches of the host arrive on
//   the proxy's thread (or synchronously for the in-process host) and are only wrapped into object-manager actions.
// - The node gets the proxy, the audio context and the settings only through argument records; it reports the
//   two handshake steps (restart ready, unload ready) back as node messages.
//
// Notes
// - Connected means: a proxy is held and the instance id is not -1.
// - The reply handlers hold a reference on the contents, so an action outlives a released device; the
//   notifications handler holds a plain pointer that detaching clears. Actions that run after detaching or while
//   the object manager shuts down do nothing.
// - A second load retires the previous instance: the node lets go of its context first (key 19, message 20),
//   and only then is the instance destroyed in its host and the proxy released, as on destruction. Neither leaks,
//   and the audio thread never runs a context whose instance is gone.
// - Released while no batch is open, the contents cannot take its node out of the graph: whoever owns the node may
//   still run it. The contents then stays, instance and all, until that node is deleted. Whichever of the two
//   goes first tells the other, so neither keeps a pointer to the one that is gone.
// - A render holds the model thread until it ends, so the actions of a restart's round trip cannot run while it
//   renders: a device whose fade began before the render would stay silent to its end. The hosts' answers to
//   "ready to restart" therefore also wait where the render picks them up (serveRestartsDuringRender), and a
//   render does not wait for the application's redefinition of the parameters either.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/PluginHostNotification.h"
#include "pluginhost/lib/PluginHostProxyProvider.h"
#include "pluginhost/lib/PluginHostRequest.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/PluginInstanceState.h"
#include "schema/vantel_core/PluginDeviceContentsBase.h"

#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vnl::core {

using base::core::SmartPtr;

class PluginDeviceContents;
class PluginDeviceParameterAtom;

/// Receives the notification batches of the contents' instance and posts each as one action.
class PluginDeviceContentsNotificationsHandler : public engine::PluginNotificationsHandler {
public:
    explicit PluginDeviceContentsNotificationsHandler(PluginDeviceContents* contents);
    void onNotifications(const SmartPtr<engine::PluginNotifications>& batch) override;
    /// The contents let go (detached or destroyed): later batches are dropped.
    void clear();

private:
    std::mutex mLock;
    PluginDeviceContents* mContents;
};

/// Receives the answer of one asynchronous request of the contents and posts it as an action.
class PluginDeviceContentsAsyncReplyHandler : public engine::PluginHostReplyHandler {
public:
    using ReplyFunction = void (PluginDeviceContents::*)(int32, const SmartPtr<engine::PluginHostReply>&);
    using ErrorFunction = void (PluginDeviceContents::*)(int32, const base::core::String&);

    PluginDeviceContentsAsyncReplyHandler(PluginDeviceContents* contents, int32 requestId, ReplyFunction onReply,
                                          ErrorFunction onError);
    void onReply(const SmartPtr<engine::PluginHostReply>& reply) override;
    void onError(const base::core::String& text) override;
    void cancel() override;

private:
    SmartPtr<PluginDeviceContents> takeContents();

    std::mutex mLock;
    SmartPtr<PluginDeviceContents> mContents;
    int32 mRequestId;
    ReplyFunction mOnReply;
    ErrorFunction mOnError;
};

/// The engine class of "plugin_device_contents" (see the top of this header).
class PluginDeviceContents : public PluginDeviceContentsBase, public engine::PluginHostProxyUser {
public:
    /// Node argument keys.
    static constexpr int32 kInstanceKey = 0;
    static constexpr int32 kMainInputChannelsKey = 1;
    static constexpr int32 kSidechainChannelsKey = 2;
    static constexpr int32 kProxyDiedKey = 3;
    static constexpr int32 kTransportDelayKey = 4;
    static constexpr int32 kNoteDestinationKey = 5;
    static constexpr int32 kSupportsMpeKey = 6;
    static constexpr int32 kSupportsNoteExpressionsKey = 7;
    static constexpr int32 kForceMpeKey = 8;
    static constexpr int32 kPitchBendRangeKey = 9;
    static constexpr int32 kAutoSuspendKey = 10;
    static constexpr int32 kRestartRequestKey = 11;
    static constexpr int32 kUnloadKey = 13;
    static constexpr int32 kNotAutomatableValuesKey = 15;
    static constexpr int32 kEditorOpenKey = 17;
    /// Node messages.
    static constexpr int32 kReadyToRestartMessage = 12;
    static constexpr int32 kReadyToUnloadMessage = 14;
    static constexpr int32 kReturnedValuesMessage = 16;
    /// The node hands back a replaced proxy and context to be released here, never on the audio thread.
    static constexpr int32 kReleaseObjectsMessage = 18;
    /// A second load: the node stops and lets go of the named proxy's instance, then answers with message 20.
    static constexpr int32 kRetireInstanceKey = 19;
    static constexpr int32 kInstanceRetiredMessage = 20;
    /// The node found its host process dead (sent once per instance).
    static constexpr int32 kHostDiedMessage = 22;
    /// The host did not answer one of the node's blocks in time (sent once per instance; the block is silent).
    static constexpr int32 kLateAnswerMessage = 24;

    /// The failure reason of a request made while no instance is connected.
    static constexpr const char* kNotConnectedReason = "No plugin instance is loaded";
    /// The failure reason of a load whose answer came after a later load.
    static constexpr const char* kReplacedReason = "The plugin load was replaced by a later load";

    /// (parameter index, value) pairs waiting for the node.
    using ValueBatch = std::vector<std::pair<int32, float>>;

    PluginDeviceContents();

    /// A PluginDeviceContentsNode.
    EngineObjectNode* createNode() override;
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    /// The node first (the engine object's rule), then the instance destroyed and the proxy released.
    bool canDestroyNow() override;
    /// After the node came back: the instance destroyed and the proxy released, then the object deleted.
    void finalDelete() override;
    /// `node` is being deleted on the model thread: forgotten, and a contents released while no batch was open
    /// (which waited for it) is deleted now.
    void nodeDeleted(EngineObjectNode* node);
    void onAttachedToAncestor(solvane::core::ModelObject* ancestor) override;
    void onDetachedFromAncestor(solvane::core::ModelObject* ancestor, bool deleted) override;

    // Application to engine.
    void askEngineToLoadPlugin(int32 requestId, const base::core::String& pluginLocation, bool is64Bit,
                               bool isDpiAware, const base::core::String& initialPluginState,
                               const base::core::String& sandboxGroupName, bool canHostInEngineProcess) override;
    void askEngineToUnloadPlugin(int32 requestId) override;
    void askEngineToOpenPluginWindow(int64 parentWindowHandle, const base::core::String& windowTitle,
                                     bool isPositionKnown, int32 x, int32 y, bool isSizeKnown, int32 width,
                                     int32 height, double displayScalingFactor, int32 displayX, int32 displayY,
                                     int32 displayWidth, int32 displayHeight) override;
    void askEngineToClosePluginWindow() override;
    void askEngineToShowPluginWindow() override;
    void askEngineToHidePluginWindow() override;
    void askEngineToPingPluginHost(int32 requestId) override;
    void askEngineToLoadPluginPreset(int32 requestId, const base::core::String& presetPath) override;
    void askEngineToSavePluginState(int32 requestId, const base::core::String& presetFilename) override;
    void askEngineToUpdateTrackInfo(const base::core::String& trackTitle, int32 trackColor, int32 trackIndex,
                                    const base::core::String& trackUuid) override;
    void askEngineToUpdateHardwareChannelMapping(int32 inputLeft, int32 inputRight) override;
    void askEngineToInvokeDebugAction(const base::core::String& name) override;
    void askEngineToRestartProcessingAfterParametersUpdated() override;

    // Setters that reach the node or the instance.
    void setSupportsMpe(bool value) override;
    void setSupportsMpeAndPublish(bool value) override;
    /// Also hands the node its note-expression tables (made here) the first time the flag is set.
    void setSupportsVst3NoteExpressionsAndPublish(bool value) override;
    /// The destination's node (made when missing) goes to the node with key 5.
    void setMidiNoteDestination(EngineDeviceMidiNoteDestination* value) override;
    void setForceMpe(bool value) override;
    void setMpePitchBendRange(int32 value) override;
    void setTransportTimeAlignmentDelay(int32 value) override;
    void setAutoSuspend(AutoSuspendMode* value) override;
    void setSelectedProgramIndex(int32 value) override;
    void setPluginWindowTitle(const base::core::String& value) override;

    /// The host of the proxy died: report it (unless detached) and forget the instance.
    void onPluginHostDied(engine::PluginHostProxy& proxy) override;
    /// One notification batch of the instance (object-manager thread).
    void handleNotifications(const engine::PluginNotifications& batch);

    /// The format number sent to the host: VST 2 0, VST 3 1.
    virtual int32 pluginApi() const = 0;
    /// The plug-in's identifier inside its module.
    virtual base::core::String pluginIdentifier() const = 0;

    /// State for tests and the node.
    bool isConnected() const noexcept { return mHostProxy != nullptr && mInstanceId != -1; }
    int32 instanceId() const noexcept { return mInstanceId; }
    int32 loadRequestId() const noexcept { return mLoadRequestId; }
    bool isUnloading() const noexcept { return mUnloadingProvider != nullptr; }
    bool isDetached() const noexcept { return mDetached; }
    /// Instances of earlier loads waiting for the node before they are destroyed.
    std::size_t retiringInstanceCount() const noexcept { return mRetiring.size(); }
    const SmartPtr<engine::PluginHostProxy>& hostProxy() const noexcept { return mHostProxy; }
    const SmartPtr<engine::PluginAudioContext>& audioContext() const noexcept { return mAudioContext; }
    const SmartPtr<engine::PluginIOState>& ioState() const noexcept { return mIoState; }
    bool hasPendingIoState() const noexcept { return mPendingIoState != nullptr; }
    const ValueBatch& notAutomatableValues() const noexcept { return mNotAutomatableValues; }

    /// Called by a render, which holds the model thread: applies the hosts' answers to restarts that arrived, and
    /// the IO of restarts that wait for the application's redefinition (the application's later call then finds
    /// none). With `waitForHosts` (an offline render, which may take its time), first waits for the answers still
    /// awaited, each up to a bound, so that the render does not run on in silence while a host answers.
    static void serveRestartsDuringRender(bool waitForHosts);

    /// The key-name text of a state: one channel's 128 names when all 16 channels name their keys alike, else
    /// all 16 channels in a row; each name followed by a tab.
    static base::core::String keyNamesText(const engine::PluginInstanceState& state);

    // Reply handlers (run from actions on the object-manager thread).
    void instanceCreated(int32 requestId, const SmartPtr<engine::PluginHostReply>& reply);
    void instanceFailed(int32 requestId, const base::core::String& message);
    void pinged(int32 requestId, const SmartPtr<engine::PluginHostReply>& reply);
    void pingFailed(int32 requestId, const base::core::String& message);
    void presetLoaded(int32 requestId, const SmartPtr<engine::PluginHostReply>& reply);
    void presetFailed(int32 requestId, const base::core::String& message);
    void stateSaved(int32 requestId, const SmartPtr<engine::PluginHostReply>& reply);
    void stateSaveFailed(int32 requestId, const base::core::String& message);
    void unloaded(int32 requestId, const SmartPtr<engine::PluginHostReply>& reply);
    void unloadFailed(int32 requestId, const base::core::String& message);
    /// Applies the hosts' answers to "ready to restart" that arrived (the action each answer posts).
    static void serveRestartAnswers();

    /// The item's node joins list 0 of the contents node at `index`.
    void insertParameter(PluginDeviceParameterAtom* item, int32 index) override;
    /// The item's node leaves list 0 first.
    void removeParameter(PluginDeviceParameterAtom* item, int32 index, bool deleted) override;
    /// The node forgets list 0, then every item goes.
    void clearParameters() override;

    /// Posts `work` to the object manager of the contents' document; runs nothing when there is none (the
    /// answer is then logged as lost) or when it shuts down, or once the contents is detached.
    void postToObjectManager(std::function<void(PluginDeviceContents&)> work);

protected:
    ~PluginDeviceContents() override;

private:
    /// A reply handler for `requestId`.
    SmartPtr<engine::PluginHostReplyHandler> replyHandler(int32 requestId,
                                                          PluginDeviceContentsAsyncReplyHandler::ReplyFunction reply,
                                                          PluginDeviceContentsAsyncReplyHandler::ErrorFunction error);
    /// True when argument records reach the node: it exists and a node-manager batch is open. Without, the
    /// handshakes run their model half at once.
    bool canReachNode() const;
    /// An instance of an earlier load, kept until the node no longer runs it.
    struct RetiringInstance {
        SmartPtr<engine::PluginHostProxyProvider> mProvider;
        SmartPtr<engine::PluginHostProxy> mProxy;
        int32 mInstance = -1;
    };

    /// Lets go of the instance (destroyed in its host) and the proxy, as after a failed load or at the end.
    void releaseInstanceAndProxy();
    /// Before a second load: the current instance is forgotten here and destroyed once the node let go of it
    /// (at once when no node can be reached).
    void retireInstance();
    /// Destroys a retired instance and releases its proxy unless this contents still uses that provider.
    void finishRetiring(RetiringInstance retired);
    void applyPluginIoState(const SmartPtr<engine::PluginIOState>& ioState);
    void defineIo(const engine::PluginIOState& ioState);
    void applyPluginInstanceState(int32 requestId, const engine::PluginInstanceState& state, bool isRestarting);
    void mergeNotAutomatableValues(const engine::NotAutomatableParameterValues& values);
    void handleNotification(const engine::PluginHostNotification& notification);
    void requestRestartProcessing();
    void readyToRestartFromNode();
    /// The host's answer to "ready to restart"; during a render the IO is applied without waiting for the
    /// application.
    void applyRestartAnswer(const SmartPtr<engine::PluginHostReply>& reply, bool rendering);
    void applyPendingIoState();
    static void serveRestartAnswers(bool rendering, bool waitForHosts);
    /// Answers and notifications are for this contents: it is not detached, its object manager not shutting down.
    bool takesAnswers() const;
    void unloadFromNode(int32 requestId);
    void finishUnload();
    void detach();
    /// Destroys the instance and lets go of every provider, so none keeps a pointer to this contents.
    void releaseForDestruction();

    int32 mInstanceId = -1;
    int32 mInstanceToDestroy = -1;
    SmartPtr<engine::PluginHostProxyProvider> mProxyProvider;
    SmartPtr<engine::PluginHostProxyProvider> mUnloadingProvider;
    SmartPtr<engine::PluginHostProxy> mHostProxy;
    SmartPtr<engine::PluginAudioContext> mAudioContext;
    SmartPtr<engine::PluginIOState> mIoState;
    SmartPtr<engine::PluginIOState> mPendingIoState;
    SmartPtr<PluginDeviceContentsNotificationsHandler> mNotificationsHandler;
    bool mDetached = false;
    /// The node has (or was sent) its note-expression tables.
    bool mNodeHasExpressionTables = false;
    /// Released while no batch was open: deleted once the node is.
    bool mWaitsForNode = false;
    int32 mLoadRequestId = -1;
    ValueBatch mNotAutomatableValues;
    std::deque<RetiringInstance> mRetiring;
};

} // namespace vnl::core
