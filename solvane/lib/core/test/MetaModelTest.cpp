/*
 * Builds small schemas in a model and checks what the meta model answers about modules, classes,
 * members, enumerations and names. Class definitions here are written in three steps: the
 * constructor sets name and id, linkSuperclass() finds the superclass, and defineMembers()
 * registers the members, inherited ones first. A module therefore has to be added to a model
 * before it is linked, because linking looks up other modules and classes through that model.
 * ensureShapes() and ensureLabels() keep this order and reuse a module that is already registered.
 * The last part adds a concrete class with a real attribute, to test copying and the creation of
 * instances.
 */
#include "base/core/Assert.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CloneInformation.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/IDAttributeDefinition.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ModuleDefinition.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/TypeIdentifier.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"
#include "solvane/lib/core/UUIDAttributeDefinition.h"
#include "solvane/lib/core/UniqueObjectClassDefinition.h"
#include "solvane/lib/core/UnknownClassException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace solvane::core {
namespace {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;

/// A property as a generated definition would declare it; it stores nothing.
class TestProperty final : public PropertyDefinition {
public:
    // Transience is handed to the base class; it is the one property of the definition that a
    // redefinition in this schema changes.
    TestProperty(const char* name, int32 id, bool transient = false) : PropertyDefinition(name, id, transient) {}

    SmartPtr<Type> getType() const override { return ValueType::ofInt32(); }
    ClassDefinition* getDeclaringClass() const override { return nullptr; }
    SmartPtr<Member> createMember(ModelObject*) const override { return nullptr; }
    const io::TypeIdentifier* getTypeIdentifier() const override { return io::Int32TypeIdentifier::instance(); }
    // The value functions return null or do nothing, so this definition suits tests of
    // registration and lookup, but not tests that copy or read objects. DotClass further down has
    // a working attribute for that.
    SmartPtr<Object> getValue(ModelObject*) const override { return nullptr; }
    bool isRequired() const override { return false; }
    bool hasDefault() const override { return false; }
    bool isDefault(ModelObject*) const override { return false; }
    void resetToDefault(ModelObject*) const override {}
    void copyValue(ModelObject*, ModelObject*, CloneInformation*, ModelObject*) const override {}
    void readValue(io::ObjectInput&, const ReadOptions&, ReadInfo&, const io::TypeIdentifier*,
                   ModelObject*) const override {}
    void writeValue(ModelObject*, const WriteOptions&, io::ObjectOutput&, WriteInfo&) const override {}
};

/// A member that is no property (as an operation is).
class TestMember final : public MemberDefinition {
public:
    TestMember(const char* name, int32 id) : MemberDefinition(name, id) {}
    // Deriving from MemberDefinition directly keeps this member out of getProperties() while
    // getMembers() still lists it.
    SmartPtr<Type> getType() const override { return VoidType::instance(); }
    ClassDefinition* getDeclaringClass() const override { return nullptr; }
    SmartPtr<Member> createMember(ModelObject*) const override { return nullptr; }
};

// A small schema written the way the generator writes one: module "shapes" (depends on "core") with the abstract
// class "shape" and its subclass "circle", which redefines "color"; module "labels" (depends on "shapes") with the
// class "label" whose member ids repeat those of "shape".

/// "shapes.shape" (100): "name" (1), "color" (2).
class ShapeClass : public ObjectClassDefinition {
public:
    ShapeClass() : ObjectClassDefinition("shape", 100) {}

    // Goes through getModel(), so the module must already belong to a model when this runs.
    void linkSuperclass() override { setSuperclass(getModel()->getCoreModule()->getObjectClass()); }
    void defineMembers() override {
        // Has to come first: it registers "managed_object_ID", and the order of the calls is the
        // order in which members are listed.
        ObjectClassDefinition::defineMembers();
        defineMember(mNameDefinition, createNameDefinition());
        defineMember(mColorDefinition, createColorDefinition());
    }
    // The definitions are made in virtual functions so that a subclass can supply another object
    // while defineMembers() still decides name, order and field.
    virtual SmartPtr<TestProperty> createNameDefinition() { return new TestProperty("name", 1); }
    virtual SmartPtr<TestProperty> createColorDefinition() { return new TestProperty("color", 2); }

