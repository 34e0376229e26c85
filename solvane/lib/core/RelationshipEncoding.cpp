/*
 * Passes the steps that relationship definitions need on to the generic object reader and writer,
 * or to the options and the read or write state. Nothing is kept here: objects read so far are
 * found through ReadInfo and the root of a write through WriteInfo, so one info object has to
 * accompany a whole read or write.
 */
#include "solvane/lib/core/RelationshipEncoding.h"

#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadInfo.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/RelationshipDefinition.h"
#include "solvane/lib/core/WriteInfo.h"
#include "solvane/lib/core/WriteOptions.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;

SmartPtr<ModelObject> readInlineObject(ClassDefinition* expectedClass, io::ObjectInput& input,
                                       const ReadOptions& options, ReadInfo& info) {
    return readInlineObjectOf(*expectedClass, input, options, info);
}

ModelObject* findObjectRead(ReadInfo& info, int32 number) {
    return info.objectByReference(number);
}

ModelObject* resolveExternalReference(const ReadOptions& options, RelationshipDefinition* relationship,
                                      const String& reference) {
    return options.resolveExternalReference(relationship, reference);
}

void throwUnexpectedObjectType(ClassDefinition* expectedClass, ClassDefinition* foundClass) {
    throw UnexpectedObjectTypeException(expectedClass, foundClass);
}

// The answer depends on the root held in info, so it belongs to this write and must not be kept
// for another.
bool isExternalObject(const WriteOptions& options, ModelObject* target, WriteInfo& info) {
    return options.isObjectExternal(target, info.getRoot());
}

String getExternalReference(const WriteOptions& options, ModelObject* target, WriteInfo& info) {
    return options.getExternalReference(target, info.getRoot());
}

// The target's own class definition drives the write, not the class the relationship declares. It
// is dereferenced at once, so null must be handled before the call.
void writeInlineObject(ModelObject* target, const WriteOptions& options, io::ObjectOutput& output, WriteInfo& info) {
    writeObjectTree(*target->getClassDefinition(), target, options, output, info);
}

} // namespace solvane::core
