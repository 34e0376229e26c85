#pragma once

// The two lines that make an atom engine class whose only behaviour is naming its processor: the declaration (in
// the area's header) and the creator accessor (in its source).

#include "engine/core/core/ProcessorCreator.h"

/// Declares the engine class `Name` over the generated `Name##Base`, answering the creator of its processor.
#define VNL_PROCESSOR_ATOM(Name)                                                                                       \
    class Name : public Name##Base {                                                                                   \
    public:                                                                                                            \
        const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;                                   \
    }

/// Defines `Name::getProcessorCreator` as the process-wide creator of `Processor`.
#define VNL_PROCESSOR_ATOM_CREATOR(Name, Processor)                                                                    \
    const engine::ProcessorCreatorSingletonBase* Name::getProcessorCreator() {                                         \
        return &engine::ProcessorCreatorSingleton<Processor>::instance();                                              \
    }
