#include "engine/slave/model/hardware/DirectMidiInputMappings.h"

#include "engine/slave/model/hardware/DirectMidiInputMapping.h"

namespace vnl::engine_configuration {

DirectMidiInputMappings::~DirectMidiInputMappings() {
    for (base::core::int32 i = 0; i < getMappingsCount(); ++i) {
        if (DirectMidiInputMapping* mapping = getMapping(i))
            mapping->unregisterFromInput();
    }
}

void DirectMidiInputMappings::insertMapping(DirectMidiInputMapping* item, base::core::int32 index) {
    DirectMidiInputMappingsBase::insertMapping(item, index);
    if (item != nullptr)
        item->registerWithInput(getMidiInputId());
}

void DirectMidiInputMappings::removeMapping(DirectMidiInputMapping* item, base::core::int32 index, bool deleted) {
    // The list's reference may be the last but one: the input's keeps the mapping alive until it is unlinked.
    base::core::SmartPtr<DirectMidiInputMapping> keep(item);
    DirectMidiInputMappingsBase::removeMapping(item, index, deleted);
    if (item != nullptr)
        item->unregisterFromInput();
}

} // namespace vnl::engine_configuration
