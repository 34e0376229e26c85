#pragma once

// The one body of the object decoders' fuzz targets: any bytes, read as a message and as document data of the test
// module (where any object may stand), must end in an object or in an exception, never in a crash, a hang or a
// sanitizer report; an object read must write and read again to the same bytes. A target names its encoding.

#include "base/core/Exception.h"
#include "base/core/SmartPtr.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/core/test/TestModule.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace solvane::fuzz {

using Bytes = std::vector<base::core::uint8>;

/// One encoding: reads `bytes` as an object of the expected class (throwing on refusal) and writes an object.
struct ObjectCodec {
    void (*read)(const core::ClassDefinition& expected, base::core::SmartPtr<core::ModelObject>& result,
                 const Bytes& bytes, const core::ReadOptions& options);
    void (*write)(core::ModelObject* root, Bytes& bytes, const core::WriteOptions& options);
};

/// `bytes` read where any object may stand; null when the input is refused.
inline base::core::SmartPtr<core::ModelObject> readAny(const ObjectCodec& codec, const Bytes& bytes,
                                                       const core::ReadOptions& options) {
    const core::ClassDefinition& anyObject =
        *solvane::test::TestModule::get().getTestModel().getCoreModule()->getObjectClass();
    base::core::SmartPtr<core::ModelObject> result;
    try {
        codec.read(anyObject, result, bytes, options);
    } catch (const base::core::Exception&) {
        return nullptr;
    }
    return result;
}

/// Reading what an accepted object writes gives an object that writes the same bytes.
inline void checkRoundTrip(const ObjectCodec& codec, core::ModelObject* object, const core::ReadOptions& readOptions,
                           const core::WriteOptions& writeOptions) {
    Bytes first;
    codec.write(object, first, writeOptions);
    base::core::SmartPtr<core::ModelObject> again = readAny(codec, first, readOptions);
    if (again == nullptr)
        __builtin_trap();
    Bytes second;
    codec.write(again.get(), second, writeOptions);
    if (second != first)
        __builtin_trap();
}

/// The whole fuzz step of one input.
inline int fuzzObjectDecoder(const ObjectCodec& codec, const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    if (base::core::SmartPtr<core::ModelObject> message = readAny(codec, bytes, core::messageReadOptions()))
        checkRoundTrip(codec, message.get(), core::messageReadOptions(), core::messageWriteOptions());
    if (base::core::SmartPtr<core::ModelObject> document = readAny(codec, bytes, core::documentReadOptions()))
        checkRoundTrip(codec, document.get(), core::documentReadOptions(), core::fullWriteOptions());
    return 0;
}

} // namespace solvane::fuzz
