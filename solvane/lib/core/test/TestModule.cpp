/*
 * Builds a small model of one enum and three classes (shape, circle and group) for tests to work
 * on. Definition objects describe the members and reach an instance's fields through a ModelObject
 * pointer; the base classes offer typed access to the same fields. Plain attribute setters store
 * directly, whereas relationship setters and the AndPublish methods hand the change to the
 * member's definition. TestModule::get() is the shared entry point: it creates the definitions,
 * records the instance and links the classes, and the definitions find one another through it.
 */
#include "solvane/lib/core/test/TestModule.h"

#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/SameValue.h"

namespace solvane::test {

using base::core::BoolObject;
using base::core::Double;
using base::core::Float;
using base::core::Int32;
using base::core::Int64;
using core::EnumValue;

namespace {

// The cast is unchecked, so the object must really derive from ShapeBase. Passing a group here is
// undefined behaviour, not an error that can be caught.
ShapeBase* shape(ModelObject* object) {
    return static_cast<ShapeBase*>(object);
}

// Stricter than shape(): the object must be a circle, since mRadius does not exist in other
// shapes.
CircleBase* circle(ModelObject* object) {
    return static_cast<CircleBase*>(object);
}

/// Stores `value` into `field` when it differs (the virtual setters' rule: floating-point values by their bits).
template <class Field, class Value> void storeIfChanged(Field& field, const Value& value) {
    // A plain != would treat 0.0 and -0.0 as equal and lose that change, and would see a NaN as
    // different from itself on each call. isSameValue avoids both for floating-point fields.
    if (!core::isSameValue(field, value))
        field = value;
}

} // namespace

// ---- colour ----

Colour Colour::RED("red", 5);
// The numbers 5, 0 and 2 differ from the declaration positions 0, 1 and 2. Code that mixes up
// number and position therefore gives a visibly different colour: position 0 is red, number 0 is
// green.
Colour Colour::GREEN("green", 0);
Colour Colour::BLUE("blue", 2);

// Must stay the module's name, a dot and the enum's name, as given to the TestModule and
// ColourEnumDefinition constructors.
String Colour::getQualifiedEnumName() const {
    return "test_module.colour";
}

// The same id is passed to EnumDefinition in the constructor below, so change the two together.
int32 Colour::getEnumId() const {
    return 300;
}

// Registers the addresses of the static colours and makes no copies, so a Colour pointer held in a
// shape is the same object the enum knows.
ColourEnumDefinition::ColourEnumDefinition() : EnumDefinition("colour", 300) {
    addValue(&Colour::RED);
    addValue(&Colour::GREEN);
    addValue(&Colour::BLUE);
}

// ---- shape: member definitions ----

ShapeClass::VisibleAttributeDefinition::VisibleAttributeDefinition()
    : BoolAttributeDefinition("visible", VISIBLE_ID, false, BoolObject::valueOf(true)) {}
// Looks the class up on each call instead of storing it. A circle's inherited definitions run this
// same code, so they too name shape as the class that declares the member.
ClassDefinition* ShapeClass::VisibleAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
// Writes the field with no comparison and without going through setVisible. The set methods of the
// other attributes do likewise.
void ShapeClass::VisibleAttributeDefinition::set(ModelObject* object, bool value) const {
    shape(object)->mVisible = value ? 1 : 0;
}
bool ShapeClass::VisibleAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->getVisible();
}
// In contrast to set, this goes through the object's own setter, so the setter's comparison
// applies to a value that arrives from a peer.
void ShapeClass::VisibleAttributeDefinition::setFromPeer(ModelObject* object, bool value) const {
    shape(object)->setVisible(value);
}

// The three boxed numbers are the default 3, the lower limit 0 and the upper limit 10. Neither set
// below nor setCount checks the limits itself.
ShapeClass::CountAttributeDefinition::CountAttributeDefinition()
    : Int32AttributeDefinition("count", COUNT_ID, false, new Int32(3), new Int32(0), new Int32(10)) {}
ClassDefinition* ShapeClass::CountAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
int32 ShapeClass::CountAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->mCount;
}
// The value is cut down to int8 when stored. The range 0 to 10 fits easily, but 300 would become
// 44 (300 - 256), so a wider range needs a wider field as well.
void ShapeClass::CountAttributeDefinition::set(ModelObject* object, int32 value) const {
    shape(object)->mCount = static_cast<int8>(value);
}
void ShapeClass::CountAttributeDefinition::setFromPeer(ModelObject* object, int32 value) const {
    shape(object)->setCount(value);
}

// Limited on one side: the default is -1, the lower limit is -100, and the null pointer leaves the
// top open.
ShapeClass::OffsetAttributeDefinition::OffsetAttributeDefinition()
    : Int64AttributeDefinition("offset", OFFSET_ID, false, new Int64(-1), new Int64(-100), nullptr) {}
ClassDefinition* ShapeClass::OffsetAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
int64 ShapeClass::OffsetAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->mOffset;
}
void ShapeClass::OffsetAttributeDefinition::set(ModelObject* object, int64 value) const {
    shape(object)->mOffset = value;
}
void ShapeClass::OffsetAttributeDefinition::setFromPeer(ModelObject* object, int64 value) const {
    shape(object)->setOffset(value);
}

