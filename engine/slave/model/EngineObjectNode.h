#pragma once

// The graph node of an engine object.
//
// Aims
// - One base for every node an engine model object owns: the structural operations the node manager applies on
//   the audio thread, the hooks around them, and the way back to the object (node messages).
// - Operations a node class must override before it is used that way (ports, children) are programming errors in
//   the base: a fatal "Not implemented" assertion while engine assertions are on, a harmless answer otherwise.
//
// Notes
// - Calling order: createNode -> initialize -> nodeCreated (-> attachSettingsNode for components) on the model
//   thread, before the node is reachable; afterwards only the audio thread touches its structure, through
//   node-manager operations.
// - When the node manager applies the node's deletion, detach() takes the node out of its parent's child lists
//   (if a removal was not queued before) and calls removedFromGraph: a returned node is never also held by a
//   container, so nothing deletes it twice.

#include "base/core/Types.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/NodeMessage.h"

namespace vnl::core {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

class ComponentNode;
class EngineObject;

/// The base of the graph nodes of engine objects (see the top of this header).
class EngineObjectNode : public engine::EngineObjectNode {
public:
    /// A node bound to `object` (borrowed, never changed).
    explicit EngineObjectNode(EngineObject* object) noexcept;
    ~EngineObjectNode() override;

    /// Fatal "Not implemented" while engine assertions are on; null otherwise.
    engine::Outport* getOutport(uint32 index) override;
    /// Fatal "Not implemented" while engine assertions are on; nothing otherwise.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Nothing: nodes that take arguments override it.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Nothing by default.
    virtual void activateVoice(int32 voice);
    /// Nothing by default.
    virtual void deactivateVoice(int32 voice);
    /// Hook for component nodes; nothing by default.
    virtual void attachSettingsNode();
    /// Prints three blanks per `depth`, then the node's class name and a line feed, on standard output.
    virtual void dump(int32 depth);
    /// Called after the node joined `parent`'s child list; nothing by default.
    virtual void attachedToParent(EngineObjectNode* parent);
    /// Called before the node leaves `parent`'s child list: the track listeners in its subtree leave the track that
    /// encloses `parent` (TrackRunsListener.h). Overrides call it.
    virtual void detachedFromParent(EngineObjectNode* parent);
    /// Called on the audio thread when the node's deletion is applied; nothing by default.
    virtual void removedFromGraph();
    /// Follows the node of another engine object; nothing by default.
    virtual void bindTarget(EngineObject* object);
    /// Fatal "Not implemented" while engine assertions are on; nothing otherwise.
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// Fatal "Not implemented" while engine assertions are on; nothing otherwise.
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// Fatal "Not implemented" while engine assertions are on; nothing otherwise.
    void childrenChanged(int32 list) override;
    /// Forwards to the parent node, when there is one.
    virtual void propagateChangeToParents();
    /// Takes the node out of its parent's lists when still there, then removedFromGraph (audio thread).
    void detach() final;
    /// The parent as an engine-object node, or null.
    EngineObjectNode* getParent() const noexcept;
    /// Takes `child` out of every child list it is in, without deleting it; false when it was in none. Nodes
    /// with children override it.
    virtual bool forgetChild(EngineObjectNode* child);
    /// This node as a component node, or null.
    virtual ComponentNode* asComponentNode() noexcept;

    // Model thread: planning, so that applying queued operations never allocates on the audio thread.

    /// Called before an insertion of `child` into list `list` is queued; nothing by default.
    virtual void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child);
    /// Called before a removal of `child` from list `list` is queued; nothing by default.
    virtual void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child);
    /// True when list `list` owns its nodes, so that a node it gives up has no owner left while its object lives on
    /// (the node manager keeps it then); false by default.
    virtual bool ownsChildrenOf(int32 list) const;
    /// Counts the nodes of the (unpublished) subtree, this one included, and remembers the count in each.
    virtual int64 computeModelWeight();
    /// The subtree's node count as the model thread planned it.
    int64 modelWeight() const noexcept { return mModelWeight; }
    /// Adds `delta` to the planned subtree count; nodes with an ordered-children array plan its storage.
    virtual void addModelWeight(engine::NodeManager& manager, int64 delta);

    /// Posts message `id` with `payload` (owned, may be null) to the node's object through the current engine's
    /// node manager; any thread, lock-free. Without object or manager the message is dropped.
    void postMessageToObject(int32 id, engine::NodeMessagePayload* payload);
    /// The owning engine object (borrowed).
    EngineObject* getObject() const noexcept;

    /// The node manager of the running project engine, which nodes post to; null while there is none.
    static engine::NodeManager* messageManager() noexcept;
    /// Makes `manager` (or null) the one nodes post to; set by the project engine that runs the graph.
    static void setMessageManager(engine::NodeManager* manager) noexcept;

protected:
    /// Model thread only: nodes of the subtree once every queued operation is applied.
    int64 mModelWeight = 1;
};

/// Ends the process with "Not implemented: " and `what` while engine assertions are on; returns otherwise.
void engineNotImplemented(const char* what, const char* file, int32 line);

} // namespace vnl::core
