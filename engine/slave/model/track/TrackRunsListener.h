#pragma once

// Aims: how a track tells the nodes inside its device chain that publish to readers outside it (the sends of a
// nested chain's strip, a device's output routing components) whether it runs. While it does not, nothing inside
// it runs and their buffers keep the last block: they offer silence instead, so no reader hears that block again.
//
// Notes
// - An intrusive list: joining and leaving move pointers only, so they run on the audio thread, in the node's block
//   and in the node manager's batches, where the track tells its listeners too.
// - A listener finds its track in its first block, by walking up its parents, and takes the track's state at once
//   (it runs then). It leaves when it is taken out of the graph or destroyed; a track that goes first leaves every
//   listener unbound, as if running.
// - A subtree that leaves its parent (a device moved to another track's chain, or within one) takes its listeners
//   off the track that enclosed it: they are silent until their next block finds the track that encloses them now.
//   A track that does not run runs no block inside it, so a listener moved into one stays silent, as it must.

namespace vnl::core {

class EngineObjectNode;
class TrackRunsListener;

/// The listeners of one track, and whether it runs.
class TrackRunsListeners {
public:
    TrackRunsListeners() = default;
    ~TrackRunsListeners() { clear(); }
    TrackRunsListeners(const TrackRunsListeners&) = delete;
    TrackRunsListeners& operator=(const TrackRunsListeners&) = delete;

    /// Tells every listener whether the track runs, and remembers it for those that join later.
    void tell(bool runs) noexcept;
    /// Unbinds every listener (each is told that it runs).
    void clear() noexcept;
    bool runs() const noexcept { return mRuns; }

private:
    friend class TrackRunsListener;
    TrackRunsListener* mFirst = nullptr;
    bool mRuns = true;
};

/// A node inside a track's chain that must fall silent while the track does not run.
class TrackRunsListener {
public:
    TrackRunsListener() = default;
    TrackRunsListener(const TrackRunsListener&) = delete;
    TrackRunsListener& operator=(const TrackRunsListener&) = delete;

    /// Joins `listeners` (leaving any list it was in; null: none) and takes their state.
    void listenTo(TrackRunsListeners* listeners) noexcept;
    /// Leaves its list for good and runs as if unbound (a node taken out of the graph).
    void stopListening() noexcept;
    /// Joins the listeners of the track that encloses `node`, the first time only (audio thread, in the node's
    /// block).
    void joinEnclosingTrack(EngineObjectNode* node) noexcept {
        if (!mLookedUp)
            lookUpTrack(node);
    }
    /// `root` is about to leave `parent` (the thread that applies the batches): the listeners in `root`'s subtree
    /// that listen to the track enclosing `parent` leave it, fall silent and look their track up again.
    static void subtreeLeaves(EngineObjectNode* root, EngineObjectNode* parent) noexcept;

protected:
    ~TrackRunsListener() { unlink(); }

    /// Whether the enclosing track runs (the thread that applies the batches).
    virtual void setTrackRuns(bool runs) noexcept = 0;

private:
    friend class TrackRunsListeners;
    void lookUpTrack(EngineObjectNode* node) noexcept;
    void unlink() noexcept;

    TrackRunsListeners* mList = nullptr;
    TrackRunsListener* mPrevious = nullptr;
    TrackRunsListener* mNext = nullptr;
    /// The node that looked its track up (borrowed; null until then).
    EngineObjectNode* mNode = nullptr;
    bool mLookedUp = false;
};

} // namespace vnl::core
