// libFuzzer target of the JSON object reader: any bytes, read as a message and as document data of the test
// module (where any object may stand), must end in an object or in an exception, never in a crash, a hang or a
// sanitizer report. An object read must write and read again to the same text.

#include "base/core/Exception.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/core/test/TestModule.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using base::core::SmartPtr;
using base::core::uint8;
using solvane::core::ModelObject;
using solvane::json_io::JSONSerializationFormat;

/// Reads `bytes` where any object may stand; null when the input is refused.
SmartPtr<ModelObject> read(const std::vector<uint8>& bytes, const solvane::core::ReadOptions& options) {
    const solvane::core::ClassDefinition& anyObject =
        *solvane::test::TestModule::get().getTestModel().getCoreModule()->getObjectClass();
    SmartPtr<ModelObject> result;
    try {
        solvane::core::readObjectFromBytes(anyObject, result, bytes, JSONSerializationFormat::instance(), options);
    } catch (const base::core::Exception&) {
        return nullptr;
    }
    return result;
}

/// Reading what an accepted input writes to gives an object that writes the same text.
void checkRoundTrip(ModelObject* object, const solvane::core::ReadOptions& readOptions,
                    const solvane::core::WriteOptions& writeOptions) {
    std::vector<uint8> first;
    solvane::core::writeObjectToBuffer(object, first, JSONSerializationFormat::instance(), writeOptions);
    SmartPtr<ModelObject> again = read(first, readOptions);
    if (again == nullptr)
        __builtin_trap();
    std::vector<uint8> second;
    solvane::core::writeObjectToBuffer(again.get(), second, JSONSerializationFormat::instance(), writeOptions);
    if (second != first)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<uint8> bytes(data, data + size);
    if (SmartPtr<ModelObject> message = read(bytes, solvane::core::messageReadOptions()))
        checkRoundTrip(message.get(), solvane::core::messageReadOptions(), solvane::core::messageWriteOptions());
    if (SmartPtr<ModelObject> document = read(bytes, solvane::core::documentReadOptions()))
        checkRoundTrip(document.get(), solvane::core::documentReadOptions(), solvane::core::fullWriteOptions());
    return 0;
}