// Both limits are null, so gain is the numeric attribute here with a default (0.5) and no range.
ShapeClass::GainAttributeDefinition::GainAttributeDefinition()
    : FloatAttributeDefinition("gain", GAIN_ID, false, new Float(0.5F), nullptr, nullptr) {}
ClassDefinition* ShapeClass::GainAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
float ShapeClass::GainAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->mGain;
}
// Copies the float as it is, including NaN or an infinity; no limit is applied on this path.
void ShapeClass::GainAttributeDefinition::set(ModelObject* object, float value) const {
    shape(object)->mGain = value;
}
void ShapeClass::GainAttributeDefinition::setFromPeer(ModelObject* object, float value) const {
    shape(object)->setGain(value);
}

// Default 1.0 between the limits 0.0 and 2.0, giving a double attribute that is bounded on both
// sides.
ShapeClass::LevelAttributeDefinition::LevelAttributeDefinition()
    : DoubleAttributeDefinition("level", LEVEL_ID, false, new Double(1.0), new Double(0.0), new Double(2.0)) {}
ClassDefinition* ShapeClass::LevelAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
double ShapeClass::LevelAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->mLevel;
}
void ShapeClass::LevelAttributeDefinition::set(ModelObject* object, double value) const {
    shape(object)->mLevel = value;
}
void ShapeClass::LevelAttributeDefinition::setFromPeer(ModelObject* object, double value) const {
    shape(object)->setLevel(value);
}

// Unlike the numeric attributes, the default text is passed by value and not as a boxed object.
ShapeClass::LabelAttributeDefinition::LabelAttributeDefinition()
    : StringAttributeDefinition("label", LABEL_ID, false, true, "Untitled") {}
ClassDefinition* ShapeClass::LabelAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
String ShapeClass::LabelAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->mLabel;
}
void ShapeClass::LabelAttributeDefinition::set(ModelObject* object, const String& value) const {
    shape(object)->mLabel = value;
}
void ShapeClass::LabelAttributeDefinition::setFromPeer(ModelObject* object, const String& value) const {
    shape(object)->setLabel(value);
}

// Takes a name and an id, with no default value passed along.
ShapeClass::IdentityAttributeDefinition::IdentityAttributeDefinition()
    : UUIDAttributeDefinition("identity", IDENTITY_ID) {}
ClassDefinition* ShapeClass::IdentityAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
UUID ShapeClass::IdentityAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->mIdentity;
}
void ShapeClass::IdentityAttributeDefinition::set(ModelObject* object, const UUID& value) const {
    shape(object)->mIdentity = value;
}
void ShapeClass::IdentityAttributeDefinition::setFromPeer(ModelObject* object, const UUID& value) const {
    shape(object)->setIdentity(value);
}

ShapeClass::ColourAttributeDefinition::ColourAttributeDefinition()
    : EnumAttributeDefinition("colour", COLOUR_ID, false) {}
ClassDefinition* ShapeClass::ColourAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
// colour and tint both answer with this one enum definition, so a Colour pointer is valid in
// either attribute.
core::EnumDefinition* ShapeClass::ColourAttributeDefinition::getEnumDefinition() const {
    return TestModule::get().getColourEnum();
}
// The cast trusts that the value belongs to the colour enum; a value of another enum would be
// misread. A null pointer stays null through the cast and reaches setColour as such.
void ShapeClass::ColourAttributeDefinition::setFromPeer(ModelObject* object, EnumValue* value) const {
    shape(object)->setColour(static_cast<Colour*>(value));
}
// Finds the default in the enum when asked, by ordinal 0 and not by name, so no particular colour
// is fixed here.
core::EnumValueDefinition* ShapeClass::ColourAttributeDefinition::getDefault() const {
    return getEnumDefinition()->findValueByOrdinal(0);
}
EnumValue* ShapeClass::ColourAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->mColour;
}
// Stores the pointer alone. The colours are static objects, so there is nothing to copy and
// nothing for the shape to release.
void ShapeClass::ColourAttributeDefinition::set(ModelObject* object, EnumValue* value) const {
    shape(object)->mColour = static_cast<Colour*>(value);
}

// The two flags are the reverse of those given for label, which makes note a second string
// attribute with different settings.
ShapeClass::NoteAttributeDefinition::NoteAttributeDefinition()
    : StringAttributeDefinition("note", NOTE_ID, true, false, String()) {}
ClassDefinition* ShapeClass::NoteAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
String ShapeClass::NoteAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->mNote;
}
void ShapeClass::NoteAttributeDefinition::set(ModelObject* object, const String& value) const {
    shape(object)->mNote = value;
}

// Has the same value type as colour, so the compiler cannot notice if mTint and mColour are
// swapped in the accessors below.
ShapeClass::TintAttributeDefinition::TintAttributeDefinition() : EnumAttributeDefinition("tint", TINT_ID, false) {}
ClassDefinition* ShapeClass::TintAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getShapeClass();
}
core::EnumDefinition* ShapeClass::TintAttributeDefinition::getEnumDefinition() const {
    return TestModule::get().getColourEnum();
}
EnumValue* ShapeClass::TintAttributeDefinition::get(ModelObject* object) const {
    return shape(object)->mTint;
}
void ShapeClass::TintAttributeDefinition::set(ModelObject* object, EnumValue* value) const {
    shape(object)->mTint = static_cast<Colour*>(value);
}

