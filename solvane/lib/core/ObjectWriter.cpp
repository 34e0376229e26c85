/*
 * Turns a model object and everything reachable through its admitted properties into a stream of
 * nested objects. writeObject opens the numbering for one write and hands the root to
 * writeObjectTree, which brackets the object and lets writeProperties pass control to each
 * property definition. The buffer variants only put a memory stream and a format's output in front
 * of the same path.
 */
#include "solvane/lib/core/ObjectWriter.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CompactBinarySerializationFormat.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectOutput.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/SerializationFormat.h"
#include "solvane/lib/core/WriteInfo.h"
#include "solvane/lib/core/WriteOptions.h"

namespace solvane::core {

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint8;

// The root is dereferenced to find its class, so it must not be null.
void writeObject(ModelObject* root, io::ObjectOutput& output, const WriteOptions& options) {
    // The write info resets every write index when it goes, also when the write fails part-way.
    WriteInfo info(root);
    writeObjectTree(*root->getClassDefinition(), root, options, output, info);
}

void writeObject(ModelObject* root, io::ObjectOutput& output) {
    writeObject(root, output, messageWriteOptions());
}

void writeObjectToBuffer(ModelObject* root, std::vector<uint8>& bytes, io::SerializationFormat& format,
                         const WriteOptions& options) {
    // Declared before the output, which receives only the bare stream pointer, so the local
    // reference to the stream is released after the one to the output.
    SmartPtr<base::core::OutputStream> stream(new base::core::VectorOutputStream(&bytes, base::core::BigEndian));
    SmartPtr<io::ObjectOutput> output = format.createObjectOutput(stream.get());
    try {
        writeObject(root, *output, options);
    } catch (const base::core::IOException& exception) {
        // An IOException is not passed on: it ends in an abort that carries its message.
        // Exceptions of other types leave the function unchanged.
        StringBuilder message("Illegal state: ");
        message << exception.getMessage();
        BASE_ABORT(String(message));
    }
}

void writeObjectToBuffer(ModelObject* root, std::vector<uint8>& bytes, const WriteOptions& options) {
    writeObjectToBuffer(root, bytes, CompactBinarySerializationFormat::instance(), options);
}

void writeObjectTree(const ClassDefinition& classDefinition, ModelObject* object, const WriteOptions& options,
                     io::ObjectOutput& output, WriteInfo& info) {
    // Registration must come before the properties, so that a member leading back to this object
    // finds it already numbered. For a root with children A and B, where A has a child C, the
    // numbers are root 1, A 2, C 3, B 4.
    info.registerWritten(object);
    output.beginObject(classDefinition.getId(), classDefinition.getQualifiedName());
    writeProperties(classDefinition, object, options, output, info);
    output.endObject();
}

void writeProperties(const ClassDefinition& classDefinition, ModelObject* object, const WriteOptions& options,
                     io::ObjectOutput& output, WriteInfo& info) {
    // The order of getProperties fixes the order of members in the encoding. The options are asked
    // per object, and a refused property leaves nothing in the output.
    for (PropertyDefinition* property : classDefinition.getProperties()) {
        if (options.shouldWrite(object, property))
            property->write(object, options, output, info);
    }
}

} // namespace solvane::core
