#pragma once

// Graph objects and how their process callbacks propagate.
//
// Aims
// - Every object that takes part in audio processing is a Processable. It is not run through a virtual process
//   operation: it publishes a ProcessCallback, which its parent (or, for the root, the engine) invokes once per
//   internal block. A parent runs its children through their cached callbacks: one indirect call per child, no
//   virtual lookup, no allocation on the audio path.
// - A parent always holds its children's current callbacks without polling: whenever what a node would publish
//   changes (children, ports, inputs, bypass), the node calls refresh(), and a changed callback climbs through
//   childChanged() until a node's callback stays the same or the root is reached.
//
// Notes
// - Calling order: create, initialize(), (a dynamic-ports processor gets setPortLayouts()), setParent(), inputs
//   connected and arguments delivered; from then on every structural change calls refresh() on the node that
//   changed. setParent() recomputes the callback but does not notify the new parent.
// - refresh(), setParent(), connectInput() and setArguments() run on the thread that applies graph changes (the
//   audio thread while the engine runs, through the node manager's batches). Nothing here locks.
// - Graph objects lie on 64-byte boundaries, are neither copied nor moved, and are owned by whoever created them;
//   the parent pointer is borrowed.

#include "base/core/Object.h"
#include "base/core/Types.h"
#include "engine/core/core/AlignedClass.h"
#include "engine/core/core/ProcessCallback.h"

namespace engine {

using base::core::int32;
using base::core::uint32;
using base::core::uint64;

class Arguments;
class Outport;

/// The base of every graph object: publishes a process callback to its parent.
class Processable : public AlignedClass<64>, public base::core::NonCopyable, public base::core::NonMovable {
public:
    /// Frees the object through the 64-byte aligned allocator.
    virtual ~Processable();

    /// Outport `index`, or null when there is none.
    virtual Outport* getOutport(uint32 index) = 0;
    /// Connects input `index` to `outport`; true when the input changed in a way the node acted on.
    virtual bool connectInput(uint32 index, Outport* outport) = 0;
    /// Called once right after the object is created.
    virtual void initialize();
    /// Receives a configuration record with its key; the record stays owned by the caller.
    virtual void setArguments(int32 key, Arguments* arguments) = 0;
    /// Stores the parent and recomputes the callback (without notifying the parent).
    virtual void setParent(Processable* parent);
    /// Told the newly published callback; nothing by default.
    virtual void processCallbackChanged(const ProcessCallback& callback);
    /// Marks the node active.
    virtual void activate();
    /// Marks the node inactive.
    virtual void deactivate();
    /// A child's published callback changed; by default refreshes this node.
    virtual void childChanged(Processable* child);
    /// The callback this node would publish when not bypassed; the empty one by default.
    virtual ProcessCallback getProcessCallback();

    /// Publishes the empty callback when bypassed, else getProcessCallback(); calls processCallbackChanged() when
    /// that differs from what was published.
    void updateProcessCallback();
    /// updateProcessCallback(), then tells the parent through childChanged() when the published callback changed.
    void refresh();

    /// How often a published callback, of any graph object, became empty or stopped being empty: a parent that
    /// keeps which of its children run keeps it while this count holds.
    static uint64 emptinessChanges() noexcept;

    /// The callback published last; the parent copies it.
    const ProcessCallback& processCallback() const noexcept { return mProcessCallback; }
    /// The node that invokes this node's callback, or null.
    Processable* parent() const noexcept { return mParent; }
    /// True while the node publishes the empty callback whatever it would publish otherwise.
    bool isBypassed() const noexcept { return mBypassed; }
    /// Switches the bypass and refreshes, so the parent stops or resumes invoking this node.
    void setBypassed(bool bypassed);
    /// True between activate() and deactivate(); initially true.
    bool isActive() const noexcept { return mActive; }

protected:
    Processable() = default;

    /// The callback published last.
    ProcessCallback mProcessCallback;
    /// The node that invokes this node's callback (borrowed).
    Processable* mParent = nullptr;
    /// When set, the node publishes the empty callback.
    bool mBypassed = false;
    /// Set by activate(), cleared by deactivate().
    bool mActive = true;
};

} // namespace engine
