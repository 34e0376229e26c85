#pragma once

// The node of a generic module: it owns the nodes of the module's child components (list 0), proxy in ports
// (list 1) and proxy out ports (list 2). It runs nothing itself: the root module above runs the atoms it lists.
//
// Notes
// - Voice queries and processor changes of child atoms are passed up to the root module.
// - A node leaving one of these lists is also dropped from the root module's execution entries at once, so the
//   root never keeps a pointer to a node that is gone.

#include "engine/slave/model/ComponentNodeWithChildren.h"

namespace vnl::core {

class RootGenericModuleNode;

/// The node of "generic_module" and its subclasses.
class GenericModuleNode : public ComponentNodeWithChildren {
public:
    /// The owned lists.
    static constexpr int32 kChildComponents = 0;
    static constexpr int32 kProxyInPorts = 1;
    static constexpr int32 kProxyOutPorts = 2;

    /// A node bound to `module`.
    explicit GenericModuleNode(Component* module) noexcept;

    /// The base part, then the nodes of the three lists from the model.
    void initialize() override;
    /// None: the root module runs the atoms.
    engine::ProcessCallback getProcessCallback() override;
    /// Outports belong to proxy out ports; none here.
    engine::Outport* getOutport(uint32 index) override;
    /// Ignored: the inner atoms are wired by the root module.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Lists 0 to 2.
    NodeChildContainerBase* getChildList(int32 index) override;
    /// Adopts the children of its own lists.
    bool adoptsChildren(int32 list, EngineObjectNode* child, int64 index) override;
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    /// Nothing: a cleared list's nodes leave one by one through their removals.
    void rebuildChildList(int32 list) override;
    /// The base, then the root module forgets `child` as well.
    bool forgetChild(EngineObjectNode* child) override;
    /// The settings nodes of this node and of every child.
    void attachSettingsNode() override;
    /// The enclosing root module's voice states.
    const base::core::uint8* activeVoices() const override;
    /// Passed to the enclosing root module.
    void childProcessorsChanged(ComponentNode* child) override;

    /// The first root module node at or above `node`, or null.
    static RootGenericModuleNode* findRootModule(const EngineObjectNode* node);

protected:
    /// Tells the enclosing root module that `child` left the graph.
    void dropFromRootModule(EngineObjectNode* child);

    NodeChildContainer<ComponentNode> mChildComponents;
    NodeChildContainer<ComponentNode> mProxyInPorts;
    NodeChildContainer<ComponentNode> mProxyOutPorts;
};

} // namespace vnl::core
