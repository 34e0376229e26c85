#pragma once

// Component nodes that run child nodes as their process callback.
//
// Aims
// - Three ways to run the children: list by list in list order; one ordered list collected every block from the
//   children, flattening nested nodes that allow it; or, with the multi-core option on, that ordered list as a
//   dependency graph on the "audio" pool (ParallelComponentExecutor). A block the executor would run on the caller
//   alone runs in list order without it where that order runs every child after those it waits for, its cost
//   still counted, so a block whose cost grows is shared as before. Children that form one dependency chain (each
//   waits for the one before it, as a single child does) are never shared, and run in order without the decision
//   or its timing.
// - No child is ever skipped: children the executor cannot take (waiting for a node that is not among the collected
//   ones, directly or through another such child) run serially after it, in order.
// - Nothing on the audio path allocates. The ordered array has a fixed capacity (1,024 at initialisation) that the
//   model thread raises ahead of any insertion that could outgrow it (its plan counts the nodes of the subtree), and
//   child-list storage grows the same way (NodeChildContainer.h); storage given up travels back in its record.
//
// Notes
// - The multi-core option is process-wide here (setMultiCore), on by default; the executor runs on the running
//   engine's "audio" pool, or on the pool set with setExecutorPool.
// - The parallel run admits a child when its dependencies are admitted too, found by a mark that a process-wide
//   counter makes unique per run, so no two runs (nested or concurrent) confuse their marks.
// - A parallel run keeps its plan (which children the executor takes, their links and how the roots are dealt) for
//   the next block: a block that collects the same children with the same contexts in the same order, while no
//   child list anywhere changed, runs that plan again (ParallelComponentExecutor::repeat) instead of marking and
//   adding every child anew. The first block after any change builds it anew. Dependencies are child lists (a
//   track's prerequisites), so addChild, removeChild, childrenChanged and forgetChild count as changes; a node
//   whose dependencies change some other way calls dependenciesChanged(). Building a plan counts as a change too:
//   it rewrites what the executor keeps in each of its children, so two nodes that ran the same children in turn
//   (a group flattened into its parent block by block) never repeat a plan whose children another took meanwhile.
//   A plan that leaves children to run serially is not kept.
// - What a node collects from its child lists is reused, where it says it depends on nothing else
//   (collectsFromChildListsAlone), while the entries it appended in the array's last collection are still in place
//   at the same place with the same context and nothing they came from changed: no child list (the counts above,
//   without plan builds), no child's callback becoming empty or not (Processable::emptinessChanges) and no nested
//   node's flattening (flatteningChanged). Walking 256 tracks read a line of each, last written on the processor
//   that ran it, every block.

#include "base/core/ThreadPool.h"
#include "engine/core/core/ParallelComponentExecutor.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/NodeChildContainer.h"

#include <memory>

namespace vnl::core {

/// A component node whose callback runs its children.
class ComponentNodeWithChildren : public ComponentNode {
public:
    /// Entries reserved for the ordered array at initialisation.
    static constexpr int64 kOrderedReserve = 1024;

    /// One collected child with the context it runs with.
    struct OrderedChild {
        ComponentNode* mChild;
        engine::ProcessContext* mContext;
    };

    /// A node bound to `component`.
    explicit ComponentNodeWithChildren(Component* component) noexcept;
    /// Frees the ordered array.
    ~ComponentNodeWithChildren() override;

    /// refreshVoiceCount; reserves the ordered array and the kept plan when the node uses them.
    void initialize() override;
    /// Adopts storage sent ahead (ChildStorageArguments::kKey); the voice count as every component node.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// This node with processChildren.
    engine::ProcessCallback getProcessCallback() override;
    /// Dumps the node, then every child of every list at depth + 1.
    void dump(int32 depth) override;
    /// adoptsChildren ? setParent : -, insertChild, adoptsChildren ? attachedToParent : -.
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// adoptsChildren ? (detachedFromParent, setParent(null)) : -, then eraseChild.
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// detachedFromParent and setParent(null) for every child of the list, then rebuildChildList.
    void childrenChanged(int32 list) override;
    /// True.
    bool hasChildren() override;
    /// Takes `child` out of every list (and the settings slot) without deleting it.
    bool forgetChild(EngineObjectNode* child) override;

    /// Appends the runnable children to `array`, flattening nested ordered nodes that allow it.
    virtual void collectOrderedChildren(engine::ProcessContext& context, ComponentNodeWithChildren& array);
    /// True: a nested ordered node lets its parent collect its children in place. An override whose answer
    /// changes calls flatteningChanged().
    virtual bool isFlattenedIntoParent();
    /// True when what this node's collectOrderedChildren appends depends on nothing but its child lists, the
    /// children's callbacks being empty or not and the nested nodes' flattening: the collection is then reused
    /// while none of them changed. False by default, as for an override that reads other state.
    virtual bool collectsFromChildListsAlone();
    /// False by default.
    virtual bool usesOrderedChildren();
    /// Child list `index`, or null after the last.
    virtual NodeChildContainerBase* getChildList(int32 index);
    /// True when child list `list` is an owning container.
    bool ownsChildrenOf(int32 list) const override;
    /// True: addChild and removeChild set and clear the child's parent.
    virtual bool adoptsChildren(int32 list, EngineObjectNode* child, int64 index);
    /// Stores `child` in list `list` at `index`.
    virtual void insertChild(int32 list, EngineObjectNode* child, int64 index) = 0;
    /// Takes `child` out of list `list` (model position `index`).
    virtual void eraseChild(int32 list, EngineObjectNode* child, int64 index) = 0;
    /// Rebuilds list `list` from the model.
    virtual void rebuildChildList(int32 list) = 0;

