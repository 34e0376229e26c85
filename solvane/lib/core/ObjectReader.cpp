/*
 * Builds a tree of model objects from an encoded input, with the class definitions deciding which
 * members are stored. The entry points for bytes and files prepare an ObjectInput and end in
 * readObject, which resolves the root's class and hands over to readObjectMembers. There a member
 * is matched to a property that reads its own value, or it is skipped. One ReadInfo accompanies
 * the whole read and takes in objects in the order they begin, skipped ones included, because
 * later references count on that numbering. Observers are attached after the complete tree has
 * been read; a failure before that empties the links and the result.
 */
#include "solvane/lib/core/ObjectReader.h"

#include "base/core/FileSystem.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/MemoryStreams.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CompactBinarySerializationFormat.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/PropertyException.h"
#include "solvane/lib/core/ReadInfo.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/SerializationFormat.h"
#include "solvane/lib/core/TypeIdentifier.h"
#include "solvane/lib/core/UnknownClassException.h"

namespace solvane::core {

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint8;

namespace {

// Both classes are dereferenced here, while the exception's base is being constructed, so neither
// may be null.
String unexpectedTypeMessage(const ClassDefinition* expectedClass, const ClassDefinition* foundClass) {
    StringBuilder message("Expected an object of type ");
    message << expectedClass->getQualifiedName() << " but found an object of type " << foundClass->getQualifiedName()
            << ".";
    return String(message);
}

String abstractMessage(const ClassDefinition* abstractClass) {
    StringBuilder message("Cannot read an object of abstract type ");
    message << abstractClass->getQualifiedName() << ".";
    return String(message);
}

String missingMessage(const PropertyDefinition* property) {
    StringBuilder message("Required property ");
    message << property->getName() << " in class " << getOwnerClassName(property) << " not found.";
    return String(message);
}

/// True when `property` has the key's id (not 0) or, for a key without id, its name.
bool matchesKey(const PropertyDefinition* property, const MemberKey& key) {
    // An id decides alone when the key has one; the name is then not compared, even if it differs.
    return key.mId != 0 ? property->getId() == key.mId : property->getName() == key.mName;
}

/// The property a member key names. Members usually arrive in property order, so the properties from `next` on
/// are tried first; anything else goes through the class's lookup.
PropertyDefinition* findProperty(const ClassDefinition& classDefinition, const MemberKey& key, std::size_t& next) {
    // With properties a, b, c and `next` 0, key b matches at index 1 and sets `next` to 2. A
    // following key a is not found from c onwards, so the class's lookup answers and `next` stays
    // 2, ready for c.
    const std::vector<PropertyDefinition*>& properties = classDefinition.getProperties();
    for (std::size_t index = next; index < properties.size(); ++index) {
        if (matchesKey(properties[index], key)) {
            next = index + 1;
            return properties[index];
        }
    }
    return classDefinition.getProperty(key);
}

/// Skips a value of a member that is not read: objects and object lists through the reader, so that the objects
/// they hold keep their reference numbers; anything else through its identifier.
void skipValue(const Model& model, const io::TypeIdentifier* type, io::ObjectInput& input, const ReadOptions& options,
               ReadInfo& info) {
    // Type identifiers are compared by address, which relies on the input handing out the shared
    // instances.
    if (type == io::ObjectTypeIdentifier::instance())
        skipObject(model, input, options, info);
    else if (type == io::ObjectListTypeIdentifier::instance())
        skipObjectList(model, input, options, info);
    else
        type->skip(input);
}

} // namespace

// ---- reading a tree ----

void readObject(const ClassDefinition& expectedClass, SmartPtr<ModelObject>& result, io::ObjectInput& input,
                const ReadOptions& options) {
    // Lives for one read, so object numbers start afresh with each root.
    ReadInfo info;
    try {
        const ClassDefinition* classDefinition = resolveClassToRead(expectedClass, input);
        readObjectMembers(*classDefinition, result, input, options, info);
        // Stands inside the try so that a failed check cleans up like a failed read.
        info.checkAllObjectsHeld(result.get());
    } catch (...) {
        // Objects of the tree can refer to each other, and counted references in a cycle would
        // outlive the result. The links are therefore emptied from the first object on, before the
        // root is let go.
        info.releaseLinksFrom(0);
        result = nullptr;
        throw;
    }
    // Waits until the tree is whole, so the observers are not attached while members are still
    // being filled in.
    ModelObject::attachAllObservers(result.get());
}

void readObject(const ClassDefinition& expectedClass, SmartPtr<ModelObject>& result, io::ObjectInput& input) {
    readObject(expectedClass, result, input, messageReadOptions());
}

void readObjectFromBytes(const ClassDefinition& expectedClass, SmartPtr<ModelObject>& result,
                         const std::vector<uint8>& bytes, io::SerializationFormat& format, const ReadOptions& options) {
    // The compact reader takes bytes in memory straight from the span; other formats read through a stream.
    if (auto* compact = dynamic_cast<CompactBinarySerializationFormat*>(&format)) {
        SmartPtr<io::ObjectInput> input = compact->createObjectInput(bytes.data(), bytes.size());
        readObject(expectedClass, result, *input, options);
        return;
    }
    // The stream works on the caller's vector through a pointer, and is declared before the input
    // so that it is destroyed after it.
    SmartPtr<base::core::InputStream> stream(new base::core::VectorInputStream(&bytes));
    SmartPtr<io::ObjectInput> input = format.createObjectInput(stream.get());
    readObject(expectedClass, result, *input, options);
}

void readObjectFromData(const ClassDefinition& expectedClass, SmartPtr<ModelObject>& result,
                        const std::vector<uint8>& bytes, const ReadOptions& options) {
    // Being a compact format, it makes readObjectFromBytes take its in-memory branch, without a
    // stream.
    SmartPtr<CompactBinarySerializationFormat> format(
        new CompactBinarySerializationFormat(expectedClass.getModel(), &options));
    readObjectFromBytes(expectedClass, result, bytes, *format, options);
}

void readObjectFromFile(const ClassDefinition& expectedClass, SmartPtr<ModelObject>& result,
                        const base::core::Path& path, io::SerializationFormat& format, const ReadOptions& options) {
    SmartPtr<base::core::InputStream> stream =
        base::core::LocalFileSystem::instance().createInputStream(path, format.getTextEncoding());
    SmartPtr<io::ObjectInput> input = format.createObjectInput(stream.get());
    // The file is closed on both paths; after a failure the reader's own exception travels on.
    try {
        readObject(expectedClass, result, *input, options);
    } catch (...) {
        stream->close();
        throw;
    }
    stream->close();
}

void readObjectFromFile(const ClassDefinition& expectedClass, SmartPtr<ModelObject>& result,
                        const base::core::Path& path, io::SerializationFormat& format) {
    readObjectFromFile(expectedClass, result, path, format, messageReadOptions());
}

// ---- reading one object ----

ClassDefinition* resolveClassToRead(const ClassDefinition& expectedClass, io::ObjectInput& input) {
    // Consumes the start of the object, so the caller must continue with the members and not begin
    // the object again.
    const ClassKey key = input.beginObject();
    ClassDefinition* found = expectedClass.getModel()->resolveClass(key);
    // The exact class passes without a hierarchy walk. Otherwise the question goes to the
    // superclass: for a direct subclass that is the expected class itself, so isSubclassOf has to
    // answer true for equal classes. A class without superclass is refused.
    if (found != &expectedClass) {
        const ClassDefinition* superclass = found->getSuperclass();
        if (superclass == nullptr || !superclass->isSubclassOf(&expectedClass))
            throw UnexpectedObjectTypeException(&expectedClass, found);
    }
    // Tested after the type check, so an abstract class of the wrong type is reported as
    // unexpected, not as abstract.
    if (found->isAbstract())
        throw CannotReadAbstractObjectException(found);
    return found;
}

void readObjectMembers(const ClassDefinition& classDefinition, SmartPtr<ModelObject>& result, io::ObjectInput& input,
                       const ReadOptions& options, ReadInfo& info) {
    ModelObject* object = classDefinition.allocateInstance();
    // The counted handle takes the new object at once, so an exception while reading members
    // cannot leak it.
    result = object;
    object->bindRelationships();
    // Registered before its members are read, so an enclosing object gets a lower number than the
    // objects inside it: an outer object at index 0 puts its first inner one at 1.
    info.beginObject(object, &classDefinition);
    std::size_t nextProperty = 0;
    while (!input.isAtEndOfMembers()) {
        const MemberKey key = input.nextMember();
        PropertyDefinition* property = findProperty(classDefinition, key, nextProperty);
        const io::TypeIdentifier* type = input.readTypeCode();
        if (property != nullptr && options.shouldRead(property)) {
            // Skipped members are not recorded, so for endObject a property the options refuse
            // counts as not supplied.
            info.memberRead(property);
            property->readValue(input, options, info, type, object);
        } else {
            skipValue(*classDefinition.getModel(), type, input, options, info);
        }
        input.endMember();
    }
    input.endObject();
    info.endObject(object, options);
    // Comes last, once endObject has dealt with the properties no member supplied. Objects read
    // inside this one have had their own onRead by then.
    object->onRead(options);
}

SmartPtr<ModelObject> readInlineObjectOf(const ClassDefinition& expectedClass, io::ObjectInput& input,
                                         const ReadOptions& options, ReadInfo& info) {
    // Unlike readObject, this shares the caller's ReadInfo and neither cleans up nor attaches
    // observers; the outermost readObject does both for the whole tree.
    const ClassDefinition* classDefinition = resolveClassToRead(expectedClass, input);
    SmartPtr<ModelObject> object;
    readObjectMembers(*classDefinition, object, input, options, info);
    return object;
}

// ---- skipping ----

void skipObject(const Model& model, io::ObjectInput& input, const ReadOptions& options, ReadInfo& info) {
    const ClassKey key = input.beginObject();
    const ClassDefinition* classDefinition = nullptr;
    try {
        classDefinition = model.resolveClass(key);
    } catch (const UnknownClassException&) {
        // The placeholder is added before the members are skipped, matching the order in which a
        // known object registers. If the unknown object takes index 5, an object inside it still
        // gets 6.
        info.addPlaceholder();
        while (!input.isAtEndOfMembers()) {
            input.nextMember();
            skipValue(model, input.readTypeCode(), input, options, info);
            input.endMember();
        }
        input.endObject();
        return;
    }
    // An abstract class cannot be allocated; the input is refused like a value of that class anywhere else.
    if (classDefinition->isAbstract())
        throw CannotReadAbstractObjectException(classDefinition);
    // The count before reading is the index the dropped object will get. With 4 objects so far, it
    // and everything inside it occupy the entries from 4 on, and exactly those are cleared below.
    const std::size_t first = info.getObjectCount();
    SmartPtr<ModelObject> dropped;
    // The dropped object is read in full, so bad input inside it fails the whole read, and its
    // onRead runs too.
    readObjectMembers(*classDefinition, dropped, input, options, info);
    // The objects go with `dropped`; their entries become placeholders so that no later reference reaches them.
    info.releaseLinksFrom(first);
    info.forgetObjectsFrom(first);
}

void skipObjectList(const Model& model, io::ObjectInput& input, const ReadOptions& options, ReadInfo& info) {
    input.beginObjectList();
    while (!input.isObjectListAtEnd()) {
        // Items that are not inline objects skip themselves through their identifier; inline ones
        // need skipObject to keep the numbering.
        const io::TypeIdentifier* type = input.readItemTypeCode();
        if (type == io::ObjectTypeIdentifier::instance())
            skipObject(model, input, options, info);
        else
            type->skip(input);
    }
    input.endObjectList();
}

// ---- exceptions ----

UnexpectedObjectTypeException::UnexpectedObjectTypeException(const ClassDefinition* expectedClass,
                                                             const ClassDefinition* foundClass)
    : SerializationException(unexpectedTypeMessage(expectedClass, foundClass)), mExpectedClass(expectedClass),
      mFoundClass(foundClass) {}

// The class is kept as a plain pointer, so the class definition must outlive the exception and its
// clones.
CannotReadAbstractObjectException::CannotReadAbstractObjectException(const ClassDefinition* abstractClass)
    : SerializationException(abstractMessage(abstractClass)), mAbstractClass(abstractClass) {}

// The property is kept through a counted handle, so it stays valid for as long as the exception or
// a clone exists.
MissingPropertyException::MissingPropertyException(PropertyDefinition* property)
    : SerializationException(missingMessage(property)), mProperty(property) {}

} // namespace solvane::core