    SmartPtr<TestProperty> mNameDefinition;
    SmartPtr<TestProperty> mColorDefinition;

protected:
    // Lets a subclass pass its own name and id, since the public constructor fixes both to those
    // of "shape".
    ShapeClass(const char* name, int32 id) : ObjectClassDefinition(name, id) {}
};

/// "shapes.circle" (101) below "shape": redefines "color" (transient here), adds "radius" (3) and "area" (4, no
/// property).
class CircleClass final : public ShapeClass {
public:
    CircleClass() : ShapeClass("circle", 101) {}

    // Needed because the inherited answer is that the class is abstract; "shape" leaves it that
    // way.
    bool isAbstract() const override { return false; }
    // Looks within its own module by the unqualified name. Both classes are added in the module's
    // constructor, so "shape" can be found by the time of linking.
    void linkSuperclass() override { setSuperclass(getModule()->findClass("shape")); }
    void defineMembers() override {
        // Runs the inherited code on this object: it creates a separate "name" for the circle and,
        // through the virtual call, the circle's own "color". Registering "color" again here is
        // not needed.
        ShapeClass::defineMembers();
        defineMember(mRadiusDefinition, SmartPtr<TestProperty>(new TestProperty("radius", 3)));
        defineMember(mAreaDefinition, SmartPtr<TestMember>(new TestMember("area", 4)));
    }
    // Keeps name and id of the inherited "color" and changes just the transient flag.
    SmartPtr<TestProperty> createColorDefinition() override { return new TestProperty("color", 2, true); }

    SmartPtr<TestProperty> mRadiusDefinition;
    SmartPtr<TestMember> mAreaDefinition;
};

/// "labels.label" (200): "text" (1), "name_only" (0, known by name only).
class LabelClass final : public ObjectClassDefinition {
public:
    LabelClass() : ObjectClassDefinition("label", 200) {}

    void linkSuperclass() override { setSuperclass(getModel()->getCoreModule()->getObjectClass()); }
    void defineMembers() override {
        ObjectClassDefinition::defineMembers();
        defineMember(mTextDefinition, SmartPtr<TestProperty>(new TestProperty("text", 1)));
        // Id 0 stands for having no id, so a lookup by number must not find this member.
        defineMember(mNameOnlyDefinition, SmartPtr<TestProperty>(new TestProperty("name_only", 0)));
    }

    SmartPtr<TestProperty> mTextDefinition;
    SmartPtr<TestProperty> mNameOnlyDefinition;
};

class ShapesModule final : public ModuleDefinition {
public:
    // The class fields below have default initialisers, which run before this body, so both
    // pointers are set when they are added.
    ShapesModule() : ModuleDefinition("shapes") {
        addClass(mShape.get());
        addClass(mCircle.get());
    }
    // Separate from the constructor because a module has no model yet while it is being
    // constructed.
    void link() {
        addDependency(getModel()->getCoreModule());
        linkClasses();
    }

    SmartPtr<ShapeClass> mShape = new ShapeClass();
    SmartPtr<CircleClass> mCircle = new CircleClass();
};

class LabelsModule final : public ModuleDefinition {
public:
    LabelsModule() : ModuleDefinition("labels") { addClass(mLabel.get()); }
    void link() {
        // The shapes module must be registered by now; ensureLabels() sees to that before it
        // creates this module.
        addDependency(getModel()->findModule("shapes"));
        linkClasses();
    }

