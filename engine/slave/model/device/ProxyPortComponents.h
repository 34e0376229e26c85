#pragma once

// Proxy port components: how a generic module's inner atoms meet the module's inputs and outputs. Each node is a
// proxy outport that the root module points at the right place; the model port fixes the signal type.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "schema/vantel_core/ProxyInPortComponentBase.h"
#include "schema/vantel_core/ProxyOutPortComponentBase.h"

namespace vnl::core {

/// The base of proxy port nodes: the port's type code, asked when the node is made.
class ProxyPortComponentNode : public ComponentNode {
public:
    /// A node of `component` for ports of `signalType`; `isInPort` picks which side the type belongs to.
    ProxyPortComponentNode(Component* component, int32 signalType, bool isInPort) noexcept;

    /// Input 0 makes the proxy follow the outport (silence or no notes for null); other indexes are ignored.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// The proxy for 0; none otherwise.
    engine::Outport* getOutport(uint32 index) override;
    /// Out ports: one input of the signal type; in ports: none.
    int32 inportLayoutCount() override;
    int32 inportLayoutCode(int32 index) override;
    /// In ports: one output of the signal type; out ports: none.
    int32 outportLayoutCount() override;
    int32 outportLayoutCode(int32 index) override;
    /// No work: a proxy is only a link.
    engine::ProcessCallback getProcessCallback() override;
    /// Points the proxy back at silence or at no notes.
    void dropProxyLinks();

    /// The port's type code.
    int32 signalType() const noexcept { return mSignalType; }
    /// Whether this is an in port node.
    bool isInPort() const noexcept { return mIsInPort; }

private:
    bool isAudio() const noexcept;

    int32 mSignalType;
    bool mIsInPort;
    engine::ProxyAudioOutport mAudioProxy;
    engine::ProxyEventOutport mNoteProxy;
};

/// The engine class of "proxy_in_port_component": audio (0, 1) or note (12, 14) nodes; none for other types.
class ProxyInPortComponent : public ProxyInPortComponentBase {
public:
    EngineObjectNode* createNode() override;
};

/// The engine class of "proxy_out_port_component": audio (0, 1) or note (12) nodes; none for other types.
class ProxyOutPortComponent : public ProxyOutPortComponentBase {
public:
    EngineObjectNode* createNode() override;
};

/// The type code of `component`'s port, or -1 without one.
int32 proxyPortSignalType(const ProxyPortComponentBase& component);

} // namespace vnl::core