// Writes the four functions an array attribute needs. Member is pasted into names: Bytes yields
// BytesAttributeDefinition, mBytes and setBytes, so the class, field and setter must follow that
// pattern. Kind picks the core base class, and Element must be the element type of that field. get
// returns a reference to the live vector, so a change made through it skips the setter and its
// comparison, and the reference must not outlive the object.
#define TEST_MODULE_ARRAY_MEMBERS(Member, Kind, name, id, Element)                                                     \
    ShapeClass::Member##AttributeDefinition::Member##AttributeDefinition()                                             \
        : core::Kind##AttributeDefinition(name, id) {}                                                                 \
    ClassDefinition* ShapeClass::Member##AttributeDefinition::getDeclaringClass() const {                              \
        return TestModule::get().getShapeClass();                                                                      \
    }                                                                                                                  \
    std::vector<Element>& ShapeClass::Member##AttributeDefinition::get(ModelObject* object) const {                    \
        return shape(object)->m##Member;                                                                               \
    }                                                                                                                  \
    void ShapeClass::Member##AttributeDefinition::setFromPeer(ModelObject* object, const std::vector<Element>& value)  \
        const {                                                                                                        \
        shape(object)->set##Member(value);                                                                             \
    }

// Kind and Element have to agree in each row, such as Int16Array with int16; a mismatch fails to
// compile because the field, getter and setter types no longer match.
TEST_MODULE_ARRAY_MEMBERS(Bytes, ByteArray, "bytes", BYTES_ID, uint8)
TEST_MODULE_ARRAY_MEMBERS(Shorts, Int16Array, "shorts", SHORTS_ID, int16)
TEST_MODULE_ARRAY_MEMBERS(Ints, Int32Array, "ints", INTS_ID, int32)
TEST_MODULE_ARRAY_MEMBERS(Longs, Int64Array, "longs", LONGS_ID, int64)
TEST_MODULE_ARRAY_MEMBERS(Floats, FloatArray, "floats", FLOATS_ID, float)
TEST_MODULE_ARRAY_MEMBERS(Doubles, DoubleArray, "doubles", DOUBLES_ID, double)
TEST_MODULE_ARRAY_MEMBERS(Strings, StringArray, "strings", STRINGS_ID, String)
TEST_MODULE_ARRAY_MEMBERS(Flags, BoolArray, "flags", FLAGS_ID, bool)

#undef TEST_MODULE_ARRAY_MEMBERS

// ---- shape: class definition ----

ShapeClass::ShapeClass() : ShapeClass("shape", 200) {}

// Lets CircleClass reuse this class under its own name and id, while the default constructor
// passes "shape" and 200 through here.
ShapeClass::ShapeClass(String name, int32 id) : ObjectClassDefinition(std::move(name), id) {}

// getModel() has to yield the model that holds the core module, so the module must have been added
// to a model before its classes are linked. TestModule::get() keeps to that order.
void ShapeClass::linkSuperclass() {
    setSuperclass(getModel()->getCoreModule()->getObjectClass());
}

// Runs once for shape and again as part of circle, and each run creates new definitions. A shape
// member added here therefore appears in both classes. The base call comes first, so inherited
// members are in place before the class's own.
void ShapeClass::defineMembers() {
    ObjectClassDefinition::defineMembers();
    defineMember(mVisible, createVisibleDefinition());
    defineMember(mCount, createCountDefinition());
    defineMember(mOffset, createOffsetDefinition());
    defineMember(mGain, createGainDefinition());
    defineMember(mLevel, createLevelDefinition());
    defineMember(mLabel, createLabelDefinition());
    defineMember(mIdentity, createIdentityDefinition());
    defineMember(mColour, createColourDefinition());
    defineMember(mNote, createNoteDefinition());
    defineMember(mTint, createTintDefinition());
    // The array definitions are created on the spot, whereas the ten above come from create
    // methods. The SmartPtr type is spelled out so that defineMember receives the same kind of
    // typed pointer in both cases.
    defineMember(mBytes, SmartPtr<BytesAttributeDefinition>(new BytesAttributeDefinition()));
    defineMember(mShorts, SmartPtr<ShortsAttributeDefinition>(new ShortsAttributeDefinition()));
    defineMember(mInts, SmartPtr<IntsAttributeDefinition>(new IntsAttributeDefinition()));
    defineMember(mLongs, SmartPtr<LongsAttributeDefinition>(new LongsAttributeDefinition()));
    defineMember(mFloats, SmartPtr<FloatsAttributeDefinition>(new FloatsAttributeDefinition()));
    defineMember(mDoubles, SmartPtr<DoublesAttributeDefinition>(new DoublesAttributeDefinition()));
    defineMember(mStrings, SmartPtr<StringsAttributeDefinition>(new StringsAttributeDefinition()));
    defineMember(mFlags, SmartPtr<FlagsAttributeDefinition>(new FlagsAttributeDefinition()));
}

