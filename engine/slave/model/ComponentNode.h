#pragma once

// The graph node of a component: voice count, the settings object's node, and the port and voice hooks atom nodes
// fill in.

#include "engine/core/core/ParallelComponentExecutor.h"
#include "engine/slave/model/EngineObjectNode.h"

#include <atomic>

namespace vnl::core {

class Component;

/// The graph node of a Component.
class ComponentNode : public EngineObjectNode, public engine::ExecutableComponent {
public:
    /// A node bound to `component`.
    explicit ComponentNode(Component* component) noexcept;
    /// Deletes the settings node.
    ~ComponentNode() override;

    /// Fatal "Not implemented" while engine assertions are on; null otherwise.
    engine::Outport* getOutport(uint32 index) override;
    /// Fatal "Not implemented" while engine assertions are on; nothing otherwise.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// refreshVoiceCount.
    void initialize() override;
    /// Key 0x10000000: setVoiceCount with the first value; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Keeps the node of the component's settings object (created when missing); a different one replaces (and
    /// deletes) the old one. Model thread, before publication.
    void attachSettingsNode() override;
    /// Gives up the settings node when `child` is it.
    bool forgetChild(EngineObjectNode* child) override;
    /// This node.
    ComponentNode* asComponentNode() noexcept override { return this; }

    /// Computes the voice count from the component and calls setVoiceCount (model thread, before publication).
    virtual void refreshVoiceCount();
    /// Output `port` of voice `voice`; getOutport(port) by default.
    virtual engine::Outport* getVoiceOutport(int32 port, int32 voice);
    /// Fatal "Not implemented" while engine assertions are on; nothing otherwise.
    virtual void connectVoiceInput(int32 port, int32 voice, engine::Outport* source);
    /// False by default.
    virtual bool isPolyphonic();
    /// False by default.
    virtual bool hasProcessorPerVoice();
    /// Whether the root module connects this node's inputs voice by voice: with more than one voice by default.
    virtual bool hasPerVoiceInputs();
    /// Whether this node's outputs differ per voice: with more than one voice by default.
    virtual bool hasPerVoiceOutputs();
    /// 0 by default.
    virtual int32 inportLayoutCount();
    /// 0 by default.
    virtual int32 outportLayoutCount();
    /// 29 (no layout) by default.
    virtual int32 inportLayoutCode(int32 index);
    /// 29 (no layout) by default.
    virtual int32 outportLayoutCode(int32 index);
    /// Stores the voice count.
    virtual void setVoiceCount(int32 count);
    /// Hook; nothing by default.
    virtual void resetOutports();
    /// False.
    virtual bool hasChildren();
    /// Hook; nothing by default.
    virtual void setNodeFlag(int32 index, int32 value);
    /// Resets the running state; nothing by default.
    virtual void clearBuffers();
    /// The per-voice active bytes of a polyphonic root module node (one byte per voice), or null for every other
    /// node; atom nodes ask their parent.
    virtual const base::core::uint8* activeVoices() const;
    /// A child atom node's processors or ports changed; root modules drop what they cached for it and rebuild
    /// their flat graph. Nothing by default.
    virtual void childProcessorsChanged(ComponentNode* child);
    /// The parent.
    EngineObjectNode* getParentNode() const noexcept { return getParent(); }
    /// Bit 1 of the node flags: the node must keep running in silence (keeps its root module awake).
    static constexpr base::core::uint8 kBusyFlag = 2;
    /// Whether the busy flag is set.
    bool isBusy() const noexcept { return (mNodeFlags & kBusyFlag) != 0; }
    /// Sets or clears the busy flag.
    void setBusy(bool busy) noexcept {
        mNodeFlags = busy ? static_cast<base::core::uint8>(mNodeFlags | kBusyFlag)
                          : static_cast<base::core::uint8>(mNodeFlags & ~kBusyFlag);
    }

    /// The voices the node processes.
    int32 voiceCount() const noexcept { return mVoiceCount; }
    /// The oversampling order (atom nodes).
    int32 oversampling() const noexcept { return mOversampling; }
    /// The settings node, or null.
    EngineObjectNode* settingsNode() const noexcept { return mSettingsNode; }
    /// The component (borrowed).
    Component* getComponent() const noexcept;

    /// The published callback (the parallel executor runs it).
    const engine::ProcessCallback& executableCallback() const override { return processCallback(); }
    /// The nodes that must finish before this one runs in parallel mode: none by default.
    int32 dependencyCount() const override;
    /// Dependency `index`; none by default.
    const engine::ExecutableComponent* dependency(int32 index) const override;

    /// Audio thread: the mark of the parallel run that admitted this node to its executor.
    std::atomic<base::core::uint64> mExecutorMark{0};

protected:
    /// The oversampling order of the atom (atom nodes).
    int32 mOversampling = 0;
    /// Bit 1: set and read by subclasses (document root, publishing analysis nodes, root modules).
    base::core::uint8 mNodeFlags = 0;
    /// The voices the node processes.
    int32 mVoiceCount = 1;
    /// The settings object's node (owned).
    EngineObjectNode* mSettingsNode = nullptr;
};

} // namespace vnl::core
