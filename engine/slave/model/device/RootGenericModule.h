#pragma once

// The engine class of "root_generic_module": the outermost module of a device's atom graph. It mirrors the
// components to execute and the auto-suspend and strategy settings into its RootGenericModuleNode.

#include "schema/vantel_core/RootGenericModuleBase.h"

namespace vnl::core {

/// The engine class of "root_generic_module" (abstract: its subclasses make the node).
class RootGenericModule : public RootGenericModuleBase {
public:
    RootGenericModule() = default;

    /// The voices the module offers its atoms: 1 here.
    virtual int32 voiceCount() const;
    /// voiceCount(): atoms with effectively polyphonic settings take it.
    int32 voiceCountForChildren() const override;

    /// Throws base::core::Exception, changing nothing, for the module itself or one of its ancestors.
    void insertComponentToExecute(Component* item, int32 index) override;
    void removeComponentToExecute(Component* item, int32 index) override;
    void clearComponentsToExecute() override;
    void setSleepLevelThreshold(double value) override;
    void setSleepLevelTimeout(double value) override;
    void setProcessingStrategy(RootGenericModuleProcessingStrategy* value) override;
    /// The node's request for converters and constants: made here and sent back to the node.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;

    /// The root module that `object` (a component of a device graph) runs in: the first RootGenericModule among
    /// the objects containing it, else the contents of an enclosing native device or the root module of an
    /// enclosing plug-in device's contents; null when there is none.
    static RootGenericModule* findOwningRootModule(solvane::core::ModelObject* object);

protected:
    ~RootGenericModule() override = default;
};

} // namespace vnl::core
