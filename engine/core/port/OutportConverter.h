#pragma once

// Adapters between an outport and an inport of another form: another oversampling order, another channel count
// or sample size (audio), or another order (events). A root module puts one between two atoms whose ports differ
// and connects the inport to the converter's output 0.

#include "engine/core/core/Processable.h"

#include <memory>

namespace engine {

/// A graph object that reads a source outport and offers an outport of the wanted form.
class OutportConverter : public Processable {
public:
    /// What a converter adapts.
    enum Kind : int32 {
        kAudio = 0,  ///< audio, through a chain of rate and channel stages
        kEvents = 1, ///< events, through one event resampler
    };
    /// The target code for which no converter is made.
    static constexpr int32 kNoConversionCode = 30;

    /// A converter from `source` (port code `sourceCode` at oversampling order `sourceOrder`) to `targetCode` at
    /// `targetOrder`; `polyphase` picks filtered rate stages. Null for the target code 30. Audio on one side and
    /// events on the other end the process with "Illegal state: cant make a audio<->event connection". Throws
    /// std::bad_alloc, and std::invalid_argument for codes no stage can be built for.
    static std::unique_ptr<OutportConverter> create(Outport* source, int32 sourceOrder, int32 targetOrder,
                                                    int32 sourceCode, int32 targetCode, bool polyphase);

    /// Nothing: a converter's input is fixed at construction.
    bool connectInput(uint32 index, Outport* outport) override;
    /// Nothing: converters take no arguments.
    void setArguments(int32 key, Arguments* arguments) override;

    /// The outport read (borrowed).
    Outport* source() const noexcept { return mSource; }
    /// What the converter adapts.
    Kind kind() const noexcept { return mKind; }

protected:
    /// A converter of `kind` reading `source`.
    OutportConverter(Outport* source, Kind kind) noexcept : mSource(source), mKind(kind) {}

    /// The outport read (borrowed).
    Outport* mSource;
    /// What the converter adapts.
    Kind mKind;
};

} // namespace engine