// Makes a new definition on each call, and the raw pointer turns into a SmartPtr on return, so
// ownership passes straight to the caller. The other create methods work the same way.
SmartPtr<ShapeClass::VisibleAttributeDefinition> ShapeClass::createVisibleDefinition() const {
    return new VisibleAttributeDefinition();
}
SmartPtr<ShapeClass::CountAttributeDefinition> ShapeClass::createCountDefinition() const {
    return new CountAttributeDefinition();
}
SmartPtr<ShapeClass::OffsetAttributeDefinition> ShapeClass::createOffsetDefinition() const {
    return new OffsetAttributeDefinition();
}
SmartPtr<ShapeClass::GainAttributeDefinition> ShapeClass::createGainDefinition() const {
    return new GainAttributeDefinition();
}
SmartPtr<ShapeClass::LevelAttributeDefinition> ShapeClass::createLevelDefinition() const {
    return new LevelAttributeDefinition();
}
SmartPtr<ShapeClass::LabelAttributeDefinition> ShapeClass::createLabelDefinition() const {
    return new LabelAttributeDefinition();
}
SmartPtr<ShapeClass::IdentityAttributeDefinition> ShapeClass::createIdentityDefinition() const {
    return new IdentityAttributeDefinition();
}
SmartPtr<ShapeClass::ColourAttributeDefinition> ShapeClass::createColourDefinition() const {
    return new ColourAttributeDefinition();
}
SmartPtr<ShapeClass::NoteAttributeDefinition> ShapeClass::createNoteDefinition() const {
    return new NoteAttributeDefinition();
}
SmartPtr<ShapeClass::TintAttributeDefinition> ShapeClass::createTintDefinition() const {
    return new TintAttributeDefinition();
}

// ---- shape: generated base ----

ShapeClass* ShapeBase::getClassDefinition() const {
    return getStaticClassDefinition();
}

// Goes through the module, so a first call from here also builds and links the model.
ShapeClass* ShapeBase::getStaticClassDefinition() {
    return TestModule::get().getShapeClass();
}

// Changes the field and tells nobody. A caller that wants the change published must use
// setVisibleAndPublish; the other plain attribute setters of shape follow the same rule.
void ShapeBase::setVisible(bool value) {
    if (getVisible() != value)
        mVisible = value ? 1 : 0;
}
void ShapeBase::setCount(int32 value) {
    // Compares the full int32 before it is narrowed, so setting 3 on a count of 3 writes nothing.
    // The argument must fit in int8 for the stored count to equal what was passed.
    if (mCount != value)
        mCount = static_cast<int8>(value);
}
void ShapeBase::setOffset(int64 value) {
    storeIfChanged(mOffset, value);
}
// Bitwise comparison matters here: going from 0.0 to -0.0 is stored, although the two compare
// equal with ==.
void ShapeBase::setGain(float value) {
    storeIfChanged(mGain, value);
}
void ShapeBase::setLevel(double value) {
    storeIfChanged(mLevel, value);
}
void ShapeBase::setLabel(const String& value) {
    storeIfChanged(mLabel, value);
}
void ShapeBase::setIdentity(const UUID& value) {
    storeIfChanged(mIdentity, value);
}
// Compares and stores the pointer, which is enough because each colour exists once as a static
// object.
void ShapeBase::setColour(Colour* value) {
    storeIfChanged(mColour, value);
}
// An equal array leaves the vector untouched, so references to its elements stay valid. A
// different one is copied in, which may move the storage and invalidate them. This holds for all
// the array setters below.
void ShapeBase::setBytes(const std::vector<uint8>& value) {
    storeIfChanged(mBytes, value);
}
void ShapeBase::setShorts(const std::vector<int16>& value) {
    storeIfChanged(mShorts, value);
}
void ShapeBase::setInts(const std::vector<int32>& value) {
    storeIfChanged(mInts, value);
}
void ShapeBase::setLongs(const std::vector<int64>& value) {
    storeIfChanged(mLongs, value);
}
void ShapeBase::setFloats(const std::vector<float>& value) {
    storeIfChanged(mFloats, value);
}
void ShapeBase::setDoubles(const std::vector<double>& value) {
    storeIfChanged(mDoubles, value);
}
void ShapeBase::setStrings(const std::vector<String>& value) {
    storeIfChanged(mStrings, value);
}
void ShapeBase::setFlags(const std::vector<bool>& value) {
    storeIfChanged(mFlags, value);
}

// Does not touch mVisible itself: the definition receives the object and the value and carries out
// the change. Storing the value here first would leave the definition nothing to compare the new
// value with.
void ShapeBase::setVisibleAndPublish(bool value) {
    getClassDefinition()->getVisibleDefinition()->setAndPublish(this, value);
}
void ShapeBase::setCountAndPublish(int32 value) {
    getClassDefinition()->getCountDefinition()->setAndPublish(this, value);
}
void ShapeBase::setLabelAndPublish(const String& value) {
    getClassDefinition()->getLabelDefinition()->setAndPublish(this, value);
}
// The Colour pointer is handed on as a general enum value; the definition's setters cast it back
// to Colour.
void ShapeBase::setColourAndPublish(Colour* value) {
    getClassDefinition()->getColourDefinition()->setAndPublish(this, value);
}

// ---- circle ----

CircleClass::RadiusAttributeDefinition::RadiusAttributeDefinition()
    : DoubleAttributeDefinition("radius", RADIUS_ID, false, new Double(1.0), new Double(0.0), nullptr) {}
