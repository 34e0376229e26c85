// libFuzzer target of the compact decoder: any bytes, read as a message and as document data of the test module
// (where any object may stand), must end in an object or in an exception, never in a crash, a hang or a sanitizer
// report. A decoded object must encode and decode again to the same bytes.

#include "base/core/Exception.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/core/test/TestModule.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using base::core::SmartPtr;
using base::core::uint8;
using solvane::core::ModelObject;

/// Decodes `bytes` where any object may stand; null when the input is refused.
SmartPtr<ModelObject> decode(const std::vector<uint8>& bytes, const solvane::core::ReadOptions& options) {
    const solvane::core::ClassDefinition& anyObject =
        *solvane::test::TestModule::get().getTestModel().getCoreModule()->getObjectClass();
    SmartPtr<ModelObject> result;
    try {
        solvane::core::readObjectFromData(anyObject, result, bytes, options);
    } catch (const base::core::Exception&) {
        return nullptr;
    }
    return result;
}

/// Decoding what an accepted input encodes to gives an object that encodes to the same bytes.
void checkRoundTrip(ModelObject* object, const solvane::core::ReadOptions& readOptions,
                    const solvane::core::WriteOptions& writeOptions) {
    std::vector<uint8> first;
    solvane::core::writeObjectToBuffer(object, first, writeOptions);
    SmartPtr<ModelObject> again = decode(first, readOptions);
    if (again == nullptr)
        __builtin_trap();
    std::vector<uint8> second;
    solvane::core::writeObjectToBuffer(again.get(), second, writeOptions);
    if (second != first)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<uint8> bytes(data, data + size);
    if (SmartPtr<ModelObject> message = decode(bytes, solvane::core::messageReadOptions()))
        checkRoundTrip(message.get(), solvane::core::messageReadOptions(), solvane::core::messageWriteOptions());
    if (SmartPtr<ModelObject> document = decode(bytes, solvane::core::documentReadOptions()))
        checkRoundTrip(document.get(), solvane::core::documentReadOptions(), solvane::core::fullWriteOptions());
    return 0;
}
