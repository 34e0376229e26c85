#include "engine/slave/model/ComponentNodeWithChildren.h"

#include "engine/core/core/Engine.h"

#include <algorithm>
#include <atomic>

namespace vnl::core {

namespace {

std::atomic<bool> gMultiCore{true};
std::atomic<base::core::ThreadPool*> gExecutorPool{nullptr};
/// Marks of parallel runs; unique per run across every node and thread.
std::atomic<base::core::uint64> gExecutorRun{0};
/// Counts changes of any child list (or dependencies) anywhere, and every plan built, which takes its children's
/// executor state: a kept plan holds only while the count is the one its build left.
std::atomic<base::core::uint64> gChildListGeneration{1};
/// Counts changes of what a collection reads besides callbacks: child lists and nested nodes' flattening, but not
/// plan builds, which change nothing collected.
std::atomic<base::core::uint64> gCollectedGeneration{1};

void childListsChanged() noexcept {
    gCollectedGeneration.fetch_add(1, std::memory_order_acq_rel);
    gChildListGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void planBuilt() noexcept {
    gChildListGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void freeOrderedStorage(void* storage) noexcept {
    delete[] static_cast<ComponentNodeWithChildren::OrderedChild*>(storage);
}

void freeChildStorage(void* storage) noexcept {
    NodeChildContainerBase::freeStorage(static_cast<EngineObjectNode**>(storage));
}

/// The list number the ordered array's storage travels under.
constexpr int32 kOrderedList = -1;

} // namespace

base::core::ThreadPool* ComponentNodeWithChildren::executorPool() noexcept {
    if (base::core::ThreadPool* pool = gExecutorPool.load(std::memory_order_acquire)) {
        return pool;
    }
    engine::Engine* engine = engine::currentEngine();
    return engine == nullptr ? nullptr : engine->audioPool();
}

ComponentNodeWithChildren::ComponentNodeWithChildren(Component* component) noexcept : ComponentNode(component) {}

ComponentNodeWithChildren::~ComponentNodeWithChildren() {
    freeOrderedStorage(mOrdered);
}

void ComponentNodeWithChildren::setMultiCore(bool enabled) noexcept {
    gMultiCore.store(enabled, std::memory_order_relaxed);
}

bool ComponentNodeWithChildren::isMultiCore() noexcept {
    return gMultiCore.load(std::memory_order_relaxed);
}

void ComponentNodeWithChildren::setExecutorPool(base::core::ThreadPool* pool) noexcept {
    gExecutorPool.store(pool, std::memory_order_release);
}

void ComponentNodeWithChildren::dependenciesChanged() noexcept {
    childListsChanged();
}

void ComponentNodeWithChildren::flatteningChanged() noexcept {
    childListsChanged();
}

void ComponentNodeWithChildren::initialize() {
    ComponentNode::initialize();
    if (usesOrderedChildren() && mOrderedCapacity < kOrderedReserve) {
        auto* storage = new OrderedChild[kOrderedReserve];
        std::copy(mOrdered, mOrdered + mOrderedSize, storage);
        freeOrderedStorage(mOrdered);
        mOrdered = storage;
        mOrderedCapacity = kOrderedReserve;
    }
    if (usesOrderedChildren() && mKeptPlan == nullptr) {
        mKeptPlan = std::make_unique<engine::ParallelComponentExecutor::KeptBlock>();
    }
    mPlannedOrderedCapacity = mOrderedCapacity;
}

void ComponentNodeWithChildren::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != ChildStorageArguments::kKey) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    auto* record = static_cast<ChildStorageArguments*>(arguments);
    if (record == nullptr) {
        return;
    }
    if (record->list() == kOrderedList) {
        adoptOrderedStorage(*record);
        return;
    }
    if (NodeChildContainerBase* list = getChildList(record->list())) {
        int64 capacity = record->storageCapacity();
        EngineObjectNode** old = list->adoptStorage(static_cast<EngineObjectNode**>(record->storage()), capacity);
        record->exchange(old, capacity);
    }
}

void ComponentNodeWithChildren::adoptOrderedStorage(ChildStorageArguments& record) noexcept {
    auto* storage = static_cast<OrderedChild*>(record.storage());
    const int64 capacity = record.storageCapacity();
    if (storage == nullptr || capacity <= mOrderedCapacity) {
        return; // the record keeps it and frees it
    }
    // The array is refilled every block; nothing needs to move.
    record.exchange(mOrdered, mOrderedCapacity);
    mOrdered = storage;
    mOrderedCapacity = capacity;
    mOrderedSize = 0;
    mPlanGeneration = 0;
    mInOrderGeneration = 0;
    mCollections += 2;
}

engine::ProcessCallback ComponentNodeWithChildren::getProcessCallback() {
    return engine::ProcessCallback::bind<&ComponentNodeWithChildren::processChildren>(this);
}

void ComponentNodeWithChildren::dump(int32 depth) {
    ComponentNode::dump(depth);
    for (int32 i = 0; NodeChildContainerBase* list = getChildList(i); ++i) {
        for (EngineObjectNode* child : *list) {
            if (child != nullptr) {
                child->dump(depth + 1);
            }
        }
    }
}

void ComponentNodeWithChildren::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* node = static_cast<EngineObjectNode*>(child);
    const bool adopts = adoptsChildren(list, node, index);
    if (adopts) {
        node->setParent(this);
    }
    childListsChanged();
    insertChild(list, node, index);
    if (adopts) {
        node->attachedToParent(this);
    }
}