// Names circle and not shape, in contrast to the members circle inherits, so the declaring class
// tells the two groups apart.
ClassDefinition* CircleClass::RadiusAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getCircleClass();
}
// Reachable for circles alone; calling it on another kind of shape would read memory that is not a
// radius.
double CircleClass::RadiusAttributeDefinition::get(ModelObject* object) const {
    return circle(object)->mRadius;
}
void CircleClass::RadiusAttributeDefinition::set(ModelObject* object, double value) const {
    circle(object)->mRadius = value;
}
void CircleClass::RadiusAttributeDefinition::setFromPeer(ModelObject* object, double value) const {
    circle(object)->setRadius(value);
}

CircleClass::CircleClass() : ShapeClass("circle", 201) {}

// Returns a bare new object, which the caller must take into a SmartPtr or hand to an owner such
// as a group's main or children.
ModelObject* CircleClass::allocateInstance() const {
    return new Circle();
}

// Runs while the module is being linked. get() returns the recorded instance at that point instead
// of starting to build a second module.
void CircleClass::linkSuperclass() {
    setSuperclass(TestModule::get().getShapeClass());
}

// The ShapeClass call fills the inherited members of this class definition with its own set of
// definition objects; leaving it out would give circles a radius and nothing else. After that,
// radius is added.
void CircleClass::defineMembers() {
    ShapeClass::defineMembers();
    defineMember(mRadius, createRadiusDefinition());
}

SmartPtr<CircleClass::RadiusAttributeDefinition> CircleClass::createRadiusDefinition() const {
    return new RadiusAttributeDefinition();
}

CircleClass* CircleBase::getClassDefinition() const {
    return getStaticClassDefinition();
}

CircleClass* CircleBase::getStaticClassDefinition() {
    return TestModule::get().getCircleClass();
}

void CircleBase::setRadius(double value) {
    storeIfChanged(mRadius, value);
}


// ---- group: member definitions ----

namespace {

// Unchecked like shape() and circle(): the definitions below must be used with groups, and the
// caller has to see to that.
GroupBase* group(ModelObject* object) {
    return static_cast<GroupBase*>(object);
}

} // namespace

GroupClass::TitleAttributeDefinition::TitleAttributeDefinition()
    : StringAttributeDefinition("title", TITLE_ID, false, true, "") {}
ClassDefinition* GroupClass::TitleAttributeDefinition::getDeclaringClass() const {
    return TestModule::get().getGroupClass();
}
String GroupClass::TitleAttributeDefinition::get(ModelObject* object) const {
    return group(object)->mTitle;
}
// Writes the title directly and announces nothing, unlike the relationship setters of group, which
// go through their definitions.
void GroupClass::TitleAttributeDefinition::set(ModelObject* object, const String& value) const {
    group(object)->mTitle = value;
}

// Weak, so mPartner is a plain pointer and does not keep the other group alive.
GroupClass::PartnerRelationshipDefinition::PartnerRelationshipDefinition()
    : OneToOneRelationshipDefinition("partner", PARTNER_ID, core::RelationshipKind::weak(), "partner", false, true) {}
ClassDefinition* GroupClass::PartnerRelationshipDefinition::getDeclaringClass() const {
    return TestModule::get().getGroupClass();
}
// Nothing is created, despite the name: the result points at the handle that is part of the group.
// bindRelationships() must have run for that handle to know its owner and definition.
SmartPtr<core::Member> GroupClass::PartnerRelationshipDefinition::createMember(ModelObject* object) const {
    return &group(object)->mPartnerHandle;
}
ClassDefinition* GroupClass::PartnerRelationshipDefinition::getTargetClass() const {
    return TestModule::get().getGroupClass();
}
// The first slot takes the address of a plain pointer, the second that of a SmartPtr, and exactly
// one is set. Weak relationships fill the first; shared and strong ones fill the second. A
// definition whose field changes between the two must change slots too.
core::OneToOneField GroupClass::PartnerRelationshipDefinition::getValueField(ModelObject* object) const {
    return {&group(object)->mPartner, nullptr};
}
// Goes through the typed setter, so generic callers and direct callers of setPartner share one
// path that also announces the change.
void GroupClass::PartnerRelationshipDefinition::setValue(ModelObject* object, ModelObject* value) const {
    group(object)->setPartner(static_cast<Group*>(value));
}

// Shared, so the SmartPtr in mBuddy keeps the buddy alive, yet the buddy is not contained: the
// group's destructor resets the containing member for main and children and leaves the buddy
// alone.
GroupClass::BuddyRelationshipDefinition::BuddyRelationshipDefinition()
    : OneToOneRelationshipDefinition("buddy", BUDDY_ID, core::RelationshipKind::shared(), "buddy", false, true) {}
ClassDefinition* GroupClass::BuddyRelationshipDefinition::getDeclaringClass() const {
    return TestModule::get().getGroupClass();
}
SmartPtr<core::Member> GroupClass::BuddyRelationshipDefinition::createMember(ModelObject* object) const {
    return &group(object)->mBuddyHandle;
}
ClassDefinition* GroupClass::BuddyRelationshipDefinition::getTargetClass() const {
    return TestModule::get().getGroupClass();
}
core::OneToOneField GroupClass::BuddyRelationshipDefinition::getValueField(ModelObject* object) const {
    return {nullptr, &group(object)->mBuddy};
}
void GroupClass::BuddyRelationshipDefinition::setValue(ModelObject* object, ModelObject* value) const {
    group(object)->setBuddy(static_cast<Group*>(value));
}

