/*
 * Compiles a mapping's expression once, when the mapping is read, and evaluates it for each
 * incoming message. A match calls the subclass's fire; a null expression matches nothing.
 */
#include "engine/slave/model/hardware/DirectMidiEventMapping.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

namespace vnl::engine_configuration {

base::core::SmartPtr<engine::MidiEventExpression> compileMappingExpression(const std::vector<base::core::uint8>& bytes,
                                                                           const char* what) {
    // Parsing reports bad data by throwing a base::core::Exception, which ends here as a null
    // result; exceptions of other types still reach the caller.
    try {
        return engine::parseMidiEventExpression(bytes);
    } catch (const base::core::Exception& failure) {
        // The application sent it: a bad tree disables the one mapping, not the engine.
        base::core::standardErrorStream().writeLine(base::core::StringBuilder("Invalid MIDI event expression in ")
                                                        .append(what)
                                                        .append(": ")
                                                        .append(failure.getMessage()));
        return nullptr;
    }
}

void DirectMidiEventMapping::onRead(const solvane::core::ReadOptions& options) {
    DirectMidiEventMappingBase::onRead(options);
    // Runs after the base class has read its fields, since it takes the bytes from them. A failed
    // compile also replaces an earlier expression with null.
    mExpression = compileMappingExpression(getExpressionData(), "expression_data");
}

bool DirectMidiEventMapping::handleEvent(const engine::MidiEvent& event, bool usedAsNoteInput,
                                         base::core::int64 timeNanos) noexcept {
    if (!usedAsNoteInput && mappedControlKind() == 2)
        return false;
    if (mExpression == nullptr || mExpression->evaluate(event) == 0)
        return false;
    fire(timeNanos);
    return true;
}

} // namespace vnl::engine_configuration
