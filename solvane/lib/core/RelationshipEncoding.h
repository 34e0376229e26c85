#pragma once

// The steps of reading and writing relationship targets that belong to the generic object reader and writer and
// to the read and write state (ReadInfo, WriteInfo, ReadOptions, WriteOptions). The relationship definitions call
// only these, so they do not depend on how the encodings keep their state. The definitions in
// RelationshipEncoding.cpp abort until the generic object reader and writer provide them.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

namespace solvane::io {
class ObjectInput;
class ObjectOutput;
} // namespace solvane::io

namespace solvane::core {

class ClassDefinition;
class ModelObject;
class ReadInfo;
class ReadOptions;
class RelationshipDefinition;
class WriteInfo;
class WriteOptions;

/// Reads the object that begins at `input` inline: resolves its class against `expectedClass` (refusing other
/// classes and abstract ones), allocates, binds and reads it, recorded in `info`. The read must keep the object
/// alive until it ends, since a weak target is stored without a reference.
base::core::SmartPtr<ModelObject> readInlineObject(ClassDefinition* expectedClass, io::ObjectInput& input,
                                                   const ReadOptions& options, ReadInfo& info);
/// Object reference `number`: entry number - 1 of the objects read so far, or null when there is none.
ModelObject* findObjectRead(ReadInfo& info, base::core::int32 number);
/// The object an external reference text names (the read options' resolveExternalReference); never null.
ModelObject* resolveExternalReference(const ReadOptions& options, RelationshipDefinition* relationship,
                                      const base::core::String& reference);
/// Throws the reader's UnexpectedObjectTypeException: an object of `foundClass` where `expectedClass` was expected.
[[noreturn]] void throwUnexpectedObjectType(ClassDefinition* expectedClass, ClassDefinition* foundClass);
/// Whether `target` lies outside the tree of the write (the write options' isObjectExternal with the root).
bool isExternalObject(const WriteOptions& options, ModelObject* target, WriteInfo& info);
/// The reference text of an external `target` (the write options' getExternalReference with the root).
base::core::String getExternalReference(const WriteOptions& options, ModelObject* target, WriteInfo& info);
/// Writes `target` inline through its class, which gives it the next write index.
void writeInlineObject(ModelObject* target, const WriteOptions& options, io::ObjectOutput& output, WriteInfo& info);

} // namespace solvane::core
