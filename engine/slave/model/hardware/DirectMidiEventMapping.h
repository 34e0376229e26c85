#pragma once

#include "engine/core/midiserver/MidiEventExpression.h"
#include "engine/slave/model/hardware/DirectMidiInputMapping.h"
#include "schema/vantel_engine_configuration/DirectMidiEventMappingBase.h"

namespace vnl::engine_configuration {

/// The engine class of "direct_midi_event_mapping": a message matches when the compiled "expression_data" gives a
/// value other than 0; the subclass then fires its event.
class DirectMidiEventMapping : public DirectMidiEventMappingBase {
public:
    DirectMidiEventMapping() = default;

    /// Compiles "expression_data"; unreadable data is logged and leaves the mapping matching nothing.
    void onRead(const solvane::core::ReadOptions& options) override;
    /// A control of kind 2 takes only messages also used as note input; then the expression decides.
    bool handleEvent(const engine::MidiEvent& event, bool usedAsNoteInput,
                     base::core::int64 timeNanos) noexcept override;
    /// Posts the subclass's event.
    virtual void fire(base::core::int64 timeNanos) noexcept = 0;

    /// The compiled expression, or null.
    engine::MidiEventExpression* expression() const { return mExpression.get(); }

private:
    base::core::SmartPtr<engine::MidiEventExpression> mExpression;
};

/// Reads `bytes` as an expression for `what` of a mapping or matcher: null (and a log line) when unreadable.
base::core::SmartPtr<engine::MidiEventExpression> compileMappingExpression(const std::vector<base::core::uint8>& bytes,
                                                                           const char* what);

} // namespace vnl::engine_configuration
