#include "engine/slave/model-schema/test/CompactRoundTrip.h"

#include "engine/slave/model-schema/test/CoreSchemaFixture.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/SerializationFormat.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using base::core::uint8;
using solvane::core::ClassDefinition;
using solvane::core::ModelObject;
using solvane::core::OneToOneRelationshipDefinition;

/// Builds an object tree in which every property holds its default and every non-nullable one-to-one a target.
/// Strong and shared targets are new objects of the first concrete class (in model order) that fits and is not being
/// built further up the same branch (a class that requires a target of its own kind would nest forever). A weak target
/// is an object already in the tree, else one kept outside it (nothing in the tree holds a weak target alive); the
/// encodings then refer to it by an external reference, as a synchronisation client refers to document objects.
class DefaultTreeBuilder {
public:
    /// The tree rooted at a new object of `classDefinition`, or null with the reason in `failure`.
    SmartPtr<ModelObject> build(const ClassDefinition* classDefinition) {
        mMade.clear();
        mOutside.clear();
        mFailure.clear();
        mBranch.clear();
        SmartPtr<ModelObject> root = make(classDefinition, 0);
        return mFailure.empty() ? root : nullptr;
    }

    /// Why the last build gave up.
    const std::string& failure() const { return mFailure; }
    /// The weak targets kept outside the tree, in the order they were made.
    const std::vector<SmartPtr<ModelObject>>& outside() const { return mOutside; }

private:
    static constexpr int kMaximumDepth = 12;

    /// `target` when it is concrete, else the first concrete class in model order that derives from it; never one
    /// in `avoid`.
    static const ClassDefinition* concreteClassFor(const ClassDefinition* target,
                                                   const std::vector<const ClassDefinition*>& avoid = {}) {
        auto avoided = [&avoid](const ClassDefinition* c) {
            return std::find(avoid.begin(), avoid.end(), c) != avoid.end();
        };
        if (!target->isAbstract())
            return avoided(target) ? nullptr : target;
        for (const ClassDefinition* c : coreModel().getClasses()) {
            if (!c->isAbstract() && c->isSubclassOf(target) && !avoided(c))
                return c;
        }
        return nullptr;
    }

    SmartPtr<ModelObject> make(const ClassDefinition* classDefinition, int depth) {
        if (depth > kMaximumDepth) {
            mFailure = "required targets nest deeper than " + std::to_string(kMaximumDepth);
            return nullptr;
        }
        SmartPtr<ModelObject> object(classDefinition->allocateInstance());
        object->bindRelationships();
        mMade.push_back(object.get());
        mBranch.push_back(classDefinition);
        for (solvane::core::PropertyDefinition* property : classDefinition->getProperties())
            property->resetToDefault(object.get());
        for (solvane::core::RelationshipDefinition* relationship : classDefinition->getRelationships()) {
            auto* one = dynamic_cast<OneToOneRelationshipDefinition*>(relationship);
            if (one == nullptr || one->isNullable() || !mFailure.empty())
                continue;
            if (one->isWeak()) {
                ModelObject* inTree = nullptr;
                for (ModelObject* made : mMade) {
                    if (made->getClassDefinition()->isSubclassOf(one->getTargetClass())) {
                        inTree = made;
                        break;
                    }
                }
                if (inTree == nullptr) {
                    const ClassDefinition* targetClass = concreteClassFor(one->getTargetClass());
                    if (targetClass == nullptr) {
                        mFailure = "no concrete class for " + one->getName().toStdString();
                        continue;
                    }
                    mOutside.emplace_back(targetClass->allocateInstance());
                    mOutside.back()->bindRelationships();
                    inTree = mOutside.back().get();
                }
                one->storeTarget(object.get(), inTree);
                continue;
            }
            const ClassDefinition* targetClass = concreteClassFor(one->getTargetClass(), mBranch);
            if (targetClass == nullptr) {
                mFailure = "no concrete class for " + one->getName().toStdString();
                continue;
            }
            SmartPtr<ModelObject> target = make(targetClass, depth + 1);
            if (target != nullptr)
                one->storeTarget(object.get(), target.get());
        }
        mBranch.pop_back();
        return object;
    }

    std::vector<ModelObject*> mMade;
    std::vector<const ClassDefinition*> mBranch;
    std::vector<SmartPtr<ModelObject>> mOutside;
    std::string mFailure;
};

/// The text that names the outside object at `index`.
base::core::String outsideReference(std::size_t index) {
    return base::core::String(("outside " + std::to_string(index)).c_str());
}

/// A form's write options that leave the builder's outside objects out of the tree, by reference.
class OutsideWriteOptions : public solvane::core::WriteOptions {
public:
    OutsideWriteOptions(const solvane::core::WriteOptions& form, const std::vector<SmartPtr<ModelObject>>& outside)
        : WriteOptions(form.getPredicate(), form.getLabel()), mOutside(outside) {}

    bool isObjectExternal(ModelObject* target, ModelObject*) const override {
        return indexOf(target) < mOutside.size();
    }
    base::core::String getExternalReference(ModelObject* target, ModelObject*) const override {
        return outsideReference(indexOf(target));
    }

private:
    std::size_t indexOf(ModelObject* target) const {
        std::size_t index = 0;
        while (index < mOutside.size() && mOutside[index].get() != target)
            ++index;
        return index;
    }

    const std::vector<SmartPtr<ModelObject>>& mOutside;
};