    /// The process callback: runs the children for one block (audio thread).
    void processChildren(engine::ProcessContext& context);

    // Model thread planning.
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    int64 computeModelWeight() override;
    void addModelWeight(engine::NodeManager& manager, int64 delta) override;

    /// Appends {child, context} to the ordered array; dropped (and counted) when full, never grown.
    void appendOrdered(ComponentNode* child, engine::ProcessContext& context) noexcept;
    /// Entries collected in the last ordered run.
    int64 orderedCount() const noexcept { return mOrderedSize; }
    /// Entries the ordered array holds without growing.
    int64 orderedCapacity() const noexcept { return mOrderedCapacity; }
    /// Entries dropped because the ordered array was full.
    base::core::uint64 droppedOrderedCount() const noexcept { return mDroppedOrdered; }
    /// Parallel runs that built their plan anew, and those that ran the kept one.
    base::core::uint64 builtPlanCount() const noexcept { return mBuiltPlans; }
    base::core::uint64 keptPlanCount() const noexcept { return mKeptPlans; }
    /// Collections of this node's children that reused the entries the array's last collection left.
    base::core::uint64 reusedCollectionCount() const noexcept { return mReusedCollections; }
    /// What the ordered children cost in the blocks that measured it (audio thread).
    const engine::ParallelComponentExecutor::CostHistory& orderedCosts() const noexcept { return mOrderedCosts; }

    /// Tells every ordered node that some child's dependencies changed other than through its child lists: each
    /// builds its next parallel plan anew.
    static void dependenciesChanged() noexcept;
    /// Tells every ordered node that a nested node's isFlattenedIntoParent() changed: each collects anew.
    static void flatteningChanged() noexcept;

    /// Switches running ordered children in parallel on or off (process-wide; on by default).
    static void setMultiCore(bool enabled) noexcept;
    /// True while ordered children run in parallel.
    static bool isMultiCore() noexcept;
    /// Runs parallel children on `pool` instead of the running engine's "audio" pool (null: the engine's again).
    static void setExecutorPool(base::core::ThreadPool* pool) noexcept;
    /// The pool parallel work runs on: the one set with setExecutorPool, else the running engine's "audio" pool;
    /// null without either.
    static base::core::ThreadPool* executorPool() noexcept;

protected:
    /// Stores `weight` as the subtree's node count and, before publication, grows the ordered array to hold that
    /// many entries (model thread); returns `weight`.
    int64 reserveOrderedFor(int64 weight);

private:
    /// Runs the ordered array in order on this thread.
    void runOrdered();
    /// True when every collected child comes after every child it waits for, none waiting for another node
    /// (marks the children with a new run).
    bool orderedRunsInOrder() noexcept;
    /// True when the first collected child waits for nothing and every other one for the child before it alone.
    bool orderedIsOneChain() const noexcept;
    /// Runs the ordered array on the executor, then serially what it could not take: with the kept plan while it
    /// holds, else with one built at child-list `generation`.
    void runParallel(base::core::uint64 generation);
    /// Builds the plan (marks, adds) and runs it, keeping it when every child is admitted.
    void runNewPlan(engine::ParallelComponentExecutor& executor);
    /// Replaces the ordered array by `storage` of `capacity` entries; returns the old one in both.
    void adoptOrderedStorage(ChildStorageArguments& record) noexcept;

    OrderedChild* mOrdered = nullptr;
    int64 mOrderedSize = 0;
    /// Audio thread: whether every entry collected since the plan was built matched the one it overwrote.
    bool mOrderedUnchanged = false;
    /// Audio thread: the child-list generation the kept plan was built at (0: none kept).
    base::core::uint64 mPlanGeneration = 0;
    /// Audio thread: the child-list generation at which the collected array was last found to run in order (0: not
    /// since it or a dependency changed).
    base::core::uint64 mInOrderGeneration = 0;
    /// Audio thread: the child-list generation at which the collected array was last checked for being one
    /// dependency chain (0: not since it or a dependency changed), and the answer.
    base::core::uint64 mChainGeneration = 0;
    bool mOrderedChain = false;
    /// The kept plan's block: only nodes that use ordered children have one (made at initialisation).
    std::unique_ptr<engine::ParallelComponentExecutor::KeptBlock> mKeptPlan;
    base::core::uint64 mBuiltPlans = 0;
    base::core::uint64 mKeptPlans = 0;
    /// Audio thread: what this node's collection appended last, into which node's array, at which place, in which
    /// of that array's collections (mCollections) and at which counts of changes (null array: nothing to reuse).
    struct Collected {
        const ComponentNodeWithChildren* mArray = nullptr;
        const engine::ProcessContext* mContext = nullptr;
        int64 mStart = 0;
        int64 mCount = 0;
        base::core::uint64 mCollection = 0;
        base::core::uint64 mChildLists = 0;
        base::core::uint64 mEmptiness = 0;
    };
    Collected mCollected;
    /// Audio thread: counts the collections into the ordered array, and skips one where its storage is replaced.
    base::core::uint64 mCollections = 0;
    base::core::uint64 mReusedCollections = 0;
    int64 mOrderedCapacity = 0;
    base::core::uint64 mDroppedOrdered = 0;
    /// Audio thread: what the ordered children cost in the last parallel runs.
    engine::ParallelComponentExecutor::CostHistory mOrderedCosts;
    /// Model thread: the capacity the ordered array has once every queued operation is applied.
    int64 mPlannedOrderedCapacity = 0;
};

} // namespace vnl::core