// Strong, so the group contains this shape. It is the relationship here whose target is another
// class than group.
GroupClass::MainRelationshipDefinition::MainRelationshipDefinition()
    : OneToOneRelationshipDefinition("main", MAIN_ID, core::RelationshipKind::strong(), "main", false, false) {}
ClassDefinition* GroupClass::MainRelationshipDefinition::getDeclaringClass() const {
    return TestModule::get().getGroupClass();
}
SmartPtr<core::Member> GroupClass::MainRelationshipDefinition::createMember(ModelObject* object) const {
    return &group(object)->mMainHandle;
}
ClassDefinition* GroupClass::MainRelationshipDefinition::getTargetClass() const {
    return TestModule::get().getShapeClass();
}
core::OneToOneField GroupClass::MainRelationshipDefinition::getValueField(ModelObject* object) const {
    return {nullptr, &group(object)->mMain};
}
// The value must be a Shape. A circle qualifies, as the tests put one in this place.
void GroupClass::MainRelationshipDefinition::setValue(ModelObject* object, ModelObject* value) const {
    group(object)->setMain(static_cast<Shape*>(value));
}

// Strong and from group to group, so children can hold children and form a tree.
GroupClass::ChildrenRelationshipDefinition::ChildrenRelationshipDefinition()
    : OneToManyRelationshipDefinition("children", CHILDREN_ID, core::RelationshipKind::strong(), "child", false, 0) {}
ClassDefinition* GroupClass::ChildrenRelationshipDefinition::getDeclaringClass() const {
    return TestModule::get().getGroupClass();
}
SmartPtr<core::Member> GroupClass::ChildrenRelationshipDefinition::createMember(ModelObject* object) const {
    return &group(object)->mChildrenHandle;
}
ClassDefinition* GroupClass::ChildrenRelationshipDefinition::getTargetClass() const {
    return TestModule::get().getGroupClass();
}
core::OneToManyField GroupClass::ChildrenRelationshipDefinition::getItemsField(ModelObject* object) const {
    return {nullptr, &group(object)->mChildren};
}
void GroupClass::ChildrenRelationshipDefinition::insertItem(ModelObject* object, ModelObject* item,
                                                            int32 index) const {
    group(object)->insertChild(static_cast<Group*>(item), index);
}
// Passes all three arguments on, so the caller's choice of item, index and deleted reaches
// removeChild unchanged.
void GroupClass::ChildrenRelationshipDefinition::removeItem(ModelObject* object, ModelObject* item, int32 index,
                                                            bool deleted) const {
    group(object)->removeChild(static_cast<Group*>(item), index, deleted);
}
void GroupClass::ChildrenRelationshipDefinition::clearItems(ModelObject* object) const {
    group(object)->clearChildren();
}

// The weak counterpart of children: mFriends holds plain pointers, so being listed here does not
// keep a group alive.
GroupClass::FriendsRelationshipDefinition::FriendsRelationshipDefinition()
    : OneToManyRelationshipDefinition("friends", FRIENDS_ID, core::RelationshipKind::weak(), "friend", false, 0) {}
ClassDefinition* GroupClass::FriendsRelationshipDefinition::getDeclaringClass() const {
    return TestModule::get().getGroupClass();
}
SmartPtr<core::Member> GroupClass::FriendsRelationshipDefinition::createMember(ModelObject* object) const {
    return &group(object)->mFriendsHandle;
}
ClassDefinition* GroupClass::FriendsRelationshipDefinition::getTargetClass() const {
    return TestModule::get().getGroupClass();
}
core::OneToManyField GroupClass::FriendsRelationshipDefinition::getItemsField(ModelObject* object) const {
    return {&group(object)->mFriends, nullptr};
}
void GroupClass::FriendsRelationshipDefinition::insertItem(ModelObject* object, ModelObject* item,
                                                           int32 index) const {
    group(object)->insertFriend(static_cast<Group*>(item), index);
}
// Drops the item and the deleted flag, so the index alone decides which entry goes. A caller that
// knows just the item must look up its index first, for instance with indexOfFriend.
void GroupClass::FriendsRelationshipDefinition::removeItem(ModelObject* object, ModelObject*, int32 index,
                                                           bool) const {
    group(object)->removeFriend(nullptr, index);
}
void GroupClass::FriendsRelationshipDefinition::clearItems(ModelObject* object) const {
    group(object)->clearFriends();
}

SmartPtr<core::Type> GroupClass::NudgeOperationDefinition::AmountParam::getType() const {
    return core::Int32Type::instance();
}
SmartPtr<core::Type> GroupClass::NudgeOperationDefinition::ReasonParam::getType() const {
    return core::StringType::instance();
}
// The order of these calls fixes the argument positions: amount is 0 and reason is 1. invoke reads
// them by those numbers, so the two places must change together.
GroupClass::NudgeOperationDefinition::NudgeOperationDefinition() : OperationDefinition("nudge", NUDGE_ID) {
    addParameter(new AmountParam());
    addParameter(new ReasonParam());
}
ClassDefinition* GroupClass::NudgeOperationDefinition::getDeclaringClass() const {
    return TestModule::get().getGroupClass();
}
// Unpacks the general argument list into a typed call. With the arguments 5 and "up" it calls
// nudge(5, "up"). The operation yields no value, so result is cleared and cannot keep an old
// object from the caller.
void GroupClass::NudgeOperationDefinition::invoke(SmartPtr<base::core::Object>& result, ModelObject* object,
                                                  const core::OperationArguments& arguments) const {
    const int32 amount = argument<int32>(arguments, 0);
    const String reason = argument<String>(arguments, 1);
    group(object)->nudge(amount, reason);
    result = nullptr;
}

