#pragma once

// Aims: the document's per-block steps for the audio device: before the graph runs, every hardware input reads
// its device channels; after it, every hardware output sums its sources and is written to the device channels of
// its routing. A device channel that several outputs name receives the sum of all of them, written once.
//
// Notes
// - Routing entries at or beyond the device's channel count are skipped (never written, never counted).
// - A shared channel is summed into one mono scratch buffer made with this object (model thread), one channel
//   after another, so the audio thread never allocates, whatever the routing.
// - An output used for cue and preview, while the document's cue or preview bus has a source, writes its own sum
//   mixed with them: with m the cue mix and g = 1 + m - m^2, (1 - m) g x its sum + m g x cue x cue level, plus
//   preview x cue level. The mix has the cue bus's channels while the cue has a source, else the output's; the
//   other signals are matched to it (the same count as is, mono onto both channels, stereo to its mean).

#include "base/core/Types.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/NodeChildContainer.h"

#include <array>

namespace engine {
class IoDevice;
class ProcessContext;
} // namespace engine

namespace vnl::core {

class AudioDestinationNode;
class DecimalValueAtomNode;
class EngineHardwareAudioDestinationNode;
class EngineObjectNode;

/// The document's cue and preview buses and its cue mix and level parameters (each borrowed, may be null).
struct CueAndPreview {
    AudioDestinationNode* cue = nullptr;
    AudioDestinationNode* preview = nullptr;
    DecimalValueAtomNode* mix = nullptr;
    DecimalValueAtomNode* level = nullptr;
};

/// The hardware input and output steps of a document (see the top of this header).
class HardwareAudioIo {
public:
    /// Device output channels the writer tracks; a routing entry beyond is skipped.
    static constexpr base::core::int32 kMaxOutputChannels = 512;

    /// Allocates the scratch buffer (model thread; throws std::bad_alloc).
    HardwareAudioIo();

    /// Every hardware source node of `sources` reads its inputs (audio thread).
    static void readInputs(NodeChildContainer<EngineObjectNode>& sources, engine::IoDevice* device,
                           engine::ProcessContext& context) noexcept;
    /// Every hardware destination node of `destinations`, then the cue and preview buses, sum their sources, and
    /// the hardware destinations are written to the device, mixed with cue and preview where they serve them
    /// (audio thread). `device` null: the sums only.
    void writeOutputs(NodeChildContainer<EngineObjectNode>& destinations, const CueAndPreview& monitoring,
                      engine::IoDevice* device, engine::ProcessContext& context) noexcept;

    /// How many outputs named channel `channel` in the last block (0 outside the table).
    base::core::int32 writerCount(base::core::int32 channel) const noexcept;

private:
    /// The buffer `destination` writes this block: its sum, or the sum mixed with cue and preview.
    static const engine::AudioBuffer& monitored(EngineHardwareAudioDestinationNode& destination,
                                                const CueAndPreview& monitoring, base::core::int32 frames) noexcept;
    /// Writes `destination` to its channels of the device that only it names; shared channels wait.
    void writeAlone(EngineHardwareAudioDestinationNode& destination, engine::IoDevice& device,
                    engine::ProcessContext& context, base::core::int32 outputs) noexcept;

    std::array<base::core::uint8, kMaxOutputChannels> mWriterCounts{};
    engine::AudioOutport mMix;
};

} // namespace vnl::core
