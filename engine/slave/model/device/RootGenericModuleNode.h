#pragma once

// The node that runs a device's atom graph.
//
// Aims
// - Resolve every atom input to the outport that feeds it (converters for other rates and types, constant outports
//   for unconnected inputs), flatten atoms and converters into one ordered callback list, and run that list once
//   per block: serially, or with the voices of polyphonic atoms spread over the "audio" pool.
// - Keep the module's voices, and let a silent device stop costing anything (auto-suspend).
//
// Notes
// - List 3 holds the execution entries: it borrows nodes that lists 0 to 2 of this module or of a nested module
//   own. A node that leaves any of those lists leaves the entries at once (forgetExecutionNode), and connection
//   records are only resolved against current entries, so nothing here ever follows a pointer to a gone node.
// - Nothing here allocates on the audio thread. Converters and constant outports live in tables of fixed
//   capacity: those the graph needs when the node is set up are made on the model thread then; one a later rebuild
//   finds missing is asked for with a node message (the input stays unconnected meanwhile), made on the model
//   thread and sent back in a ResourceArguments record, which also takes away the entries it displaces. The flat
//   list's storage holds the execution entries plus a full converter table; it grows ahead of insertions, from the
//   model thread's plan. A list of up to kFlatInline entries (a built-in device's usual one or two) is also copied
//   into the node's block line and runs from there, so such a block reads no line of the storage.
// - A voice group runs through ParallelFor, which returns once every voice is done, whether or not every copy it
//   queued was taken. On a worker of the same pool (tracks running in parallel) the other workers are busy with
//   tracks, so there the group runs on the calling worker.

#include "base/core/ParallelFor.h"
#include "base/core/Semaphore.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/OutportConverter.h"
#include "engine/slave/model/device/GenericModuleNode.h"
#include "engine/slave/model/device/ModuleVoiceState.h"

#include <memory>
#include <vector>

namespace vnl::core {

class AbstractAtomNode;
class RootGenericModule;

/// The node of a root generic module (see the top of this header).
class RootGenericModuleNode : public GenericModuleNode, public VoiceStateOwner {
public:
    /// List 3: the components to execute.
    static constexpr int32 kExecutionList = 3;
    /// Argument keys.
    static constexpr int32 kInvalidateKey = 0;
    static constexpr int32 kWakeKey = 1;
    static constexpr int32 kThresholdKey = 2;
    static constexpr int32 kTimeoutKey = 3;
    static constexpr int32 kTrueMonoKey = 4;
    static constexpr int32 kVoiceCountKey = 5;
    static constexpr int32 kStrategyKey = 6;
    /// Converters and constants made on the model thread (a ResourceArguments record).
    static constexpr int32 kResourcesKey = 7;
    /// Larger flat-list storage (a FlatListStorageArguments record).
    static constexpr int32 kFlatStorageKey = 8;
    /// The node message that asks for the resources listed in pendingRequests().
    static constexpr int32 kResourceRequestMessage = 0;
    /// Processing strategies.
    static constexpr int32 kStraight = 0;
    static constexpr int32 kParallelVoices = 1;
    static constexpr int32 kParallelComponents = 2;
    /// Auto-suspend states.
    static constexpr uint8 kAsleep = 0;
    static constexpr uint8 kAwake = 1;
    static constexpr uint8 kSilentHold = 2;
    /// The most voice groups run in parallel per block.
    static constexpr int32 kMaxParallelGroups = 8;
    /// Entries reserved in the flat list.
    static constexpr int32 kFlatReserve = 512;
    /// Entries that run from the node's block line.
    static constexpr int32 kFlatInline = 2;
    /// A silence threshold at or below this turns silence detection off.
    static constexpr float kSilenceDetectionFloor = 1e-8F;
    /// Converters and constant outports the tables hold.
    static constexpr int32 kMaxConverters = 128;
    /// At least; the table is made for twice the connections the node is set up with.
    static constexpr int32 kMinConstants = 256;
    /// Resources one request may ask for.
    static constexpr int32 kMaxRequests = 128;

