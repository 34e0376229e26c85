#pragma once

// Aims: the graph nodes of the IO bus family. A source node offers one stream that others pull; a destination node
// keeps the nodes of the sources routed into it, in model order, and its owner sums or merges them once per block.
//
// Notes
// - The source list is an array of at least 64 entries filled on the model thread before publication and changed
//   on the audio thread only through the bus's records (keys 0 to 2, DestinationIoBus.h): nothing allocates there.
//   The model side keeps the capacity the list will have once every record it sent is applied; an insertion past
//   it carries a bigger list made on the model thread, the node moves its entries over and the record takes the
//   old list back to be freed on the model thread. An insertion into a full list without one is dropped.
// - An entry may be null: a source of a kind that has no node of its own, or one whose node left (key 4, queued
//   before the node's deletion). Every reader skips null entries.

#include "engine/slave/model/EngineObjectNode.h"

#include <algorithm>
#include <memory>

namespace engine {
class Arguments;
}

namespace vnl::core {

class AudioSourceNode;
class DestinationIoBus;
class IoBus;
class SourceIoBus;
template <typename T> class ExchangeArguments;

/// The base of every bus node.
class IoBusNode : public EngineObjectNode {
public:
    explicit IoBusNode(IoBus* bus) noexcept;
};

/// The node of a source bus.
class SourceIoBusNode : public IoBusNode {
public:
    explicit SourceIoBusNode(SourceIoBus* source) noexcept;

    /// This node as an audio source node, or null (a destination asks every source in every block, where a
    /// dynamic_cast walks the class tree).
    virtual AudioSourceNode* asAudioSource() noexcept { return nullptr; }

    /// True for the nodes of hardware and performance inputs (a track monitors and records them itself), false for
    /// the outputs of tracks, devices and sends.
    virtual bool isLiveInput() const noexcept = 0;
};

/// The storage of a destination node's source list; a node that keeps state per source extends it.
struct SourceList {
    explicit SourceList(int32 entries);
    virtual ~SourceList() = default;

    std::unique_ptr<SourceIoBusNode*[]> mEntries;
    int32 mCapacity;
};

/// The node of a destination bus: the nodes of its sources (borrowed), see the top of this header.
class DestinationIoBusNode : public IoBusNode {
public:
    /// Entries the source list holds from construction.
    static constexpr int32 kReservedSources = 64;

    /// Takes the node of every model source, in model order; a source without a node yet gets it here, so that
    /// the entry is not empty when the destination's node is built before the source's owner (model thread).
    explicit DestinationIoBusNode(DestinationIoBus* bus);

    /// sourceAdded for every entry, from index 0 up.
    void initialize() override;
    /// Keys 0 to 2 and 4 of DestinationIoBus; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Told after entry `index` was inserted; nothing here.
    virtual void sourceAdded(int32 index);
    /// Told before entry `index` is erased; nothing here.
    virtual void sourceRemoved(int32 index);

    /// Whether the list holds an entry.
    bool hasSources() const noexcept { return mSourceCount > 0; }
    /// Entries in the list.
    int32 sourceCount() const noexcept { return mSourceCount; }
    /// Entry `index` (may be null), or null outside the list.
    SourceIoBusNode* sourceAt(int32 index) const noexcept;
    /// Entries the list holds room for (audio thread's view).
    int32 sourceCapacity() const noexcept { return mList->mCapacity; }

    /// The key-0 record inserting `node` at `index` when the model list holds `entries`; carries a bigger list
    /// when the capacity after the records already sent is too small. Model thread.
    engine::Arguments* makeInsertRecord(int32 index, SourceIoBusNode* node, int32 entries);
    /// The capacity of the list a key-0 record carries, 0 for none.
    static int32 capacityCarriedBy(const engine::Arguments& record) noexcept;
    /// Told that a record from makeInsertRecord carrying `capacity` was queued (a dropped one grows nothing).
    /// Model thread.
    void insertRecordQueued(int32 capacity) noexcept { mQueuedCapacity = std::max(mQueuedCapacity, capacity); }

protected:
    /// A list of `entries` entries, empty (model thread); the one every growth of this node's list makes.
    virtual std::unique_ptr<SourceList> makeSourceList(int32 entries) const;
    /// Replaces the list by one from makeSourceList with the same entries: a subclass's constructor calls it, before
    /// publication.
    void remakeSourceList();
    /// The list's storage (of the kind makeSourceList makes once a subclass remade it).
    SourceList& sourceList() const noexcept { return *mList; }

    /// Inserts `node` at `index` (clamped to the list); false when the list is full.
    bool insertSourceEntry(int32 index, SourceIoBusNode* node) noexcept;
    /// Erases entry `index`; nothing outside the list.
    void eraseSourceEntry(int32 index) noexcept;
    /// Every entry of `node` becomes a null entry, each told as removed first; its place stays for the model's
    /// removal by index.
    void forgetSourceNode(const SourceIoBusNode* node) noexcept;

private:
    /// Moves the entries into the record's bigger list and gives the record the old one (audio thread).
    void adoptList(ExchangeArguments<SourceList>& record) noexcept;

    std::unique_ptr<SourceList> mList;
    int32 mSourceCount = 0;
    /// The capacity once every queued record is applied (model thread).
    int32 mQueuedCapacity;
};

/// The node of `object` as a source node (created when missing), or null when it has none of that kind. Model
/// thread.
SourceIoBusNode* sourceNodeOf(SourceIoBus* object);

} // namespace vnl::core