void ComponentNodeWithChildren::removeChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* node = static_cast<EngineObjectNode*>(child);
    if (adoptsChildren(list, node, index)) {
        node->detachedFromParent(this);
        node->setParent(nullptr);
    }
    childListsChanged();
    eraseChild(list, node, index);
}

void ComponentNodeWithChildren::childrenChanged(int32 list) {
    if (NodeChildContainerBase* children = getChildList(list)) {
        for (EngineObjectNode* child : *children) {
            if (child != nullptr) {
                child->detachedFromParent(this);
                child->setParent(nullptr);
            }
        }
    }
    childListsChanged();
    rebuildChildList(list);
}

bool ComponentNodeWithChildren::hasChildren() {
    return true;
}

bool ComponentNodeWithChildren::forgetChild(EngineObjectNode* child) {
    childListsChanged();
    bool found = ComponentNode::forgetChild(child);
    for (int32 i = 0; NodeChildContainerBase* list = getChildList(i); ++i) {
        while (list->eraseNode(child)) {
            found = true;
        }
    }
    if (found && child->parent() == this) {
        child->detachedFromParent(this);
        child->setParent(nullptr);
    }
    return found;
}

void ComponentNodeWithChildren::collectOrderedChildren(engine::ProcessContext& context,
                                                       ComponentNodeWithChildren& array) {
    // Read before the lists: a change made meanwhile counts for the next block.
    const base::core::uint64 childLists = gCollectedGeneration.load(std::memory_order_acquire);
    const base::core::uint64 emptiness = engine::Processable::emptinessChanges();
    const int64 start = array.mOrderedSize;
    bool reusable = collectsFromChildListsAlone();
    if (reusable && mCollected.mArray == &array && mCollected.mCollection + 1 == array.mCollections &&
        mCollected.mStart == start && mCollected.mContext == &context && mCollected.mChildLists == childLists &&
        mCollected.mEmptiness == emptiness) {
        // The array's last collection left these entries in place, and nothing they came from changed since.
        array.mOrderedSize = start + mCollected.mCount;
        mCollected.mCollection = array.mCollections;
        ++mReusedCollections;
        return;
    }
    const base::core::uint64 dropped = array.mDroppedOrdered;
    for (int32 i = 0; NodeChildContainerBase* list = getChildList(i); ++i) {
        for (EngineObjectNode* child : *list) {
            if (child == nullptr || child->processCallback().isEmpty()) {
                continue;
            }
            ComponentNode* component = child->asComponentNode();
            if (component == nullptr) {
                continue; // only component nodes run as ordered children
            }
            if (component->hasChildren()) {
                auto* nested = static_cast<ComponentNodeWithChildren*>(component);
                if (nested->usesOrderedChildren()) {
                    if (nested->isFlattenedIntoParent()) {
                        reusable = reusable && nested->collectsFromChildListsAlone();
                        nested->collectOrderedChildren(context, array);
                    }
                    continue;
                }
            }
            array.appendOrdered(component, context);
        }
    }
    if (reusable && array.mDroppedOrdered == dropped) {
        mCollected = Collected{&array,      &context,         start, array.mOrderedSize - start, array.mCollections,
                               childLists, emptiness};
    } else {
        mCollected.mArray = nullptr;
    }
}