    /// What a converter converts: an output of an execution entry for an input of another form.
    struct ConverterSpec {
        const ComponentNode* mSource = nullptr;
        /// The source's outport the converter reads.
        engine::Outport* mDirect = nullptr;
        int32 mOutport = 0;
        int32 mVoice = 0;
        int32 mSourceOrder = 0;
        int32 mTargetOrder = 0;
        int32 mSourceType = 0;
        int32 mTargetType = 0;
        bool mHighQuality = true;
        bool operator==(const ConverterSpec&) const = default;
    };
    /// One converter of the table.
    struct ConverterRecord {
        std::unique_ptr<engine::OutportConverter> mConverter;
        ConverterSpec mSpec;
        /// Used by the last rebuild (or just arrived): kept, and run when its source runs.
        bool mUsed = false;
        /// No stage converts these types: the input stays unconnected and nothing is asked for again.
        bool mImpossible = false;
    };
    /// One constant outport of a port type.
    struct ConstantRecord {
        std::unique_ptr<engine::Outport> mPort;
        int32 mType = 0;
        bool mUsed = false;
    };
    /// A resource a rebuild found missing: a converter (mConverter set) or a constant of mType.
    struct ResourceRequest {
        bool mIsConverter = false;
        ConverterSpec mConverter;
        int32 mType = 0;
    };

    /// A node bound to `module`.
    explicit RootGenericModuleNode(RootGenericModule* module);
    ~RootGenericModuleNode() override;

    engine::Outport* getOutport(uint32 index) override;
    bool connectInput(uint32 index, engine::Outport* source) override;
    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void activate() override;
    void deactivate() override;
    void childChanged(engine::Processable* child) override;
    engine::ProcessCallback getProcessCallback() override;
    /// publishesProcess() follows every publication.
    void processCallbackChanged(const engine::ProcessCallback& callback) override;
    void attachSettingsNode() override;
    void propagateChangeToParents() override;
    void refreshVoiceCount() override;
    void setVoiceCount(int32 count) override;
    NodeChildContainerBase* getChildList(int32 index) override;
    bool adoptsChildren(int32 list, EngineObjectNode* child, int64 index) override;
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32 list) override;
    const base::core::uint8* activeVoices() const override;
    void childProcessorsChanged(ComponentNode* child) override;

    /// Forwarded to every execution entry's node (activateVoice).
    void voiceStarted(int32 voice) override;
    /// Forwarded to every execution entry's node (deactivateVoice).
    void voiceStopped(int32 voice) override;

    /// The enclosing device chain's input activity: kind 0 audio, 1 notes; a change to active wakes the module.
    void setInputActive(int32 kind, bool active);
    /// Takes `node` out of the execution entries and drops its converters (it is leaving the graph).
    void forgetExecutionNode(const EngineObjectNode* node);
    /// Whether the module may suspend itself when silent.
    virtual bool supportsAutoSuspend() const;
    /// Whether voice atoms run true mono; false here.
    virtual bool isTrueMono() const;

    /// Model thread, while a request is in flight: the resources the node asked for.
    const ResourceRequest* pendingRequests(int32& count) const noexcept;
    /// Model thread: makes what pendingRequests() lists into a record for kResourcesKey.
    engine::Arguments* makeRequestedResources() const;
    /// Model thread: plans one more execution entry; sends larger flat-list storage ahead when needed.
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;

