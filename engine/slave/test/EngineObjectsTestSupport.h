#pragma once

// A small world for engine objects: a node manager without project engine, a local object manager that brackets
// each change set in a batch, an audio thread that applies the batches and runs the root with the real-time
// allocation trap active, and component classes that hold child components in one owning (and optionally one
// shared) child list.

#include "base/core/BlockPool.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/SmartPtr.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/Component.h"
#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "engine/slave/model/EngineObject.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace vnl::core::test {

using base::core::SmartPtr;

/// Counts destructions of test objects and nodes, and on which thread they happened.
struct Lifetimes {
    std::atomic<int> objectsDeleted{0};
    std::atomic<int> nodesDeleted{0};
    std::thread::id lastNodeDeletionThread;
};

/// The node of a TestGroup: one owning list (0) and one shared list (1) of component nodes.
class TestGroupNode : public ComponentNodeWithChildren {
public:
    TestGroupNode(Component* component, Lifetimes* lifetimes, bool ordered, bool flattened)
        : ComponentNodeWithChildren(component), mLifetimes(lifetimes), mOrdered(ordered), mFlattened(flattened) {}
    ~TestGroupNode() override {
        if (mLifetimes != nullptr) {
            ++mLifetimes->nodesDeleted;
            mLifetimes->lastNodeDeletionThread = std::this_thread::get_id();
        }
    }
    /// Builds the subtree from the group's children with direct insertions: nothing on the audio thread sees it yet.
    void initialize() override;
    bool usesOrderedChildren() override { return mOrdered; }
    bool isFlattenedIntoParent() override { return mFlattened; }
    bool collectsFromChildListsAlone() override { return mCollectsFromChildListsAlone; }
    /// Before the first block: false makes the node collect every block, as one that reads other state does.
    bool mCollectsFromChildListsAlone = true;
    /// Between blocks: whether the parent collects this group's children (as a group's activity decides).
    void setFlattened(bool flattened) {
        mFlattened = flattened;
        flatteningChanged();
    }
    NodeChildContainerBase* getChildList(int32 index) override {
        return index == 0 ? static_cast<NodeChildContainerBase*>(&mOwned)
                          : index == 1 ? static_cast<NodeChildContainerBase*>(&mShared) : nullptr;
    }
    bool adoptsChildren(int32 list, EngineObjectNode*, int64) override { return list == 0; }
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override {
        getChildList(list)->insert(child, index);
    }
    void eraseChild(int32 list, EngineObjectNode* child, int64) override { getChildList(list)->eraseNode(child); }
    /// A list the model cleared empties at once.
    void rebuildChildList(int32 list) override { getChildList(list)->clear(); }

    NodeChildContainer<ComponentNode> mOwned;
    SharedNodeChildContainer<ComponentNode> mShared;

private:
    Lifetimes* mLifetimes;
    bool mOrdered;
    bool mFlattened;
};

/// A test component: counts its deletion and has a model parent set by its test group.
class TestComponent : public Component {
public:
    explicit TestComponent(Lifetimes* lifetimes) : mLifetimes(lifetimes) {}
    ~TestComponent() override {
        if (mLifetimes != nullptr) {
            ++mLifetimes->objectsDeleted;
        }
    }
    solvane::core::ModelObject* getParent() const override { return mModelParent; }
    /// Messages received, in order.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload*) override { mMessages.push_back(id); }

    solvane::core::ModelObject* mModelParent = nullptr;
    std::vector<int32> mMessages;

protected:
    Lifetimes* mLifetimes;
};

/// A component holding child components, publishing them as an engine class's relationship overrides do.
class TestGroup : public TestComponent {
public:
    TestGroup(Lifetimes* lifetimes, bool ordered = false, bool flattened = true)
        : TestComponent(lifetimes), mOrdered(ordered), mFlattened(flattened) {}
    EngineObjectNode* createNode() override { return new TestGroupNode(this, mLifetimes, mOrdered, mFlattened); }

