#pragma once

// The engine class of "single_sample_resource" and its node: one sample file with its playback settings.
//
// Aims: the node owns a SingleSampleResourceData whose settings the sample players read when they start and play
// a layer; every setter of a setting queues the new value for the node, which writes it into the data on the audio
// thread. The file is bound on the model thread (a media handle and a prime location that keeps the sample's
// blocks loaded, SampleResourceMedia.h) and handed to the node; the media it replaces is retired to the model thread.
//
// Notes
// - The data lives as long as its node or any voice holds it; its last release, on whatever thread, retires it to
//   the model thread (releaseRetiredSamplerData), so no file is given back on the audio thread.
// - "local_playback_path_file_offset" stays in the model: the offset travels in the path text ("file?offset").
// - The node owns the node of the resource's shared-memory helper, whose record shows how many voices play the
//   sample. The data stops publishing when the node leaves the graph (on the audio thread, where voices publish),
//   so a data object that outlives its node never writes through a helper node that is gone.

#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/sampling/SamplerResourceNode.h"
#include "schema/vantel_core/SingleSampleResourceBase.h"

namespace vnl::core {

/// The node of a SingleSampleResource.
class alignas(64) SingleSampleResourceNode : public SamplerResourceNode {
public:
    /// Argument keys, each with one value.
    enum Key : int32 {
        kMediaKey = 0, ///< a SampleResourceMedia (owned by the record's receiver) or null
        kLoopModeKey = 1,
        kReverseKey = 2,
        kKeytrackKey = 3,
        kRootKeyKey = 4,
        kFineTuneKey = 5,
        kGainDbKey = 6,
        kSampleStartKey = 7,
        kSampleEndKey = 8,
        kLoopStartKey = 9,
        kLoopEndKey = 10,
        kLoopCrossfadeLengthKey = 11,
    };

    /// A node of `object` over `data` (not null).
    SingleSampleResourceNode(EngineObject* object, common_atoms::SingleSampleResourceData* data);
    /// Stops the data's publication and deletes the helper node.
    ~SingleSampleResourceNode() override;

    /// Takes `helper`'s node (made when missing) as the publisher of the play count (model thread, when made).
    void takeCountHelper(EngineSharedMemoryHelper* helper);
    /// Stops the data's publication: the helper node goes with this node.
    void removedFromGraph() override;
    /// Gives up the helper node when `child` is it.
    bool forgetChild(EngineObjectNode* child) override;

    void setArguments(int32 key, engine::Arguments* arguments) override;
    common_atoms::SamplerResourceData* getData() noexcept override { return mData.get(); }
    /// The data object.
    common_atoms::SingleSampleResourceData* data() const noexcept { return mData.get(); }

    /// The helper node publishing the play count, or null.
    EngineSharedMemoryHelperNode* countHelper() const noexcept { return mCountHelper; }

private:
    base::core::SmartPtr<common_atoms::SingleSampleResourceData> mData;
    EngineSharedMemoryHelperNode* mCountHelper = nullptr;
};

/// The engine class of "single_sample_resource"; see the top of this header.
class SingleSampleResource : public SingleSampleResourceBase {
public:
    SingleSampleResource() = default;

    EngineObjectNode* createNode() override;

    /// Stores a new path; binds its file anew on every call and hands it to the node (an empty path: no file).
    void setLocalPlaybackPath(const base::core::String& value) override;
    void setKeytrack(double value) override;
    void setRootKey(base::core::int32 value) override;
    void setFineTune(double value) override;
    void setGainDb(double value) override;
    void setSampleStart(double value) override;
    void setSampleEnd(double value) override;
    void setLoopStart(double value) override;
    void setLoopEnd(double value) override;
    void setLoopCrossfadeLength(double value) override;
    void setLoopMode(LoopMode* value) override;
    void setReverse(bool value) override;

    /// The playback settings the model holds now.
    common_atoms::SampleSettings currentSettings() const;
};

} // namespace vnl::core