bool ComponentNodeWithChildren::collectsFromChildListsAlone() {
    return false;
}

bool ComponentNodeWithChildren::isFlattenedIntoParent() {
    return true;
}

bool ComponentNodeWithChildren::usesOrderedChildren() {
    return false;
}

NodeChildContainerBase* ComponentNodeWithChildren::getChildList(int32) {
    return nullptr;
}

bool ComponentNodeWithChildren::ownsChildrenOf(int32 list) const {
    // getChildList only finds the list; it changes nothing.
    NodeChildContainerBase* children = const_cast<ComponentNodeWithChildren*>(this)->getChildList(list);
    return dynamic_cast<OwnedNodeChildContainerBase*>(children) != nullptr;
}

bool ComponentNodeWithChildren::adoptsChildren(int32, EngineObjectNode*, int64) {
    return true;
}

void ComponentNodeWithChildren::appendOrdered(ComponentNode* child, engine::ProcessContext& context) noexcept {
    if (mOrderedSize >= mOrderedCapacity) {
        ++mDroppedOrdered;
        return;
    }
    OrderedChild& entry = mOrdered[mOrderedSize++];
    // The entry overwritten is the last block's at the same place.
    mOrderedUnchanged = mOrderedUnchanged && entry.mChild == child && entry.mContext == &context;
    entry = OrderedChild{child, &context};
}

void ComponentNodeWithChildren::processChildren(engine::ProcessContext& context) {
    if (usesOrderedChildren()) {
        // Read before collecting: a change made meanwhile counts for the next block.
        const base::core::uint64 generation = gChildListGeneration.load(std::memory_order_acquire);
        const int64 lastSize = mOrderedSize;
        mOrderedSize = 0;
        ++mCollections;
        collectOrderedChildren(context, *this);
        mOrderedUnchanged = mOrderedUnchanged && mOrderedSize == lastSize;
        if (generation != mPlanGeneration || !mOrderedUnchanged) {
            mPlanGeneration = 0;
        }
        if (generation != mInOrderGeneration || !mOrderedUnchanged) {
            mInOrderGeneration = 0;
        }
        if (generation != mChainGeneration || !mOrderedUnchanged) {
            mChainGeneration = 0;
        }
        // Whatever runs this block, the next one compares its collection with this one's.
        mOrderedUnchanged = true;
        if (!isMultiCore()) {
            runOrdered();
            return;
        }
        if (mOrderedSize == 0) {
            return;
        }
        constexpr auto run = [](void* node) { static_cast<ComponentNodeWithChildren*>(node)->runOrdered(); };
        // Children that each wait for the one before them run one at a time on any number of threads: such a block
        // is never shared, so it runs in order without the decision and the two clock reads that time it (some
        // 50 ns each here, a sixth of a block of one track). Checked again only after a change, as the order below.
        if (mChainGeneration == 0) {
            mOrderedChain = orderedIsOneChain();
            mChainGeneration = generation;
        }
        if (mOrderedChain) {
            engine::ParallelComponentExecutor::runAlone(run, this);
            return;
        }
        // A block the executor would run on this thread alone needs none of its queues: where the array already
        // runs every child after those it waits for, it runs in array order. That holds while the array and every
        // child's dependencies do, so it is checked again only after a change.
        const int32 helpers =
            engine::ParallelComponentExecutor::blockHelpers(mOrderedCosts, executorPool(), *mOrdered[0].mContext);
        if (helpers == 0 && (mInOrderGeneration != 0 || orderedRunsInOrder())) {
            mInOrderGeneration = generation;
            engine::ParallelComponentExecutor::runAlone(mOrderedCosts, run, this);
            return;
        }
        runParallel(generation);
        return;
    }
    for (int32 i = 0; NodeChildContainerBase* list = getChildList(i); ++i) {
        for (EngineObjectNode* child : *list) {
            if (child != nullptr) {
                child->processCallback().invoke(context);
            }
        }
    }
}

