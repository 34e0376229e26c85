#pragma once

// Aims: name a place in an object tree relative to its root (the root, a member of an object, one element of a
// one-to-many relationship, or a one-to-one relationship member), write it as text, compare it, and look it up
// again from a root.
//
// Notes:
// - Paths are immutable chains ending in the process-wide root path, shared by counted references; they may be
//   shared between threads, but building and resolving read the tree and so run on the tree's thread.
// - Text: steps joined by '/', a list element as "<member>#<index>", a one-to-one relationship member as
//   "$<name>" with no '/' before it; a member step is its id in decimal when ids are asked for and the id is not 0,
//   otherwise its name (a one-to-one step always uses the name). Equality compares the texts with ids.
// - Lookup refuses (PathLookupException) a step that meets no model object or an object whose class does not have
//   the step's member: a path may come from another tree.

#include "base/core/Exception.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

namespace solvane::path_scanner {

/// Root of the failures of model paths.
class ModelPathException : public base::core::Exception {
public:
    /// Stores the message.
    explicit ModelPathException(const base::core::String& message) : Exception(message) {}
    ModelPathException(const ModelPathException& other) = default;
    ModelPathException* clone() const override { return new ModelPathException(*this); }
};

} // namespace solvane::path_scanner

namespace solvane::core {

class MemberDefinition;
class ModelObject;
class OneToManyRelationshipDefinition;
class OneToOneRelationshipDefinition;

/// A path could not be looked up; nothing was changed.
class PathLookupException : public path_scanner::ModelPathException {
public:
    /// Stores the message.
    explicit PathLookupException(const base::core::String& message) : ModelPathException(message) {}
    PathLookupException(const PathLookupException& other) = default;
    PathLookupException* clone() const override { return new PathLookupException(*this); }
};

/// An indexed step whose index is not below the relationship's number of elements.
class PathIndexOutOfRangeException : public PathLookupException {
public:
    /// "Path index out of range".
    explicit PathIndexOutOfRangeException(base::core::uint64 index);
    PathIndexOutOfRangeException(const PathIndexOutOfRangeException& other) = default;
    PathIndexOutOfRangeException* clone() const override { return new PathIndexOutOfRangeException(*this); }

    /// The refused index.
    base::core::uint64 getIndex() const { return mIndex; }

private:
    base::core::uint64 mIndex;
};

/// The address of an object or member relative to the root of its tree.
class ModelPath : public base::core::Object {
public:
    /// The text with names: toText(false).
    base::core::String toString() const override;
    /// The object or member handle the path names in the tree below `root`.
    virtual base::core::SmartPtr<base::core::Object> resolve(ModelObject* root) const = 0;
    /// Writes the text to a text output; member steps by id when `useIds` (and the id is not 0).
    virtual void appendText(base::core::OutputStream& output, bool useIds) const = 0;
    /// True when both texts with ids have the same code points.
    virtual bool equals(const ModelPath* other) const;
    /// !equals(other).
    virtual bool notEquals(const ModelPath* other) const;
    /// The text as a String.
    virtual base::core::String toText(bool useIds) const;

protected:
    ModelPath() = default;
};

/// The root object of a tree.
class RootPath final : public ModelPath {
public:
    /// The process-wide instance.
    static RootPath* instance();

    /// The root itself.
    base::core::SmartPtr<base::core::Object> resolve(ModelObject* root) const override;
    /// Nothing.
    void appendText(base::core::OutputStream& output, bool useIds) const override;

private:
    RootPath() = default;
};

/// A member of the object at the parent path (for a one-to-one relationship: its target).
class MemberPath : public ModelPath {
public:
    /// The member `member` of the object at `parent`.
    MemberPath(base::core::SmartPtr<ModelPath> parent, base::core::SmartPtr<MemberDefinition> member);
    ~MemberPath() override;

    /// The member handle; for a one-to-one relationship its target (null when unset).
    base::core::SmartPtr<base::core::Object> resolve(ModelObject* root) const override;
    /// "[parent/]member".
    void appendText(base::core::OutputStream& output, bool useIds) const override;
    /// The parent path.
    virtual const base::core::SmartPtr<ModelPath>& getParent() const;
    /// The member definition.
    virtual MemberDefinition* getMember() const;

private:
    base::core::SmartPtr<ModelPath> mParent;
    base::core::SmartPtr<MemberDefinition> mMember;
};

/// The element at a position of a one-to-many relationship of the object at the parent path.
class IndexedMemberPath : public ModelPath {
public:
    /// Element `index` of `member` (not counted: definitions live as long as their classes) at `parent`.
    IndexedMemberPath(base::core::SmartPtr<ModelPath> parent, OneToManyRelationshipDefinition* member,
                      base::core::uint64 index);
    ~IndexedMemberPath() override;

    /// The element; PathIndexOutOfRangeException when the index is not below the count.
    base::core::SmartPtr<base::core::Object> resolve(ModelObject* root) const override;
    /// "[parent/]member#index".
    void appendText(base::core::OutputStream& output, bool useIds) const override;
    /// The parent path.
    virtual const base::core::SmartPtr<ModelPath>& getParent() const;
    /// The relationship.
    virtual OneToManyRelationshipDefinition* getMember() const;
    /// The position.
    virtual base::core::uint64 getIndex() const;

private:
    base::core::SmartPtr<ModelPath> mParent;
    OneToManyRelationshipDefinition* mMember;
    base::core::uint64 mIndex;
};

/// A one-to-one relationship member itself (not its target) of the object at the parent path.
class OneToOneRelationshipPath : public ModelPath {
public:
    /// The relationship `member` (not counted) of the object at `parent`.
    OneToOneRelationshipPath(base::core::SmartPtr<ModelPath> parent, OneToOneRelationshipDefinition* member);
    ~OneToOneRelationshipPath() override;

    /// The relationship's member handle.
    base::core::SmartPtr<base::core::Object> resolve(ModelObject* root) const override;
    /// "parent$name", always with the name.
    void appendText(base::core::OutputStream& output, bool useIds) const override;
    /// The parent path.
    virtual const base::core::SmartPtr<ModelPath>& getParent() const;
    /// The relationship.
    virtual OneToOneRelationshipDefinition* getMember() const;

private:
    base::core::SmartPtr<ModelPath> mParent;
    OneToOneRelationshipDefinition* mMember;
};

} // namespace solvane::core