    /// Inserts `child` at `index` (and its node, when this group has one).
    void insert(const SmartPtr<TestComponent>& child, int32 index) {
        mChildren.insert(mChildren.begin() + index, child);
        child->mModelParent = this;
        EngineObject::publishChild(getNode(), 0, child.get(), index);
    }
    /// Removes the child at `index`: its node leaves first, then the model lets it go.
    void remove(int32 index) {
        EngineObject::unpublishChild(getNode(), 0, mChildren[static_cast<size_t>(index)].get(), index);
        mChildren.erase(mChildren.begin() + index);
    }
    /// Removes every child at once: the node empties its list in one change, then the model lets them go.
    void clear() {
        EngineObject::unpublishAllChildren(getNode(), 0, static_cast<int32>(mChildren.size()),
                                           [this](int32 i) { return mChildren[static_cast<size_t>(i)].get(); });
        mChildren.clear();
    }
    /// Lists `child`'s node (already owned elsewhere) in the shared list.
    void share(Component* child) {
        if (engine::NodeManager* manager = engine::currentNodeManager(); manager != nullptr && getNode() != nullptr) {
            getNode()->prepareChildInsert(*manager, 1, child->getNode());
            manager->addChild(getNode(), 1, child->getNode(), 0);
        }
    }
    std::vector<SmartPtr<TestComponent>> mChildren;

private:
    bool mOrdered;
    bool mFlattened;
};

inline void TestGroupNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* group = static_cast<TestGroup*>(getObject());
    for (size_t i = 0; i < group->mChildren.size(); ++i) {
        if (EngineObjectNode* child = group->mChildren[i]->getOrCreateNode()) {
            addChild(0, child, static_cast<int64>(i));
        }
    }
}

/// The audio thread and the change sets of one test graph.
class TestWorld {
public:
    TestWorld() : mManager((initializePools(), nullptr), nullptr) {
        EngineObjectNode::setMessageManager(&mManager);
        mContext.setFrames(128);
        mContext.setSampleRate(48000.0);
    }
    ~TestWorld() {
        // Released with no batch open: the object goes at once and leaves its node to the world, its owner.
        mRoot = nullptr;
        mManager.processReturns();
        delete mRootNode;
        EngineObjectNode::setMessageManager(nullptr);
    }

    /// Makes the process-wide block pools once, before the first audio thread posts or queues anything.
    static void initializePools() {
        static const bool once = [] {
            base::core::BlockPool::initializeAll();
            engine::ApplyComponentTaskPool::instance();
            return true;
        }();
        (void)once;
    }

    /// Runs `change` as one change set of the local object manager: a batch opened, the manager current.
    void change(const std::function<void()>& change) {
        engine::NodeManager* previous = engine::exchangeCurrentNodeManager(&mManager);
        mManager.beginBatch();
        change();
        mManager.commitBatch();
        engine::exchangeCurrentNodeManager(previous);
    }

    /// Makes `root` the graph root: its node is created on the model thread and owned by the world.
    void setRoot(Component* root) {
        mRoot = root;
        mRootNode = root->getOrCreateNode();
        mRootNode->updateProcessCallback(); // as the engine does for its root
    }