    SmartPtr<LabelClass> mLabel = new LabelClass();
};

/// The registration functions: each registers its module once per model, after its dependencies.
ShapesModule* ensureShapes(Model& model) {
    // A second call returns the registered module. The cast relies on the name alone, so no other
    // kind of module may be registered as "shapes" in a model given to this function.
    if (ModuleDefinition* existing = model.findModule("shapes"))
        return static_cast<ShapesModule*>(existing);
    SmartPtr<ShapesModule> module = new ShapesModule();
    // Must precede link(), which asks the module for its model.
    model.addModule(module.get());
    module->link();
    // The local smart pointer ends here, so the returned plain pointer depends on the model
    // holding the module and is valid for as long as the model does.
    return module.get();
}

LabelsModule* ensureLabels(Model& model) {
    if (ModuleDefinition* existing = model.findModule("labels"))
        return static_cast<LabelsModule*>(existing);
    // Registers the dependency first, which puts "shapes" before "labels" in the model's module
    // list.
    ensureShapes(model);
    SmartPtr<LabelsModule> module = new LabelsModule();
    model.addModule(module.get());
    module->link();
    return module.get();
}

// Keeps the order in which the class lists its members, so the comparisons in the tests check
// order as well as content.
std::vector<std::string> memberNames(const ClassDefinition* classDefinition) {
    std::vector<std::string> names;
    for (const SmartPtr<MemberDefinition>& member : classDefinition->getMembers())
        names.push_back(member->getName().toStdString());
    return names;
}

// The same for properties; members that are no property, such as "area", drop out.
std::vector<std::string> propertyNames(const ClassDefinition* classDefinition) {
    std::vector<std::string> names;
    for (const PropertyDefinition* property : classDefinition->getProperties())
        names.push_back(property->getName().toStdString());
    return names;
}

class MetaModelTest : public ::testing::Test {
protected:
    // Created anew for each test, so modules and classes registered by one test are not seen by
    // the next.
    SmartPtr<Model> mModel = new Model();
};

TEST_F(MetaModelTest, TheCoreModuleComesFirstWithItsTwoAbstractClasses) {
    // A new model already has the core module in it without any registration call.
    ASSERT_EQ(mModel->getModuleCount(), 1);
    CoreModuleDefinition* core = mModel->getCoreModule();
    EXPECT_EQ(mModel->getModules().front(), core);
    EXPECT_EQ(core->getName(), "core");
    EXPECT_EQ(core->getModel(), mModel.get());

    ObjectClassDefinition* object = core->getObjectClass();
    UniqueObjectClassDefinition* unique = core->getUniqueObjectClass();
    EXPECT_EQ(mModel->findClassById(10), object);
    EXPECT_EQ(mModel->findClassById(11), unique);
    EXPECT_EQ(mModel->findClass("core.object"), object);
    EXPECT_EQ(object->getQualifiedName(), "core.object");
    EXPECT_EQ(unique->getQualifiedName(), "core.unique_object");
    EXPECT_TRUE(object->isAbstract());
    EXPECT_TRUE(unique->isAbstract());
    EXPECT_EQ(unique->getSuperclass(), object);
    // Compares the whole list, so a subclass registered twice would fail here too.
    EXPECT_EQ(object->getSubclasses(), std::vector<ClassDefinition*>{unique});

    EXPECT_EQ(memberNames(object), std::vector<std::string>{"managed_object_ID"});
    EXPECT_EQ(memberNames(unique), (std::vector<std::string>{"managed_object_ID", "UUID"}));
    // Lookup by id and the typed getter have to give the same definition object, not merely one
    // with equal content.
    EXPECT_EQ(unique->getMember(15), unique->getUUIDAttribute());
    EXPECT_EQ(unique->getMember(14), unique->getIdAttribute());
}

TEST_F(MetaModelTest, TheObjectIdAttributeIsTransientAndOwnedByEachClass) {
    ObjectClassDefinition* object = mModel->getCoreModule()->getObjectClass();
    UniqueObjectClassDefinition* unique = mModel->getCoreModule()->getUniqueObjectClass();
    ObjectClassDefinition::IDAttributeDefinition* id = unique->getIdAttribute();
    ASSERT_NE(id, nullptr);
    EXPECT_NE(id, object->getIdAttribute()) << "every class has its own definition objects";
    EXPECT_EQ(id->getName(), "managed_object_ID");
    EXPECT_EQ(id->getId(), 14);
    EXPECT_TRUE(id->isTransient());
    EXPECT_EQ(id->getOwner(), unique);
    // Owner and declaring class differ on purpose: each class owns a copy of the definition, but
    // the attribute is declared once, in core.object.
    EXPECT_EQ(id->getDeclaringClass(), object);
    EXPECT_EQ(id->getKey().mName, "managed_object_ID");
    EXPECT_EQ(id->getKey().mId, 14);
    EXPECT_EQ(unique->getAttributes().front(), unique->getAttribute(14));
    EXPECT_EQ(unique->getProperties().front(), unique->getProperty("managed_object_ID"));
}

TEST_F(MetaModelTest, ModulesRegisterOnceAndAfterTheirDependencies) {
    // Asking for labels first makes it bring in shapes by itself; the next call then finds that
    // module instead of creating one.
    LabelsModule* labels = ensureLabels(*mModel);
    ShapesModule* shapes = ensureShapes(*mModel);
    EXPECT_EQ(ensureLabels(*mModel), labels);

    ASSERT_EQ(mModel->getModuleCount(), 3);
    EXPECT_EQ(mModel->getModules()[0]->getName(), "core");
    EXPECT_EQ(mModel->getModules()[1], shapes);
    EXPECT_EQ(mModel->getModules()[2], labels);
    EXPECT_EQ(shapes->getDependencies().front(), mModel->getCoreModule());
    EXPECT_EQ(labels->getDependencies().front(), shapes);

    std::vector<std::string> classes;
    for (ClassDefinition* classDefinition : mModel->getClasses())
        classes.push_back(classDefinition->getQualifiedName().toStdString());
    // Classes are listed module by module, and within a module in the order in which they were
    // added.
    EXPECT_EQ(classes, (std::vector<std::string>{"core.object", "core.unique_object", "shapes.shape", "shapes.circle",
                                                 "labels.label"}));
    EXPECT_EQ(mModel->getClassCount(), 5);
    EXPECT_EQ(shapes->getModel(), mModel.get());
}

TEST_F(MetaModelTest, LinkingSetsSuperclassesAndSubclassLists) {
    ShapesModule* shapes = ensureShapes(*mModel);
    LabelsModule* labels = ensureLabels(*mModel);
    ObjectClassDefinition* object = mModel->getCoreModule()->getObjectClass();
    EXPECT_EQ(shapes->mShape->getSuperclass(), object);
    EXPECT_EQ(shapes->mCircle->getSuperclass(), shapes->mShape.get());
    EXPECT_EQ(shapes->mShape->getSubclasses(), std::vector<ClassDefinition*>{shapes->mCircle.get()});
    // Subclasses appear in the order in which they were linked: the one in core, then "shape",
    // then "label". "circle" is missing because it is no direct subclass.
    EXPECT_EQ(object->getSubclasses(), (std::vector<ClassDefinition*>{mModel->getCoreModule()->getUniqueObjectClass(),
                                                                      shapes->mShape.get(), labels->mLabel.get()}));
    EXPECT_TRUE(shapes->mCircle->isSubclassOf(object));
    // A class counts as a subclass of itself.
    EXPECT_TRUE(shapes->mCircle->isSubclassOf(shapes->mCircle.get()));
    EXPECT_FALSE(shapes->mShape->isSubclassOf(shapes->mCircle.get()));
    EXPECT_FALSE(labels->mLabel->isSubclassOf(shapes->mShape.get()));
    EXPECT_TRUE(mModel->getCoreModule()->getUniqueObjectClass()->isSubclassOf(object));
    EXPECT_FALSE(object->isSubclassOf(mModel->getCoreModule()->getUniqueObjectClass()));
}

TEST_F(MetaModelTest, MembersComeInheritedFirstAndARedefinitionKeepsItsPlace) {
    ShapesModule* shapes = ensureShapes(*mModel);
    CircleClass* circle = shapes->mCircle.get();
    EXPECT_EQ(memberNames(shapes->mShape.get()), (std::vector<std::string>{"managed_object_ID", "name", "color"}));
    // "color" stays in third place, where "shape" has it; the redefinition is not appended after
    // "radius" and "area".
    EXPECT_EQ(memberNames(circle), (std::vector<std::string>{"managed_object_ID", "name", "color", "radius", "area"}));
    EXPECT_EQ(propertyNames(circle), (std::vector<std::string>{"managed_object_ID", "name", "color", "radius"}));

    // The redefinition is the circle's own object, registered once, with its changed flag.
    EXPECT_EQ(circle->getMember("color"), circle->mColorDefinition.get());
    // Compares the typed fields to show that linking "circle" has not replaced the definition held
    // by "shape".
    EXPECT_NE(circle->mColorDefinition.get(), shapes->mShape->mColorDefinition.get());
    EXPECT_TRUE(circle->mColorDefinition->isTransient());
    EXPECT_FALSE(shapes->mShape->mColorDefinition->isTransient());
    // Inherited members are the circle's own definition objects too.
    EXPECT_NE(circle->mNameDefinition.get(), shapes->mShape->mNameDefinition.get());
    // Covers inherited and redefined members alike: even "managed_object_ID" has the circle as its
    // owner.
    for (const SmartPtr<MemberDefinition>& member : circle->getMembers())
        EXPECT_EQ(member->getOwner(), circle) << member->getName().toStdString();
    EXPECT_EQ(circle->getMember("area")->getModule(), shapes);
}

TEST_F(MetaModelTest, AClassTypeOffersTheClassMembers) {
    CircleClass* circle = ensureShapes(*mModel)->mCircle.get();
    BuiltinMemberList members;
    circle->getType()->getBuiltinMembers(members);
    ASSERT_EQ(members.size(), circle->getMembers().size());
    // The type hands out the class's own definition objects in the same order, so there is no
    // second set to keep in step.
    for (std::size_t index = 0; index < members.size(); ++index)
        EXPECT_EQ(members[index].get(), circle->getMembers()[index].get());
    EXPECT_EQ(circle->getType()->findBuiltinMember("radius"), circle->mRadiusDefinition.get());
    EXPECT_EQ(circle->getType()->findBuiltinMember("string"), nullptr);
    EXPECT_EQ(circle->getType()->toString(), "shapes.circle");
    EXPECT_TRUE(circle->getType()->isInstantiable());
    // The superclass "shape" does not override isAbstract(), so its type cannot be instantiated.
    EXPECT_FALSE(circle->getSuperclass()->getType()->isInstantiable());
}

TEST_F(MetaModelTest, LookupsAreWithinTheClass) {
    ShapesModule* shapes = ensureShapes(*mModel);
    LabelsModule* labels = ensureLabels(*mModel);
    CircleClass* circle = shapes->mCircle.get();
    LabelClass* label = labels->mLabel.get();

    // Id 1 is "name" in "circle" and "text" in "label". Member ids need to be distinct within a
    // class, not across the model.
    EXPECT_EQ(circle->getMember(1), circle->mNameDefinition.get());
    EXPECT_EQ(label->getMember(1), label->mTextDefinition.get());
    EXPECT_EQ(circle->getMember("text"), nullptr);
    EXPECT_EQ(label->getMember("radius"), nullptr);
    EXPECT_EQ(circle->getMember(99), nullptr);

    EXPECT_EQ(circle->getProperty(3), circle->mRadiusDefinition.get());
    EXPECT_EQ(circle->getProperty("area"), nullptr) << "a member that is no property";
    EXPECT_EQ(circle->getMember("area"), circle->mAreaDefinition.get());
    EXPECT_EQ(circle->getAttribute("name"), nullptr) << "a property that is no attribute";
    EXPECT_EQ(circle->getRelationship(1), nullptr);
    EXPECT_NE(circle->getAttribute("managed_object_ID"), nullptr);
    // The one attribute is "managed_object_ID". TestProperty derives from PropertyDefinition
    // directly and is therefore not listed as an attribute.
    EXPECT_EQ(circle->getAttributes().size(), 1u);
    EXPECT_TRUE(circle->getRelationships().empty());
    EXPECT_TRUE(circle->getOperations().empty());

    EXPECT_EQ(circle->getProperty(MemberKey("radius", 3)), circle->mRadiusDefinition.get());
    // Id 3 is found, so the name in the key is not consulted.
    EXPECT_EQ(circle->getProperty(MemberKey("wrong name", 3)), circle->mRadiusDefinition.get()) << "the id decides";
}

TEST_F(MetaModelTest, AMemberWithoutIdIsFoundByNameOnly) {
    LabelClass* label = ensureLabels(*mModel)->mLabel.get();
    EXPECT_EQ(label->getMember("name_only"), label->mNameOnlyDefinition.get());
    EXPECT_EQ(label->getMember(0), nullptr);
    // With id 0 the key has no id to go by, so the name is used. This is the counterpart of the
    // key with a wrong name and id 3, where the name does not matter.
    EXPECT_EQ(label->getProperty(MemberKey("name_only", 0)), label->mNameOnlyDefinition.get());
}

TEST_F(MetaModelTest, MembersMatchAcrossRelatedClassesOnly) {
    ShapesModule* shapes = ensureShapes(*mModel);
    LabelClass* label = ensureLabels(*mModel)->mLabel.get();
    // Different objects match when they describe the same member in related classes, here id 2 in
    // "circle" and in its superclass. The next line checks the other direction, from superclass to
    // subclass.
    EXPECT_TRUE(shapes->mCircle->mColorDefinition->membersMatch(shapes->mShape->mColorDefinition.get()));
    EXPECT_TRUE(shapes->mShape->mNameDefinition->membersMatch(shapes->mCircle->mNameDefinition.get()));
    // The classes are related, but the members are not the same: id 1 against id 2.
    EXPECT_FALSE(shapes->mShape->mNameDefinition->membersMatch(shapes->mCircle->mColorDefinition.get()));
    EXPECT_FALSE(label->mTextDefinition->membersMatch(shapes->mShape->mNameDefinition.get())) << "same id, unrelated";
    EXPECT_TRUE(label->mTextDefinition->membersMatch(label->mTextDefinition.get()));
}

TEST_F(MetaModelTest, ResolvingClassKeys) {
    ShapesModule* shapes = ensureShapes(*mModel);
    EXPECT_EQ(mModel->resolveClass(ClassKey(101)), shapes->mCircle.get());
    EXPECT_EQ(mModel->resolveClass(ClassKey(String("shapes.circle"))), shapes->mCircle.get());
    // When a key holds both, the id wins and the name is not compared.
    EXPECT_EQ(mModel->resolveClass(ClassKey(101, String("ignored"))), shapes->mCircle.get());

    try {
        mModel->resolveClass(ClassKey(999999));
        ADD_FAILURE() << "no exception";
    } catch (const UnknownClassIDException& exception) {
        EXPECT_EQ(exception.getClassId(), 999999);
        EXPECT_EQ(exception.getMessage(), "Unknown class id: 999999");
        // The copy is read through the derived type to show that the class id survives clone().
        SmartPtr<base::core::Exception> copy = exception.clone();
        EXPECT_EQ(static_cast<UnknownClassIDException*>(copy.get())->getClassId(), 999999);
    }

    // An unknown name is an expression failure, not an unknown-class failure.
    bool caughtAsUnknownClass = false;
    // The inner handler would catch the exception if it were a kind of UnknownClassException, and
    // the flag would record that. Otherwise it passes through to the outer handler, skipping the
    // failure line in between.
    try {
        try {
            mModel->resolveClass(ClassKey(String("shapes.square")));
        } catch (const UnknownClassException&) {
            caughtAsUnknownClass = true;
        }
        ADD_FAILURE() << "no exception";
    } catch (const UnknownClassNameException& exception) {
        EXPECT_EQ(exception.getClassName(), "shapes.square");
        EXPECT_EQ(exception.getMessage(), "Unknown class name: shapes.square");
    }
    EXPECT_FALSE(caughtAsUnknownClass);
    EXPECT_THROW(mModel->resolveClass(ClassKey(String("circle"))), UnknownClassNameException)
        << "the model knows qualified names only";
}

TEST_F(MetaModelTest, AClassWithoutIdIsKnownByNameOnly) {
    SmartPtr<ModuleDefinition> module = new ModuleDefinition("extra");
    SmartPtr<ObjectClassDefinition> anonymous = new ObjectClassDefinition("anonymous", 0);
    module->addClass(anonymous.get());
    // Adding the module registers the class under its qualified name. Nothing is linked in this
    // test, so lookup by name does not depend on linking.
    mModel->addModule(module.get());
    EXPECT_EQ(module->findClass("anonymous"), anonymous.get());
    EXPECT_EQ(mModel->findClass("extra.anonymous"), anonymous.get());
    EXPECT_EQ(module->findClassById(0), nullptr);
    // Id 0 must not become a key, or all classes without an id would share one entry.
    EXPECT_EQ(mModel->findClassById(0), nullptr);
}

TEST_F(MetaModelTest, ALaterClassOfTheSameNameReplacesTheMapEntryOnly) {
    SmartPtr<ModuleDefinition> module = new ModuleDefinition("extra");
    SmartPtr<ObjectClassDefinition> first = new ObjectClassDefinition("twin", 300);
    SmartPtr<ObjectClassDefinition> second = new ObjectClassDefinition("twin", 301);
    module->addClass(first.get());
    module->addClass(second.get());
    EXPECT_EQ(module->findClass("twin"), second.get());
    EXPECT_EQ(module->getClasses().size(), 2u);
    // The list holds both classes, while the count follows the map of names, in which the second
    // "twin" has taken the place of the first.
    EXPECT_EQ(module->getClassCount(), 1);
    // The two ids differ, so the replaced class can still be found by its own id.
    EXPECT_EQ(module->findClassById(300), first.get());
    mModel->addModule(module.get());
    EXPECT_EQ(mModel->findClass("extra.twin"), second.get());
    // Two core classes and both twins make 4 in the list; by name there are 2 + 1 = 3.
    EXPECT_EQ(mModel->getClasses().size(), 4u);
    EXPECT_EQ(mModel->getClassCount(), 3);
}

TEST_F(MetaModelTest, ResolvingNamesThroughDependencies) {
    ShapesModule* shapes = ensureShapes(*mModel);
    LabelsModule* labels = ensureLabels(*mModel);
    ObjectClassDefinition* object = mModel->getCoreModule()->getObjectClass();
    EXPECT_EQ(shapes->resolveDefinition("object"), object) << "found in the direct dependency core";
    EXPECT_EQ(labels->resolveDefinition("object"), object) << "shapes has no object, so its dependency is searched";
    // An unqualified name is found in a dependency, so "circle" does not need its module name
    // here.
    EXPECT_EQ(labels->resolveDefinition("circle"), shapes->mCircle.get());
    EXPECT_EQ(labels->resolveDefinition("label"), labels->mLabel.get());
    EXPECT_EQ(labels->resolveDefinition("core.unique_object"), mModel->getCoreModule()->getUniqueObjectClass());
    EXPECT_EQ(labels->resolveDefinition("nothing"), nullptr);

    // Two dependency paths reach core: the name is ambiguous.
    labels->addDependency(mModel->getCoreModule());
    EXPECT_EQ(labels->resolveDefinition("object"), nullptr);
    EXPECT_EQ(labels->resolveDefinition("core.object"), object) << "qualified names go through the model";
}

TEST_F(MetaModelTest, EnumerationsRegisterLikeClasses) {
    SmartPtr<ModuleDefinition> module = new ModuleDefinition("extra");
    SmartPtr<EnumDefinition> colour = new EnumDefinition("colour", 40);
    SmartPtr<EnumDefinition> anonymous = new EnumDefinition("anonymous", 0);
    SmartPtr<ObjectClassDefinition> clash = new ObjectClassDefinition("anonymous", 41);
    module->addEnum(colour.get());
    module->addEnum(anonymous.get());
    // Has the same name as the second enumeration, which is allowed because classes and
    // enumerations are looked up separately. The two can meet only in findDefinition().
    module->addClass(clash.get());
    mModel->addModule(module.get());
    EXPECT_EQ(colour->getModule(), module.get());
    EXPECT_EQ(module->findEnum("colour"), colour.get());
    EXPECT_EQ(module->findEnumById(40), colour.get());
    EXPECT_EQ(module->findEnumById(0), nullptr);
    // Both enumerations count, including the one without an id, because the count does not depend
    // on ids.
    EXPECT_EQ(module->getEnumCount(), 2);
    EXPECT_EQ(mModel->findEnum("extra.colour"), colour.get());
    EXPECT_EQ(mModel->findEnumById(40), colour.get());
    EXPECT_EQ(mModel->getEnums().size(), 2u);
    EXPECT_EQ(mModel->findDefinition("extra.colour"), colour.get());
    EXPECT_EQ(mModel->findDefinition("extra.anonymous"), clash.get()) << "a class wins over an enumeration";
    EXPECT_EQ(module->findDefinition("anonymous"), clash.get());
}

TEST_F(MetaModelTest, AddInvariantIsNotImplemented) {
    // Under this mode a failed assertion throws, which lets the test catch it. EXPECT_THROW does
    // not leave the function on a mismatch, so the matching pop below is reached and later tests
    // get the previous mode back.
    base::core::pushAssertMode(1);
    EXPECT_THROW(mModel->getCoreModule()->getObjectClass()->addInvariant("true"), base::core::AssertionFailedException);
    base::core::popAssertMode();
}

/// A concrete generated-style class "extra.dot" (400) with one int32 attribute "x" (1), and its engine object.
class DotClass;

// Defined before DotClass, because allocateInstance() there returns Dot* in place of the base
// class's return type, and that needs the complete type. The pointer to the class holds no
// reference, so the class must outlive its objects.
class Dot final : public ModelObject {
public:
    explicit Dot(DotClass* classDefinition) : mClass(classDefinition) {}
    // Only declared here: converting DotClass* to ClassDefinition* needs the complete DotClass,
    // which follows further down.
    ClassDefinition* getClassDefinition() const override;