SmartPtr<core::Type> GroupClass::ReportOperationDefinition::LevelParam::getType() const {
    return core::DoubleType::instance();
}
// Asks for the group's type when called and not in the constructor, so the parameter object does
// not depend on the group class while it is being created.
SmartPtr<core::Type> GroupClass::ReportOperationDefinition::TargetParam::getType() const {
    return TestModule::get().getGroupClass()->getType();
}
// Position 0 is level and position 1 is target; both invoke and GroupBase::report rely on this
// order.
GroupClass::ReportOperationDefinition::ReportOperationDefinition() : OperationDefinition("report", REPORT_ID) {
    addParameter(new LevelParam());
    addParameter(new TargetParam());
}
ClassDefinition* GroupClass::ReportOperationDefinition::getDeclaringClass() const {
    return TestModule::get().getGroupClass();
}
void GroupClass::ReportOperationDefinition::invoke(SmartPtr<base::core::Object>& result, ModelObject* object,
                                                   const core::OperationArguments& arguments) const {
    const double level = argument<double>(arguments, 0);
    // The target comes out as a plain pointer, so this method takes no ownership of the group it
    // passes on.
    Group* target = argument<Group*>(arguments, 1);
    group(object)->report(level, target);
    result = nullptr;
}

// The ids 200, 201 and 202 belong to shape, circle and group; a new class in this module needs one
// of its own.
GroupClass::GroupClass() : ObjectClassDefinition("group", 202) {}

ModelObject* GroupClass::allocateInstance() const {
    return new Group();
}

void GroupClass::linkSuperclass() {
    setSuperclass(getModel()->getCoreModule()->getObjectClass());
}

// Creates one definition for each member of group: an attribute, five relationships and two
// operations. The relationship definitions must exist before bindRelationships() hands them to the
// handles of an instance.
void GroupClass::defineMembers() {
    ObjectClassDefinition::defineMembers();
    defineMember(mTitle, SmartPtr<TitleAttributeDefinition>(new TitleAttributeDefinition()));
    defineMember(mPartner, SmartPtr<PartnerRelationshipDefinition>(new PartnerRelationshipDefinition()));
    defineMember(mBuddy, SmartPtr<BuddyRelationshipDefinition>(new BuddyRelationshipDefinition()));
    defineMember(mMain, SmartPtr<MainRelationshipDefinition>(new MainRelationshipDefinition()));
    defineMember(mChildren, SmartPtr<ChildrenRelationshipDefinition>(new ChildrenRelationshipDefinition()));
    defineMember(mFriends, SmartPtr<FriendsRelationshipDefinition>(new FriendsRelationshipDefinition()));
    defineMember(mNudge, SmartPtr<NudgeOperationDefinition>(new NudgeOperationDefinition()));
    defineMember(mReport, SmartPtr<ReportOperationDefinition>(new ReportOperationDefinition()));
}

// ---- group: generated base ----

GroupClass* GroupBase::getClassDefinition() const {
    return getStaticClassDefinition();
}

GroupClass* GroupBase::getStaticClassDefinition() {
    return TestModule::get().getGroupClass();
}

// Ties each handle to this group and to the matching definition. It is a separate step after
// construction: newGroup in the concurrency test calls it straight after allocateInstance and
// before setMain. A relationship added to the class needs its bind call here as well.
void GroupBase::bindRelationships() {
    GroupClass* definitions = getClassDefinition();
    mPartnerHandle.bind(this, definitions->getPartnerDefinition());
    mBuddyHandle.bind(this, definitions->getBuddyDefinition());
    mMainHandle.bind(this, definitions->getMainDefinition());
    mChildrenHandle.bind(this, definitions->getChildrenDefinition());
    mFriendsHandle.bind(this, definitions->getFriendsDefinition());
}

// A contained object can outlive the group when someone else holds a reference to it. Its
// containing member refers to a handle inside this group, so the link is cut before that handle is
// destroyed. The SmartPtr fields are released after this body, so the objects still exist here.
GroupBase::~GroupBase() {
    if (mMain != nullptr)
        mMain->setContainingMember(nullptr);
    for (const SmartPtr<ModelObject>& child : mChildren) {
        // An empty entry has no link to cut, and calling through it would crash.
        if (child != nullptr)
            child->setContainingMember(nullptr);
    }
}

// The result is borrowed, and null when there is no partner. The cast holds because setPartner
// takes a Group.
Group* GroupBase::getPartner() const {
    return static_cast<Group*>(mPartner);
}
// Hands out a plain pointer without adding a reference. A caller that keeps it beyond the next
// change of buddy must wrap it in a SmartPtr.
Group* GroupBase::getBuddy() const {
    return static_cast<Group*>(mBuddy.get());
}
Shape* GroupBase::getMain() const {
    return static_cast<Shape*>(mMain.get());
}

