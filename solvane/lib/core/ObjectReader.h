#pragma once

// The generic object reader: reads a tree of model objects from any ObjectInput (compact binary, JSON) through the
// meta-model. An object is its class (checked against the class expected where it stands) and then its members; a
// member that the class does not know, or that the read options do not admit, is skipped. Properties that no
// member supplied are reset to their defaults, or refused when required.

#include "base/core/Path.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "solvane/lib/core/SerializationException.h"

#include <vector>

namespace solvane::io {
class ObjectInput;
class SerializationFormat;
} // namespace solvane::io

namespace solvane::core {

class ClassDefinition;
class Model;
class ModelObject;
class PropertyDefinition;
class ReadInfo;
class ReadOptions;

/// Reads the tree that begins at the input into `result`. The root's class must be `expectedClass` or a subclass.
/// On failure the exception propagates and `result` is left empty; the relationships of every object the read made
/// are emptied, so no reference among them keeps one alive.
void readObject(const ClassDefinition& expectedClass, base::core::SmartPtr<ModelObject>& result,
                io::ObjectInput& input, const ReadOptions& options);
/// readObject with messageReadOptions().
void readObject(const ClassDefinition& expectedClass, base::core::SmartPtr<ModelObject>& result,
                io::ObjectInput& input);
/// Reads the tree encoded in `bytes` with an input of `format`. Data that ends early or is corrupt raises an
/// exception like any other input: a message is outside input and never ends the process.
void readObjectFromBytes(const ClassDefinition& expectedClass, base::core::SmartPtr<ModelObject>& result,
                         const std::vector<base::core::uint8>& bytes, io::SerializationFormat& format,
                         const ReadOptions& options);
/// readObjectFromBytes with a compact format over the expected class's model and `options` (counted options:
/// a process-wide instance or one made with new).
void readObjectFromData(const ClassDefinition& expectedClass, base::core::SmartPtr<ModelObject>& result,
                        const std::vector<base::core::uint8>& bytes, const ReadOptions& options);
/// Reads the tree in the file at `path` (opened with the format's text encoding) and closes the file.
void readObjectFromFile(const ClassDefinition& expectedClass, base::core::SmartPtr<ModelObject>& result,
                        const base::core::Path& path, io::SerializationFormat& format, const ReadOptions& options);
/// readObjectFromFile with messageReadOptions().
void readObjectFromFile(const ClassDefinition& expectedClass, base::core::SmartPtr<ModelObject>& result,
                        const base::core::Path& path, io::SerializationFormat& format);

/// The class of the object that begins at the input: resolved in the expected class's model, which must be the
/// expected class or a proper subclass (UnexpectedObjectTypeException) and concrete
/// (CannotReadAbstractObjectException).
ClassDefinition* resolveClassToRead(const ClassDefinition& expectedClass, io::ObjectInput& input);
/// Allocates an object of `classDefinition` into `result` and reads its members up to the object's end.
void readObjectMembers(const ClassDefinition& classDefinition, base::core::SmartPtr<ModelObject>& result,
                       io::ObjectInput& input, const ReadOptions& options, ReadInfo& info);
/// Reads an object inline where `expectedClass` stands (resolveClassToRead, then readObjectMembers).
base::core::SmartPtr<ModelObject> readInlineObjectOf(const ClassDefinition& expectedClass, io::ObjectInput& input,
                                                     const ReadOptions& options, ReadInfo& info);
/// Skips an object value of a member that is not read; a known class is read and dropped, an unknown one keeps
/// a placeholder so that later references keep their numbers. Later references to dropped objects are bad ones.
/// Classes are resolved in `model`.
void skipObject(const Model& model, io::ObjectInput& input, const ReadOptions& options, ReadInfo& info);
/// Skips an object list of a member that is not read.
void skipObjectList(const Model& model, io::ObjectInput& input, const ReadOptions& options, ReadInfo& info);

/// An object of a class other than the one expected (or a subclass of it).
class UnexpectedObjectTypeException : public io::SerializationException {
public:
    /// "Expected an object of type <expected> but found an object of type <found>."
    UnexpectedObjectTypeException(const ClassDefinition* expectedClass, const ClassDefinition* foundClass);
    UnexpectedObjectTypeException(const UnexpectedObjectTypeException& other) = default;
    UnexpectedObjectTypeException* clone() const override { return new UnexpectedObjectTypeException(*this); }

    /// The class expected.
    const ClassDefinition* getExpectedClass() const { return mExpectedClass; }
    /// The class found.
    const ClassDefinition* getFoundClass() const { return mFoundClass; }

private:
    const ClassDefinition* mExpectedClass;
    const ClassDefinition* mFoundClass;
};

/// An object of an abstract class in the input.
class CannotReadAbstractObjectException : public io::SerializationException {
public:
    /// "Cannot read an object of abstract type <class>."
    explicit CannotReadAbstractObjectException(const ClassDefinition* abstractClass);
    CannotReadAbstractObjectException(const CannotReadAbstractObjectException& other) = default;
    CannotReadAbstractObjectException* clone() const override { return new CannotReadAbstractObjectException(*this); }

    /// The abstract class.
    const ClassDefinition* getAbstractClass() const { return mAbstractClass; }

private:
    const ClassDefinition* mAbstractClass;
};

/// A required property that no member of the input supplied.
class MissingPropertyException : public io::SerializationException {
public:
    /// "Required property <name> in class <owner> not found."
    explicit MissingPropertyException(PropertyDefinition* property);
    MissingPropertyException(const MissingPropertyException& other) = default;
    MissingPropertyException* clone() const override { return new MissingPropertyException(*this); }

    /// The property.
    PropertyDefinition* getProperty() const { return mProperty.get(); }

private:
    base::core::SmartPtr<PropertyDefinition> mProperty;
};

} // namespace solvane::core