    // Public so that the attribute definition can read and write it directly.
    int32 mX = 0;

private:
    DotClass* mClass;
};

class DotClass final : public ObjectClassDefinition {
public:
    class XAttributeDefinition final : public Int32AttributeDefinition {
    public:
        XAttributeDefinition() : Int32AttributeDefinition("x", 1, false, nullptr, nullptr, nullptr) {}
        // The owner is a correct answer as long as no class derives from this one, which final
        // ensures; a subclass would own a copy of its own.
        ClassDefinition* getDeclaringClass() const override { return getOwner(); }
        // The cast is unchecked, so get() and set() may be called for Dot objects only.
        int32 get(ModelObject* object) const override { return static_cast<Dot*>(object)->mX; }
        void set(ModelObject* object, int32 value) const override { static_cast<Dot*>(object)->mX = value; }
    };

    DotClass() : ObjectClassDefinition("dot", 400) {}
    bool isAbstract() const override { return false; }
    // The function is const but Dot keeps a non-const pointer to its class, hence the const_cast.
    // The new object is returned without a holder, and the caller has to put it into a SmartPtr.
    Dot* allocateInstance() const override { return new Dot(const_cast<DotClass*>(this)); }
    void linkSuperclass() override { setSuperclass(getModel()->getCoreModule()->getObjectClass()); }
    void defineMembers() override {
        ObjectClassDefinition::defineMembers();
        defineMember(mXDefinition, SmartPtr<XAttributeDefinition>(new XAttributeDefinition()));
    }

