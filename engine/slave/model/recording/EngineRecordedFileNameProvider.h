#pragma once

// The engine class of "engine_recorded_file_name_provider": a base name and a running number for the files the
// track recorders write. The engine numbers the files itself on the audio threads (the application learns each
// number from the recorder), so both sides agree on a file's name without a round trip.
//
// Notes
// - The node takes the base name and the number when it is made; later changes of the attributes do not reach it.
// - Several recorders, possibly on different audio workers, may share one provider: the number is taken with an
//   atomic increment.

#include "engine/slave/model/EngineObjectNode.h"
#include "schema/vantel_core/EngineRecordedFileNameProviderBase.h"

#include <atomic>

namespace vnl::core {

/// The engine class of "engine_recorded_file_name_provider".
class EngineRecordedFileNameProvider : public EngineRecordedFileNameProviderBase {
public:
    EngineRecordedFileNameProvider() = default;

    EngineObjectNode* createNode() override;
};

/// The node of an EngineRecordedFileNameProvider.
class EngineRecordedFileNameProviderNode : public EngineObjectNode {
public:
    explicit EngineRecordedFileNameProviderNode(EngineRecordedFileNameProvider* provider);

    /// The base name the node was made with.
    const base::core::String& baseName() const noexcept { return mBaseName; }
    /// The next recording number (any thread): the stored one incremented.
    int32 nextNumber() noexcept { return mNumber.fetch_add(1, std::memory_order_relaxed) + 1; }

private:
    base::core::String mBaseName;
    std::atomic<int32> mNumber;
};

} // namespace vnl::core