    /// Runs `blocks` internal blocks on a real-time thread: committed batches first, then the root's callback;
    /// `during` (may be empty) runs on that thread after each block.
    void runBlocks(int blocks, const std::function<void()>& during = {}) {
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            for (int i = 0; i < blocks; ++i) {
                mManager.applyBatches();
                if (mRootNode != nullptr) {
                    mRootNode->processCallback().invoke(mContext);
                }
                if (during) {
                    during();
                }
            }
        });
        audio.join();
    }

    /// The model thread's tick: messages delivered, returned nodes and their objects deleted.
    void tick() { mManager.processReturns(); }

    /// True when the node manager keeps `node`, as it does a node its owning list gave up while its object lives
    /// on: it deletes the node at its end unless the node is listed again or goes with its object first.
    bool keepsRemovedNode(const engine::EngineObjectNode* node) const {
        const std::vector<engine::EngineObjectNode*>& kept = mManager.removedNodes();
        return node != nullptr && std::count(kept.begin(), kept.end(), node) == 1;
    }
    /// Whether the manager keeps `node` as one that no list builds in.
    bool keepsUnlistedNode(const engine::EngineObjectNode* node) const {
        const std::vector<engine::EngineObjectNode*>& kept = mManager.unlistedNodes();
        return node != nullptr && std::count(kept.begin(), kept.end(), node) == 1;
    }

    engine::NodeManager mManager;
    engine::ProcessContext mContext;
    SmartPtr<Component> mRoot;
    EngineObjectNode* mRootNode = nullptr;
};

/// The engine objects a node manager destroys for good (after their nodes came back).
class DeletionRecorder final : public engine::DeleteEngineObjectListener {
public:
    void engineObjectDeleted(engine::NodeOwner* object) override { mDeleted.push_back(object); }
    void nodeManagerDeleted(engine::NodeManager*) override {}
    bool heard(const engine::NodeOwner* object) const {
        return std::find(mDeleted.begin(), mDeleted.end(), object) != mDeleted.end();
    }
    std::vector<const engine::NodeOwner*> mDeleted;
};

} // namespace vnl::core::test

namespace vnl::core::test {

/// A leaf node: computes a deterministic signal from its index and its dependencies' outputs, records the order of
/// its runs and can post a message per run.
class TestLeafNode : public ComponentNode {
public:
    static constexpr int kFrames = 128;

    TestLeafNode(Component* component, Lifetimes* lifetimes, int index)
        : ComponentNode(component), mLifetimes(lifetimes), mIndex(index) {}
    ~TestLeafNode() override {
        if (mLifetimes != nullptr) {
            ++mLifetimes->nodesDeleted;
            mLifetimes->lastNodeDeletionThread = std::this_thread::get_id();
        }
    }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&TestLeafNode::process>(this);
    }
    int32 dependencyCount() const override { return static_cast<int32>(mDependencies.size()); }
    const engine::ExecutableComponent* dependency(int32 index) const override {
        return mDependencies[static_cast<size_t>(index)];
    }
    void process(engine::ProcessContext& context) {
        for (int i = 0; i < context.mFrames && i < kFrames; ++i) {
            float value = static_cast<float>(mIndex) * 0.5F + static_cast<float>(i) * 0.001F;
            for (const engine::ExecutableComponent* dependency : mDependencies) {
                value = value * 0.75F + static_cast<const TestLeafNode*>(dependency)->mOutput[i] * 1.25F;
            }
            mOutput[i] = value;
        }
        mRunStamp = sRunClock.fetch_add(1) + 1;
        ++mRuns;
        if (mPostsMessages) {
            postMessageToObject(mRuns, nullptr);
        }
    }

    /// Orders runs across nodes and threads.
    static inline std::atomic<long> sRunClock{0};

    std::vector<const engine::ExecutableComponent*> mDependencies;
    float mOutput[kFrames] = {};
    std::atomic<int> mRuns{0};
    long mRunStamp = 0;
    bool mPostsMessages = false;

private:
    Lifetimes* mLifetimes;
    int mIndex;
};

/// A component whose node is a TestLeafNode.
class TestLeaf : public TestComponent {
public:
    TestLeaf(Lifetimes* lifetimes, int index) : TestComponent(lifetimes), mIndex(index) {}
    EngineObjectNode* createNode() override { return new TestLeafNode(this, mLifetimes, mIndex); }
    TestLeafNode* leafNode() { return static_cast<TestLeafNode*>(getNode()); }

private:
    int mIndex;
};

} // namespace vnl::core::test