    SmartPtr<XAttributeDefinition> mXDefinition;
};

ClassDefinition* Dot::getClassDefinition() const {
    return mClass;
}

TEST_F(MetaModelTest, CopyingResetsTransientPropertiesAndCopiesTheOthers) {
    SmartPtr<ModuleDefinition> module = new ModuleDefinition("extra");
    SmartPtr<DotClass> dotClass = new DotClass();
    module->addClass(dotClass.get());
    mModel->addModule(module.get());
    // Links after the module has joined the model. Before that, the class has neither its
    // superclass nor the members that cloneObject() works through.
    module->linkClasses();
    EXPECT_EQ(memberNames(dotClass.get()), (std::vector<std::string>{"managed_object_ID", "x"}));

    SmartPtr<Dot> source = dotClass->allocateInstance();
    // Sets a non-zero id, so that the 0 expected in the copy can only come from a reset and not
    // from a value that was 0 all along.
    source->setObjectId(77);
    source->mX = 5;
    EXPECT_EQ(dotClass->getIdAttribute()->get(source.get()), 77);

    SmartPtr<CloneInformation> information = new CloneInformation();
    SmartPtr<ModelObject> copy;
    // The copy comes back through the second argument, which starts out as null. The information
    // object records the pair, so that it can be asked in both directions afterwards.
    dotClass->cloneObject(source.get(), copy, information.get(), source.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), source.get());
    EXPECT_EQ(copy->getObjectId(), 0) << "the object id is transient";
    EXPECT_EQ(static_cast<Dot*>(copy.get())->mX, 5);
    EXPECT_EQ(information->copyOf(source.get()), copy.get());
    EXPECT_EQ(information->originalOf(copy.get()), source.get());

    // No invariant is attached to this class, so the call passes by returning without an
    // exception.
    dotClass->checkInvariants(source.get());
}

TEST(MetaModelDeathTest, AbstractClassesCannotMakeInstances) {
    SmartPtr<Model> model = new Model();
    ShapesModule* shapes = ensureShapes(*model);
    // The statement runs in a child process, so the test goes on after it dies. "shape" is
    // abstract and is refused for that reason.
    EXPECT_DEATH(shapes->mShape->allocateInstance(),
                 "Illegal state: Cannot allocate an instance of a class that is abstract");
    // "circle" is not abstract, but it does not override allocateInstance() either. It therefore
    // gets past the abstract check and ends with the other message, which gives the qualified
    // class name.
    EXPECT_DEATH(shapes->mCircle->createInstance(), "Illegal state: shapes.circle does not have a default constructor");
}

} // namespace
} // namespace solvane::core