/// A form's read options that resolve the references of OutsideWriteOptions.
class OutsideReadOptions : public solvane::core::ReadOptions {
public:
    OutsideReadOptions(const solvane::core::ReadOptions& form, const std::vector<SmartPtr<ModelObject>>& outside)
        : ReadOptions(form.getPredicate()), mOutside(outside) {}

    ModelObject* resolveExternalReference(solvane::core::PropertyDefinition* relationship,
                                          base::core::String reference) const override {
        for (std::size_t index = 0; index < mOutside.size(); ++index) {
            if (reference == outsideReference(index))
                return mOutside[index].get();
        }
        return ReadOptions::resolveExternalReference(relationship, reference);
    }

private:
    const std::vector<SmartPtr<ModelObject>>& mOutside;
};

struct EncodingCase {
    const char* label;
    const solvane::core::WriteOptions& (*writeOptions)();
    const solvane::core::ReadOptions& (*readOptions)();
};

/// The tree under `root` in `format`, or in the compact encoding when `format` is null.
std::vector<uint8> encode(ModelObject* root, solvane::io::SerializationFormat* format,
                          const solvane::core::WriteOptions& options) {
    std::vector<uint8> bytes;
    if (format == nullptr)
        solvane::core::writeObjectToBuffer(root, bytes, options);
    else
        solvane::core::writeObjectToBuffer(root, bytes, *format, options);
    return bytes;
}

/// The tree encoded in `bytes` in `format`, or in the compact encoding when `format` is null.
SmartPtr<ModelObject> decode(const std::vector<uint8>& bytes, solvane::io::SerializationFormat* format,
                             const solvane::core::ReadOptions& options) {
    const ClassDefinition& objectClass = *coreModel().getCoreModule()->getObjectClass();
    SmartPtr<ModelObject> result;
    if (format == nullptr)
        solvane::core::readObjectFromData(objectClass, result, bytes, options);
    else
        solvane::core::readObjectFromBytes(objectClass, result, bytes, *format, options);
    return result;
}

/// The round trip of every concrete class of `moduleName` in both forms, in `format` (null: the compact encoding).
/// A text format's second writing must equal its first, and the tree read back must also give the original's
/// compact bytes: a member the text lost or altered on the way shows there even when both texts agree.
int32 expectRoundTrips(const char* moduleName, solvane::io::SerializationFormat* format) {
    const EncodingCase cases[] = {
        {"document form", solvane::core::fullWriteOptions, solvane::core::documentReadOptions},
        {"message form", solvane::core::messageWriteOptions, solvane::core::messageReadOptions},
    };
    const solvane::core::ModuleDefinition* module = coreModel().findModule(moduleName);
    if (module == nullptr) {
        ADD_FAILURE() << "no module " << moduleName;
        return 0;
    }
    const std::string encoding = format == nullptr ? "compact" : "JSON";
    int32 concrete = 0;
    for (const EncodingCase& form : cases) {
        concrete = 0;
        for (const auto& c : module->getClasses()) {
            if (c->isAbstract())
                continue;
            ++concrete;
            const std::string name = c->getName().toStdString() + " (" + encoding + ", " + form.label + ")";
            DefaultTreeBuilder builder;
            SmartPtr<ModelObject> object = builder.build(c.get());
            if (object == nullptr) {
                ADD_FAILURE() << name << ": " << builder.failure();
                continue;
            }
            SmartPtr<OutsideWriteOptions> writeOptions(new OutsideWriteOptions(form.writeOptions(), builder.outside()));
            SmartPtr<OutsideReadOptions> readOptions(new OutsideReadOptions(form.readOptions(), builder.outside()));
            std::vector<uint8> bytes;
            std::vector<uint8> again;
            std::vector<uint8> compact;
            std::vector<uint8> compactAgain;
            SmartPtr<ModelObject> copy;
            try {
                bytes = encode(object.get(), format, *writeOptions);
                copy = decode(bytes, format, *readOptions);
                if (copy == nullptr) {
                    ADD_FAILURE() << name << ": nothing read back";
                    continue;
                }
                again = encode(copy.get(), format, *writeOptions);
                if (format != nullptr) {
                    compact = encode(object.get(), nullptr, *writeOptions);
                    compactAgain = encode(copy.get(), nullptr, *writeOptions);
                }
            } catch (const base::core::Exception& e) {
                ADD_FAILURE() << name << ": " << e.getMessage().toStdString();
                continue;
            }
            EXPECT_EQ(copy->getClassDefinition(), c.get()) << name;
            if (format == nullptr) {
                if (bytes.size() < 4U) {
                    ADD_FAILURE() << name << ": " << bytes.size() << " bytes written";
                    continue;
                }
                EXPECT_EQ(static_cast<int32>(bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]), c->getId())
                    << name;
                EXPECT_EQ(again, bytes) << name;
            } else {
                const std::string text(bytes.begin(), bytes.end());
                EXPECT_EQ(std::string(again.begin(), again.end()), text) << name;
                EXPECT_EQ(compactAgain, compact) << name << " read back from\n" << text;
            }
        }
    }
    return concrete;
}

} // namespace

int32 expectConcreteClassesRoundTrip(const char* moduleName) {
    return expectRoundTrips(moduleName, nullptr);
}

int32 expectConcreteClassesRoundTripAsJSON(const char* moduleName) {
    return expectRoundTrips(moduleName, &solvane::json_io::JSONSerializationFormat::instance());
}

} // namespace vnl::core::test