void ComponentNodeWithChildren::runOrdered() {
    // The children's nodes lie apart and are cold after the thread slept: the callback a few entries on is fetched
    // while this child runs, where each child's would wait for its own line.
    constexpr int64 kCallbackAhead = 4;
    for (int64 i = 0; i < mOrderedSize; ++i) {
        const OrderedChild* ordered = mOrdered;
        if (i + kCallbackAhead < mOrderedSize) {
            __builtin_prefetch(&ordered[i + kCallbackAhead].mChild->processCallback());
        }
        ordered[i].mChild->processCallback().invoke(*ordered[i].mContext);
    }
}

bool ComponentNodeWithChildren::orderedRunsInOrder() noexcept {
    const base::core::uint64 run = gExecutorRun.fetch_add(1, std::memory_order_relaxed) + 1;
    for (int64 i = 0; i < mOrderedSize; ++i) {
        ComponentNode* child = mOrdered[i].mChild;
        const int32 count = child->dependencyCount();
        for (int32 d = 0; d < count; ++d) {
            const auto* dependency = static_cast<const ComponentNode*>(child->dependency(d));
            if (dependency == nullptr || dependency->mExecutorMark.load(std::memory_order_relaxed) != run) {
                return false;
            }
        }
        child->mExecutorMark.store(run, std::memory_order_relaxed);
    }
    return true;
}

bool ComponentNodeWithChildren::orderedIsOneChain() const noexcept {
    for (int64 i = 0; i < mOrderedSize; ++i) {
        const ComponentNode* child = mOrdered[i].mChild;
        const int32 count = child->dependencyCount();
        if (i == 0 ? count != 0 : count != 1 || child->dependency(0) != mOrdered[i - 1].mChild) {
            return false;
        }
    }
    return true;
}

void ComponentNodeWithChildren::runParallel(base::core::uint64 generation) {
    // The executor lives for one block; the costs it measured decide how widely the next blocks are shared.
    engine::ParallelComponentExecutor executor(executorPool());
    executor.setCostHistory(mOrderedCosts);
    if (mPlanGeneration != 0 && executor.repeat(*mKeptPlan)) {
        ++mKeptPlans;
    } else {
        runNewPlan(executor);
        // The build took over its children's executor state: any other kept plan with one of them is void. This
        // one holds only if nothing else changed since the block began.
        base::core::uint64 expected = generation;
        if (mKeptPlan != nullptr && !mKeptPlan->isEmpty() &&
            gChildListGeneration.compare_exchange_strong(expected, generation + 1, std::memory_order_acq_rel)) {
            mPlanGeneration = generation + 1;
        } else {
            planBuilt();
            mPlanGeneration = 0;
        }
    }
    mOrderedCosts = executor.costHistory();
}

