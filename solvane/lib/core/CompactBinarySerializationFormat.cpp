#include "solvane/lib/core/CompactBinarySerializationFormat.h"

#include "solvane/lib/core/CompactBinaryObjectInput.h"
#include "solvane/lib/core/CompactBinaryObjectOutput.h"

namespace solvane::core {

using base::core::SmartPtr;

namespace {

// Made during static initialisation, before the options; the accessor also serves callers that run earlier.
[[maybe_unused]] CompactBinarySerializationFormat& sInstance = CompactBinarySerializationFormat::instance();

} // namespace

CompactBinarySerializationFormat::CompactBinarySerializationFormat(Model* model, const ReadOptions* readOptions)
    : mModel(model), mReadOptions(const_cast<ReadOptions*>(readOptions)) {}

SmartPtr<io::ObjectInput> CompactBinarySerializationFormat::createObjectInput(base::core::InputStream* stream) {
    return new CompactBinaryObjectInput(stream, mModel.get(), mReadOptions.get());
}

SmartPtr<io::ObjectInput> CompactBinarySerializationFormat::createObjectInput(const base::core::uint8* data,
                                                                              std::size_t size) {
    return new CompactBinaryObjectInput(data, size, mModel.get(), mReadOptions.get());
}

SmartPtr<io::ObjectOutput> CompactBinarySerializationFormat::createObjectOutput(base::core::OutputStream* stream) {
    return new CompactBinaryObjectOutput(stream);
}

const base::core::TextEncoding* CompactBinarySerializationFormat::getTextEncoding() const {
    return nullptr;
}

CompactBinarySerializationFormat& CompactBinarySerializationFormat::instance() {
    static CompactBinarySerializationFormat& format = []() -> CompactBinarySerializationFormat& {
        auto* created = new CompactBinarySerializationFormat(nullptr, nullptr);
        created->incrementRefCount();
        return *created;
    }();
    return format;
}

} // namespace solvane::core