// Relationship setters differ from the attribute setters: even this plain form runs through the
// definition, which changes the field and announces it. Writing mPartner directly would skip the
// announcement.
void GroupBase::setPartner(Group* value) {
    getClassDefinition()->getPartnerDefinition()->changeAndAnnounce(this, value, true);
}
void GroupBase::setBuddy(Group* value) {
    getClassDefinition()->getBuddyDefinition()->changeAndAnnounce(this, value, true);
}
void GroupBase::setMain(Shape* value) {
    getClassDefinition()->getMainDefinition()->changeAndAnnounce(this, value, true);
}
// Uses the definition's publishing entry point, whereas setPartner announces the change through
// changeAndAnnounce.
void GroupBase::setPartnerAndPublish(Group* value) {
    getClassDefinition()->getPartnerDefinition()->setValueAndPublish(this, value);
}

int32 GroupBase::getChildrenCount() const {
    return static_cast<int32>(mChildren.size());
}
// There is no range check, so index must lie between 0 and getChildrenCount() - 1. An index of -1
// turns into a huge unsigned number and reads outside the vector.
Group* GroupBase::getChild(int32 index) const {
    return static_cast<Group*>(mChildren[static_cast<std::size_t>(index)].get());
}
// The cast removes const just because indexOf takes a non-const object; the method itself promises
// its callers a lookup.
int32 GroupBase::indexOfChild(Group* item) const {
    return getClassDefinition()->getChildrenDefinition()->indexOf(const_cast<GroupBase*>(this), item);
}
// The index is the position the child gets. The concurrency test appends by inserting at 0, 1, 2
// and so on up to 7.
void GroupBase::insertChild(Group* item, int32 index) {
    getClassDefinition()->getChildrenDefinition()->insertAndAnnounce(this, item, index);
}
// The item may be null when the index identifies the child: the concurrency test empties a group
// by calling removeChild(nullptr, 0, true) until the count reaches 0.
void GroupBase::removeChild(Group* item, int32 index, bool deleted) {
    getClassDefinition()->getChildrenDefinition()->removeAndAnnounce(this, item, index, deleted);
}
void GroupBase::clearChildren() {
    getClassDefinition()->getChildrenDefinition()->clearAndAnnounce(this);
}

int32 GroupBase::getFriendsCount() const {
    return static_cast<int32>(mFriends.size());
}
// Needs an index from 0 to getFriendsCount() - 1. The entry is a plain pointer, so the caller must
// also know that the friend still exists.
Group* GroupBase::getFriend(int32 index) const {
    return static_cast<Group*>(mFriends[static_cast<std::size_t>(index)]);
}
int32 GroupBase::indexOfFriend(Group* item) const {
    return getClassDefinition()->getFriendsDefinition()->indexOf(const_cast<GroupBase*>(this), item);
}
void GroupBase::insertFriend(Group* item, int32 index) {
    getClassDefinition()->getFriendsDefinition()->insertAndAnnounce(this, item, index);
}
// The last argument, deleted, is fixed at false: the list is weak, so taking a friend out says
// nothing about that group's end.
void GroupBase::removeFriend(Group* item, int32 index) {
    getClassDefinition()->getFriendsDefinition()->removeAndAnnounce(this, item, index, false);
}
void GroupBase::clearFriends() {
    getClassDefinition()->getFriendsDefinition()->clearAndAnnounce(this);
}

// Packs the call into a general argument list and gives it to the operation's definition to
// publish. The number is boxed as a Double, and the order, level then target, must match the
// parameters that ReportOperationDefinition adds.
void GroupBase::report(double level, Group* target) {
    core::OperationArguments arguments{new base::core::Double(level), target};
    getClassDefinition()->getReportDefinition()->publish(this, arguments);
}

// Keeps a text record of the call that a test can compare: nudge(5, "up") adds "nudge(5,up)".
// Entries are appended, so mCalls shows the calls in the order they came.
void Group::nudge(int32 amount, const String& reason) {
    mCalls.push_back("nudge(" + std::to_string(amount) + "," + reason.toStdString() + ")");
}

// ---- module ----

TestModule* TestModule::sInstance = nullptr;

// The definitions are created before the body records sInstance, so their constructors must not
// call TestModule::get(): it would still find no instance and start building another module.
TestModule::TestModule()
    : ModuleDefinition("test_module"), mShape(new ShapeClass()), mCircle(new CircleClass()),
      mGroup(new GroupClass()), mColour(new ColourEnumDefinition()) {
    // From here on get() returns this module, even though its classes are not linked yet.
    sInstance = this;
    addClass(mShape.get());
    addClass(mCircle.get());
    addClass(mGroup.get());
    addEnum(mColour.get());
}

// The check for the first use takes no lock, so the first call must be finished before other
// threads start. The concurrency test creates one group up front for that reason; later calls just
// read the pointer.
TestModule& TestModule::get() {
    // One model and one module for the whole test process, built on first use and kept until exit. Linking
    // reaches the module again through get(), so the instance is recorded before the module is linked.
    if (sInstance == nullptr) {
        auto* model = new core::Model();
        // Takes a reference that is not given back, which keeps the model, and with it the module,
        // from being destroyed.
        model->incrementRefCount();
        // Constructing the module sets sInstance, which is why the next statement can already use
        // it. Linking has to follow addModule, because linkSuperclass asks the module's model for
        // the core module.
        model->addModule(new TestModule());
        sInstance->linkClasses();
    }
    return *sInstance;
}

} // namespace solvane::test
