#pragma once

// The generic object writer: writes a tree of model objects to any ObjectOutput (compact binary, JSON) through the
// meta-model. Objects are numbered 1, 2, 3 in the order they are begun, which is the order a reader records them
// in; an object is written inline where it is first reached in member order and referred to by its number after
// that. The numbers exist only during one write.

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

#include <vector>

namespace solvane::io {
class ObjectOutput;
class SerializationFormat;
} // namespace solvane::io

namespace solvane::core {

class ClassDefinition;
class ModelObject;
class WriteInfo;
class WriteOptions;

/// Writes the tree under `root` with the properties `options` admit.
void writeObject(ModelObject* root, io::ObjectOutput& output, const WriteOptions& options);
/// writeObject with messageWriteOptions().
void writeObject(ModelObject* root, io::ObjectOutput& output);
/// Appends the encoding of the tree under `root` in `format` to `bytes`.
void writeObjectToBuffer(ModelObject* root, std::vector<base::core::uint8>& bytes, io::SerializationFormat& format,
                         const WriteOptions& options);
/// writeObjectToBuffer in the compact encoding.
void writeObjectToBuffer(ModelObject* root, std::vector<base::core::uint8>& bytes, const WriteOptions& options);
/// Writes one object of `classDefinition` inline (giving it the next write index) and, through its members,
/// everything below it that is not written yet.
void writeObjectTree(const ClassDefinition& classDefinition, ModelObject* object, const WriteOptions& options,
                     io::ObjectOutput& output, WriteInfo& info);
/// Writes the admitted properties of the object: the member part of writeObjectTree.
void writeProperties(const ClassDefinition& classDefinition, ModelObject* object, const WriteOptions& options,
                     io::ObjectOutput& output, WriteInfo& info);

} // namespace solvane::core