void ComponentNodeWithChildren::runNewPlan(engine::ParallelComponentExecutor& executor) {
    ++mBuiltPlans;
    const base::core::uint64 run = gExecutorRun.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64 admitted = mOrderedSize;
    for (int64 i = 0; i < admitted; ++i) {
        mOrdered[i].mChild->mExecutorMark.store(run, std::memory_order_relaxed);
    }
    // A child waiting for a node outside the run would never become ready: run it serially instead, and with it
    // whatever waits for it, until no admitted child waits for one that is not.
    bool everyChildAdmitted = true;
    for (bool changed = true; changed;) {
        changed = false;
        for (int64 i = 0; i < admitted; ++i) {
            ComponentNode* child = mOrdered[i].mChild;
            if (child->mExecutorMark.load(std::memory_order_relaxed) != run) {
                continue;
            }
            const int32 count = child->dependencyCount();
            for (int32 d = 0; d < count; ++d) {
                const auto* dependency = static_cast<const ComponentNode*>(child->dependency(d));
                if (dependency == nullptr || dependency->mExecutorMark.load(std::memory_order_relaxed) != run) {
                    child->mExecutorMark.store(0, std::memory_order_relaxed);
                    changed = true;
                    everyChildAdmitted = false;
                    break;
                }
            }
        }
    }
    // A child's executor state was last read by the thread that ran it: asking for it a few children ahead took
    // the adds of 256 tracks from 12-17 us to about 9.
    constexpr int64 kPrefetchAhead = 8;
    for (int64 i = 0; i < admitted; ++i) {
        if (i + kPrefetchAhead < admitted) {
            engine::ParallelComponentExecutor::prefetchForAdd(mOrdered[i + kPrefetchAhead].mChild);
        }
        if (mOrdered[i].mChild->mExecutorMark.load(std::memory_order_relaxed) == run) {
            executor.add(mOrdered[i].mChild, *mOrdered[i].mContext);
        }
    }
    if (everyChildAdmitted && mKeptPlan != nullptr) {
        executor.execute(*mKeptPlan);
        return;
    }
    if (mKeptPlan != nullptr) {
        mKeptPlan->clear();
    }
    executor.execute();
    for (int64 i = 0; i < mOrderedSize; ++i) {
        if (mOrdered[i].mChild->mExecutorMark.load(std::memory_order_relaxed) != run) {
            mOrdered[i].mChild->processCallback().invoke(*mOrdered[i].mContext);
        }
    }
}

void ComponentNodeWithChildren::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode*) {
    NodeChildContainerBase* children = getChildList(list);
    if (children == nullptr) {
        return;
    }
    int64 capacity = 0;
    if (EngineObjectNode** storage = children->planInsert(capacity)) {
        manager.setArguments(this, ChildStorageArguments::kKey,
                             new ChildStorageArguments(list, storage, capacity, &freeChildStorage));
    }
}

void ComponentNodeWithChildren::prepareChildErase(engine::NodeManager&, int32 list, EngineObjectNode*) {
    if (NodeChildContainerBase* children = getChildList(list)) {
        children->planErase();
    }
}

int64 ComponentNodeWithChildren::computeModelWeight() {
    int64 weight = 1;
    for (int32 i = 0; NodeChildContainerBase* list = getChildList(i); ++i) {
        for (EngineObjectNode* child : *list) {
            if (child != nullptr) {
                weight += child->computeModelWeight();
            }
        }
    }
    return reserveOrderedFor(weight);
}

int64 ComponentNodeWithChildren::reserveOrderedFor(int64 weight) {
    mModelWeight = weight;
    // Still unpublished: an ordered array too small for the subtree grows here, on the model thread.
    if (usesOrderedChildren() && weight > mOrderedCapacity) {
        auto* storage = new OrderedChild[static_cast<std::size_t>(weight)];
        freeOrderedStorage(mOrdered);
        mOrdered = storage;
        mOrderedCapacity = weight;
        mOrderedSize = 0;
        mPlanGeneration = 0;
        mInOrderGeneration = 0;
        mChainGeneration = 0;
        mCollections += 2;
    }
    mPlannedOrderedCapacity = std::max(mPlannedOrderedCapacity, mOrderedCapacity);
    return weight;
}

void ComponentNodeWithChildren::addModelWeight(engine::NodeManager& manager, int64 delta) {
    mModelWeight += delta;
    if (!usesOrderedChildren() || mModelWeight <= mPlannedOrderedCapacity) {
        return;
    }
    const int64 capacity = std::max(mModelWeight, mPlannedOrderedCapacity * 2);
    auto* storage = new OrderedChild[static_cast<std::size_t>(capacity)];
    mPlannedOrderedCapacity = capacity;
    manager.setArguments(this, ChildStorageArguments::kKey,
                         new ChildStorageArguments(kOrderedList, storage, capacity, &freeOrderedStorage));
}

} // namespace vnl::core