    /// The per-block routine (the process callback).
    void process(engine::ProcessContext& context);
    /// Asks for the line of the fields every block reads (audio thread; reads none of them). A block reads neither
    /// the node's first line nor its vtable.
    void prefetchBlock() const noexcept { __builtin_prefetch(&mConnectionsDirty); }
    /// The published callback is process (else none), kept on the block line: the device runs the module by it.
    bool publishesProcess() const noexcept { return mPublishesProcess; }
    /// isActive(), kept on the block line (activate() and deactivate() keep it).
    bool activeOnBlockLine() const noexcept { return mActiveOnBlockLine; }
    /// The node's block plan is what it keeps for its block: publishesProcess(), activeOnBlockLine(),
    /// supportsAutoSuspend(), the active voices' count, and the compiled flat list. planDrift() names its first part
    /// that differs from what the node publishes and is, and from the list its entries and converters give now (a
    /// list waiting for its rebuild is not compared); null when none does. Builds with the allocation trap check it
    /// in every block, after any rebuild and before the list runs.
    const char* planDrift() const noexcept;
    /// planDrift() finds nothing (tests).
    bool heldStateCurrent() const noexcept;
    /// The task body of a voice group: runs every entry of the group for active voice `index`.
    void processVoice(int32 index);

    /// The module's voices.
    ModuleVoiceState& voiceState() noexcept { return mVoiceState; }
    /// The auto-suspend state.
    uint8 suspendState() const noexcept { return mSuspendState; }
    /// The processing strategy ordinal.
    int32 strategy() const noexcept { return mStrategy; }
    /// Flat-list entries, and how many of them may run voice-parallel.
    int32 flatListSize() const noexcept { return mFlatSize; }
    int32 parallelEntryCount() const noexcept;
    /// Converters in use after the last rebuild.
    int32 converterCount() const noexcept;
    /// Resources that found no room in their table (and went back to the model thread).
    int32 droppedResources() const noexcept { return mDroppedResources; }
    /// Entries the flat list holds without growing.
    int32 flatListCapacity() const noexcept { return static_cast<int32>(mFlatStorage.capacity()); }
    /// The entries the next block runs (flatListSize() of them), and whether they are the node's inline copy.
    const engine::ProcessCallback* flatEntries() const noexcept { return mFlatEntries; }
    bool flatListInline() const noexcept { return mFlatEntries == mFlatInline; }
    /// Groups run through the pool in the last block.
    int32 lastParallelGroups() const noexcept { return mLastParallelGroups; }
    /// The linear silence threshold and the hold in frames.
    float silenceThreshold() const noexcept { return mSilenceThreshold; }
    int32 holdFrames() const noexcept { return mHoldFrames; }

protected:
    /// Handles the keys common to every root module; false for a key this class does not know.
    bool applyRootArguments(int32 key, engine::Arguments* arguments);

private:
    using VoiceTask = base::core::ThreadPool::ParallelFor<RootGenericModuleNode, &RootGenericModuleNode::processVoice>;

    void invalidate();
    void forcedWake();
    void rebuildConnections();
    void rebuildFlatList();
    /// Calls `visit(callback, parallel)` for each entry of the flat list the execution entries and their converters
    /// give as they publish now: what rebuildFlatList() lists, and what the check compares with.
    template <typename Visit> void walkFlatList(Visit&& visit) const;
    /// `node` as an atom whose voices may run in parallel, or null.
    static AbstractAtomNode* voiceParallelAtom(ComponentNode* node) noexcept;
    /// planDrift()'s comparison of the flat list with walkFlatList().
    const char* flatListDrift() const noexcept;
    /// In builds with the allocation trap, aborts naming the part planDrift() finds.
    void checkPlan() const noexcept;
    /// Appends one entry within the reserved storage.
    void appendFlat(const engine::ProcessCallback& callback, AbstractAtomNode* parallel) noexcept;
    /// Points the block at the storage's entries, or at an inline copy of them when they fit.
    void publishFlatList() noexcept;
    void connectInport(ComponentNode* source, int32 outport, ComponentNode* target, int32 input, bool highQuality);
    engine::Outport* convertedOutport(ComponentNode* source, int32 outport, int32 voice, ComponentNode* target,
                                      int32 input, bool highQuality);
    engine::Outport* constantOutport(int32 type, double value);
    /// Notes a missing resource for the next request (ignored while one is in flight or the list is full).
    void request(const ResourceRequest& request);
    /// Sends the collected request, when there is one and none is in flight.
    void sendRequest();
    /// Takes the resources of a ResourceArguments record into the tables.
    void adoptResources(engine::Arguments* arguments);
    /// Model thread, before publication: resolves every connection, making what is missing at once.
    void prepareConnections();
    void updateOutputProxies();
    void runFlatList(engine::ProcessContext& context);
    void runParallelVoices(engine::ProcessContext& context);
    void autoSuspendStep(const engine::ProcessContext& context);
    bool anyEntryBusy();
    /// The current execution entry holding `node`, or null.
    ComponentNode* currentEntry(const EngineObjectNode* node) const;

    // What every block reads comes first, on one cache line of its own, so that a block with silence detection off
    // and a short flat list reads that line alone. A steady block writes nothing there.
    alignas(64) bool mConnectionsDirty = false;
    bool mFlatListDirty = true;
    uint8 mSuspendState = kAsleep;
    /// supportsAutoSuspend(), taken where the callback is (it is constant per class, and no block runs before).
    bool mSupportsAutoSuspend = false;
    int32 mStrategy = kStraight;
    int32 mHoldFrames = 0;
    float mSilenceThreshold = 0.0F;
    /// At most kMaxParallelGroups.
    base::core::int16 mLastParallelGroups = 0;
    /// See publishesProcess() and activeOnBlockLine().
    bool mPublishesProcess = false;
    bool mActiveOnBlockLine = true;
    int32 mFlatSize = 0;
    /// mFlatInline or mFlatStorage's data.
    const engine::ProcessCallback* mFlatEntries = mFlatInline;
    engine::ProcessCallback mFlatInline[kFlatInline];
    // What silence detection reads besides.
    bool mNoteInputActive = false;
    bool mAudioInputActive = false;
    /// mVoiceState.activeCount(), followed through voiceStarted() and voiceStopped() (the state tells its owner of
    /// every change but a reset, which only the node makes): detection does not read the state's far end.
    base::core::int16 mActiveVoices = 0;
    int32 mHoldCountdown = 0;
    ComponentNode* mNoteOutputNode = nullptr;
    double mHoldSeconds = 0.0;
    engine::ProxyAudioOutport mAudioOutProxy;
    /// The flat list, in storage reserved on the model thread.
    std::vector<engine::ProcessCallback> mFlatStorage;
    /// The block a voice group runs in (set while it runs).
    engine::ProcessContext* mCurrentContext = nullptr;
    SharedNodeChildContainer<ComponentNode> mExecution;
    ComponentNode* mAudioInputNode = nullptr;
    ComponentNode* mNoteInputNode = nullptr;
    ComponentNode* mAudioOutputNode = nullptr;
    engine::Outport* mAudioInputSource = nullptr;
    engine::Outport* mNoteInputSource = nullptr;
    engine::ProxyAudioOutport mAudioInProxy;
    engine::ProxyEventOutport mNoteInProxy;
    engine::ProxyEventOutport mNoteOutProxy;
    /// Per flat entry: the atom node when the entry may run voice-parallel, else null.
    std::vector<AbstractAtomNode*> mParallelNodes;
    std::vector<ConverterRecord> mConverters;
    std::vector<ConstantRecord> mConstants;
    /// Filled by a rebuild, read by the model thread while mRequestInFlight.
    std::vector<ResourceRequest> mRequests;
    int32 mRequestCount = 0;
    bool mRequestInFlight = false;
    /// Set while a rebuild runs on the model thread: missing resources are made at once.
    bool mMakeResourcesNow = false;
    int32 mDroppedResources = 0;
    /// Model thread: execution entries and flat-list capacity once every queued operation is applied.
    int64 mPlannedEntries = 0;
    int64 mPlannedFlatCapacity = 0;
    base::core::Semaphore mDoneSemaphore;
    VoiceTask mVoiceTask;
    ModuleVoiceState mVoiceState;
    int32 mParallelStart = 0;
};

} // namespace vnl::core
