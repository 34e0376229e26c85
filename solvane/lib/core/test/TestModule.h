#pragma once

// A small schema module written by hand in the shape the schema generator emits, for the object-model tests and
// the encodings' tests: the module "test_module" with the enumeration "colour", the abstract root class "shape"
// (every attribute kind, with defaults and bounds), its concrete subclass "circle", and the concrete root class
// "group" (every relationship kind and two operations).
//
// Per class: the class-definition singleton `<X>Class` with one nested `<Member>AttributeDefinition` per member, a
// virtual factory per member and `defineMembers` calling them in declaration order; the generated base `<X>Base`
// with one field per attribute, an inline getter, a virtual setter (used for changes from the peer) and a publishing
// setter; the engine class `<X>`.

#include "base/core/PrimitiveValue.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/UUID.h"
#include "solvane/lib/core/EnumAttributeDefinition.h"
#include "solvane/lib/core/EnumDefinition.h"
#include "solvane/lib/core/EnumValue.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ModuleDefinition.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/OneToManyRelationship.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/OperationDefinition.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include <atomic>
#include <string>
#include <vector>

namespace solvane::test {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::int8;
using base::core::SmartPtr;
using base::core::String;
using base::core::uint8;
using base::core::UUID;
using core::ClassDefinition;
using core::ModelObject;

// ---- enumeration "colour" (id 300): red 5, green 0, blue 2, in this order ----

/// A value of "test_module.colour".
class Colour final : public core::EnumValue {
public:
    /// "test_module.colour".
    String getQualifiedEnumName() const override;
    /// 300.
    int32 getEnumId() const override;

    static Colour RED;   ///< ordinal 5, declared first
    static Colour GREEN; ///< ordinal 0
    static Colour BLUE;  ///< ordinal 2

private:
    Colour(const char* name, int32 ordinal) : EnumValue(name, ordinal) {}
};

/// The definition of "colour".
class ColourEnumDefinition final : public core::EnumDefinition {
public:
    /// "colour", id 300, with its three values in declaration order.
    ColourEnumDefinition();
};

class Shape;
class Circle;

// ---- class "shape" (id 200, abstract, superclass "object") ----

/// Member ids of "shape", as the schema gives them.
enum ShapeMemberId : int32 {
    VISIBLE_ID = 1,
    COUNT_ID = 2,
    OFFSET_ID = 3,
    GAIN_ID = 4,
    LEVEL_ID = 5,
    LABEL_ID = 6,
    IDENTITY_ID = 7,
    COLOUR_ID = 8,
    NOTE_ID = 9,
    TINT_ID = 10,
    BYTES_ID = 20,
    SHORTS_ID = 21,
    INTS_ID = 22,
    LONGS_ID = 23,
    FLOATS_ID = 24,
    DOUBLES_ID = 25,
    STRINGS_ID = 26,
    FLAGS_ID = 27,
};

/// The class definition of "shape".
class ShapeClass : public core::ObjectClassDefinition {
public:
    /// "visible": bool, default true; set, publish.
    class VisibleAttributeDefinition : public core::BoolAttributeDefinition {
    public:
        VisibleAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        void set(ModelObject* object, bool value) const override;
        bool get(ModelObject* object) const override;
        void setAndPublish(ModelObject* object, bool value) const override { publish(object, value); }
        void setFromPeer(ModelObject* object, bool value) const override;
    };
    /// "count": int32, default 3, bounds 0..10 (an 8-bit field); set, publish; not reducible.
    class CountAttributeDefinition : public core::Int32AttributeDefinition {
    public:
        CountAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        bool isReducible() const override { return false; }
        int32 get(ModelObject* object) const override;
        void set(ModelObject* object, int32 value) const override;
        void setAndPublish(ModelObject* object, int32 value) const override { publish(object, value); }
        void setFromPeer(ModelObject* object, int32 value) const override;
    };
    /// "offset": int64, default -1, bounds -100..none; set, publish.
    class OffsetAttributeDefinition : public core::Int64AttributeDefinition {
    public:
        OffsetAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        int64 get(ModelObject* object) const override;
        void set(ModelObject* object, int64 value) const override;
        void setAndPublish(ModelObject* object, int64 value) const override { publish(object, value); }
        void setFromPeer(ModelObject* object, int64 value) const override;
    };
    /// "gain": float, default 0.5, no bounds; set, publish.
    class GainAttributeDefinition : public core::FloatAttributeDefinition {
    public:
        GainAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        float get(ModelObject* object) const override;
        void set(ModelObject* object, float value) const override;
        void setAndPublish(ModelObject* object, float value) const override { publish(object, value); }
        void setFromPeer(ModelObject* object, float value) const override;
    };
    /// "level": double, default 1.0, bounds 0.0..2.0; set, publish.
    class LevelAttributeDefinition : public core::DoubleAttributeDefinition {
    public:
        LevelAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        double get(ModelObject* object) const override;
        void set(ModelObject* object, double value) const override;
        void setAndPublish(ModelObject* object, double value) const override { publish(object, value); }
        void setFromPeer(ModelObject* object, double value) const override;
    };
    /// "label": string, default "Untitled"; set, publish.
    class LabelAttributeDefinition : public core::StringAttributeDefinition {
    public:
        LabelAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        String get(ModelObject* object) const override;
        void set(ModelObject* object, const String& value) const override;
        void setAndPublish(ModelObject* object, const String& value) const override { publish(object, value); }
        void setFromPeer(ModelObject* object, const String& value) const override;
    };
    /// "identity": UUID; set, publish.
    class IdentityAttributeDefinition : public core::UUIDAttributeDefinition {
    public:
        IdentityAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        UUID get(ModelObject* object) const override;
        void set(ModelObject* object, const UUID& value) const override;
        void setAndPublish(ModelObject* object, const UUID& value) const override { publish(object, value); }
        void setFromPeer(ModelObject* object, const UUID& value) const override;
    };
    /// "colour": enum test_module.colour, default green (0); set, publish.
    class ColourAttributeDefinition : public core::EnumAttributeDefinition {
    public:
        ColourAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        core::EnumDefinition* getEnumDefinition() const override;
        void setFromPeer(ModelObject* object, core::EnumValue* value) const override;
        core::EnumValueDefinition* getDefault() const override;
        core::EnumValue* get(ModelObject* object) const override;
        void set(ModelObject* object, core::EnumValue* value) const override;
        void setAndPublish(ModelObject* object, core::EnumValue* value) const override { publish(object, value); }
    };
    /// "note": string, no default; transient; neither set nor publish.
    class NoteAttributeDefinition : public core::StringAttributeDefinition {
    public:
        NoteAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        String get(ModelObject* object) const override;
        void set(ModelObject* object, const String& value) const override;
    };
    /// "tint": enum test_module.colour, no default; publish.
    class TintAttributeDefinition : public core::EnumAttributeDefinition {
    public:
        TintAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        core::EnumDefinition* getEnumDefinition() const override;
        core::EnumValue* get(ModelObject* object) const override;
        void set(ModelObject* object, core::EnumValue* value) const override;
        void setAndPublish(ModelObject* object, core::EnumValue* value) const override { publish(object, value); }
    };

/// An array attribute of "shape" with set and, where the client records the kind, publish.
#define TEST_MODULE_ARRAY_DEFINITION(Member, Kind, Element)                                                            \
    class Member##AttributeDefinition : public core::Kind##AttributeDefinition {                                       \
    public:                                                                                                            \
        Member##AttributeDefinition();                                                                                 \
        ClassDefinition* getDeclaringClass() const override;                                                           \
        bool isCoreAttribute() const override { return false; }                                                        \
        std::vector<Element>& get(ModelObject* object) const override;                                                 \
        void setFromPeer(ModelObject* object, const std::vector<Element>& value) const override;                       \
        TEST_MODULE_ARRAY_PUBLISH_##Kind(Element)                                                                      \
    };
#define TEST_MODULE_ARRAY_PUBLISH(Element)                                                                             \
    void setAndPublish(ModelObject* object, const std::vector<Element>& value) const override {                        \
        publish(object, value);                                                                                        \
    }
#define TEST_MODULE_ARRAY_PUBLISH_ByteArray(Element) TEST_MODULE_ARRAY_PUBLISH(Element)
#define TEST_MODULE_ARRAY_PUBLISH_Int32Array(Element) TEST_MODULE_ARRAY_PUBLISH(Element)
#define TEST_MODULE_ARRAY_PUBLISH_FloatArray(Element) TEST_MODULE_ARRAY_PUBLISH(Element)
#define TEST_MODULE_ARRAY_PUBLISH_Int16Array(Element)
#define TEST_MODULE_ARRAY_PUBLISH_Int64Array(Element)
#define TEST_MODULE_ARRAY_PUBLISH_DoubleArray(Element)
#define TEST_MODULE_ARRAY_PUBLISH_StringArray(Element)
#define TEST_MODULE_ARRAY_PUBLISH_BoolArray(Element)

    TEST_MODULE_ARRAY_DEFINITION(Bytes, ByteArray, uint8)
    TEST_MODULE_ARRAY_DEFINITION(Shorts, Int16Array, int16)
    TEST_MODULE_ARRAY_DEFINITION(Ints, Int32Array, int32)
    TEST_MODULE_ARRAY_DEFINITION(Longs, Int64Array, int64)
    TEST_MODULE_ARRAY_DEFINITION(Floats, FloatArray, float)
    TEST_MODULE_ARRAY_DEFINITION(Doubles, DoubleArray, double)
    TEST_MODULE_ARRAY_DEFINITION(Strings, StringArray, String)
    TEST_MODULE_ARRAY_DEFINITION(Flags, BoolArray, bool)

    /// "shape", class id 200.
    ShapeClass();
    /// A subclass's wire name and id.
    ShapeClass(String name, int32 id);

    /// The core module's "object".
    void linkSuperclass() override;
    /// "managed_object_ID", then every own member in declaration order.
    void defineMembers() override;

    virtual SmartPtr<VisibleAttributeDefinition> createVisibleDefinition() const;
    virtual SmartPtr<CountAttributeDefinition> createCountDefinition() const;
    virtual SmartPtr<OffsetAttributeDefinition> createOffsetDefinition() const;
    virtual SmartPtr<GainAttributeDefinition> createGainDefinition() const;
    virtual SmartPtr<LevelAttributeDefinition> createLevelDefinition() const;
    virtual SmartPtr<LabelAttributeDefinition> createLabelDefinition() const;
    virtual SmartPtr<IdentityAttributeDefinition> createIdentityDefinition() const;
    virtual SmartPtr<ColourAttributeDefinition> createColourDefinition() const;
    virtual SmartPtr<NoteAttributeDefinition> createNoteDefinition() const;
    virtual SmartPtr<TintAttributeDefinition> createTintDefinition() const;

    VisibleAttributeDefinition* getVisibleDefinition() const {
        return mVisible.get();
    }
    CountAttributeDefinition* getCountDefinition() const {
        return mCount.get();
    }
    OffsetAttributeDefinition* getOffsetDefinition() const {
        return mOffset.get();
    }
    GainAttributeDefinition* getGainDefinition() const {
        return mGain.get();
    }
    LevelAttributeDefinition* getLevelDefinition() const {
        return mLevel.get();
    }
    LabelAttributeDefinition* getLabelDefinition() const {
        return mLabel.get();
    }
    IdentityAttributeDefinition* getIdentityDefinition() const {
        return mIdentity.get();
    }
    ColourAttributeDefinition* getColourDefinition() const {
        return mColour.get();
    }
    NoteAttributeDefinition* getNoteDefinition() const {
        return mNote.get();
    }
    TintAttributeDefinition* getTintDefinition() const {
        return mTint.get();
    }
    BytesAttributeDefinition* getBytesDefinition() const {
        return mBytes.get();
    }
    ShortsAttributeDefinition* getShortsDefinition() const {
        return mShorts.get();
    }
    IntsAttributeDefinition* getIntsDefinition() const {
        return mInts.get();
    }
    LongsAttributeDefinition* getLongsDefinition() const {
        return mLongs.get();
    }
    FloatsAttributeDefinition* getFloatsDefinition() const {
        return mFloats.get();
    }
    DoublesAttributeDefinition* getDoublesDefinition() const {
        return mDoubles.get();
    }
    StringsAttributeDefinition* getStringsDefinition() const {
        return mStrings.get();
    }
    FlagsAttributeDefinition* getFlagsDefinition() const {
        return mFlags.get();
    }

private:
    SmartPtr<VisibleAttributeDefinition> mVisible;
    SmartPtr<CountAttributeDefinition> mCount;
    SmartPtr<OffsetAttributeDefinition> mOffset;
    SmartPtr<GainAttributeDefinition> mGain;
    SmartPtr<LevelAttributeDefinition> mLevel;
    SmartPtr<LabelAttributeDefinition> mLabel;
    SmartPtr<IdentityAttributeDefinition> mIdentity;
    SmartPtr<ColourAttributeDefinition> mColour;
    SmartPtr<NoteAttributeDefinition> mNote;
    SmartPtr<TintAttributeDefinition> mTint;
    SmartPtr<BytesAttributeDefinition> mBytes;
    SmartPtr<ShortsAttributeDefinition> mShorts;
    SmartPtr<IntsAttributeDefinition> mInts;
    SmartPtr<LongsAttributeDefinition> mLongs;
    SmartPtr<FloatsAttributeDefinition> mFloats;
    SmartPtr<DoublesAttributeDefinition> mDoubles;
    SmartPtr<StringsAttributeDefinition> mStrings;
    SmartPtr<FlagsAttributeDefinition> mFlags;
};

/// The generated base of "shape". Scalars start at zero, strings and arrays empty, enumerations at no value; the
/// defaults are applied by resetToDefault, not by the constructor.
class ShapeBase : public ModelObject {
public:
    ShapeClass* getClassDefinition() const override;
    /// The class singleton without an object.
    static ShapeClass* getStaticClassDefinition();

    bool getVisible() const { return mVisible != 0; }
    int32 getCount() const { return mCount; }
    int64 getOffset() const { return mOffset; }
    float getGain() const { return mGain; }
    double getLevel() const { return mLevel; }
    const String& getLabel() const { return mLabel; }
    const UUID& getIdentity() const { return mIdentity; }
    Colour* getColour() const { return mColour; }
    const String& getNote() const { return mNote; }
    Colour* getTint() const { return mTint; }
    std::vector<uint8>& getBytes() { return mBytes; }
    std::vector<int16>& getShorts() { return mShorts; }
    std::vector<int32>& getInts() { return mInts; }
    std::vector<int64>& getLongs() { return mLongs; }
    std::vector<float>& getFloats() { return mFloats; }
    std::vector<double>& getDoubles() { return mDoubles; }
    std::vector<String>& getStrings() { return mStrings; }
    std::vector<bool>& getFlags() { return mFlags; }

    // Virtual setters: store when the value differs. Engine classes override them to react to the peer.
    virtual void setVisible(bool value);
    virtual void setCount(int32 value);
    virtual void setOffset(int64 value);
    virtual void setGain(float value);
    virtual void setLevel(double value);
    virtual void setLabel(const String& value);
    virtual void setIdentity(const UUID& value);
    virtual void setColour(Colour* value);
    virtual void setBytes(const std::vector<uint8>& value);
    virtual void setShorts(const std::vector<int16>& value);
    virtual void setInts(const std::vector<int32>& value);
    virtual void setLongs(const std::vector<int64>& value);
    virtual void setFloats(const std::vector<float>& value);
    virtual void setDoubles(const std::vector<double>& value);
    virtual void setStrings(const std::vector<String>& value);
    virtual void setFlags(const std::vector<bool>& value);

    // Publishing setters: hand the change to the document's recorder, then store.
    void setVisibleAndPublish(bool value);
    void setCountAndPublish(int32 value);
    void setLabelAndPublish(const String& value);
    void setColourAndPublish(Colour* value);

protected:
    ShapeBase() = default;

private:
    friend class ShapeClass;

    uint8 mVisible = 0;
    int8 mCount = 0;
    int64 mOffset = 0;
    float mGain = 0;
    double mLevel = 0;
    String mLabel;
    UUID mIdentity;
    Colour* mColour = nullptr;
    String mNote;
    Colour* mTint = nullptr;
    std::vector<uint8> mBytes;
    std::vector<int16> mShorts;
    std::vector<int32> mInts;
    std::vector<int64> mLongs;
    std::vector<float> mFloats;
    std::vector<double> mDoubles;
    std::vector<String> mStrings;
    std::vector<bool> mFlags;
};

/// The engine class of "shape" (abstract in the schema).
class Shape : public ShapeBase {
protected:
    Shape() = default;
};

// ---- class "circle" (id 201, concrete, superclass "shape") ----

/// Member ids of "circle"'s own members.
enum CircleMemberId : int32 {
    RADIUS_ID = 30,
};

/// The class definition of "circle".
class CircleClass : public ShapeClass {
public:
    /// "radius": double, default 1.0, bounds 0.0..none; set.
    class RadiusAttributeDefinition : public core::DoubleAttributeDefinition {
    public:
        RadiusAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        double get(ModelObject* object) const override;
        void set(ModelObject* object, double value) const override;
        void setFromPeer(ModelObject* object, double value) const override;
    };

    /// "circle", class id 201.
    CircleClass();

    bool isAbstract() const override { return false; }
    ModelObject* allocateInstance() const override;
    /// "shape".
    void linkSuperclass() override;
    /// Shape's members, then "radius".
    void defineMembers() override;

    virtual SmartPtr<RadiusAttributeDefinition> createRadiusDefinition() const;
    RadiusAttributeDefinition* getRadiusDefinition() const { return mRadius.get(); }

private:
    SmartPtr<RadiusAttributeDefinition> mRadius;
};

/// The generated base of "circle".
class CircleBase : public Shape {
public:
    CircleClass* getClassDefinition() const override;
    /// The class singleton without an object.
    static CircleClass* getStaticClassDefinition();

    double getRadius() const { return mRadius; }
    virtual void setRadius(double value);

private:
    friend class CircleClass;

    double mRadius = 0;
};

/// The engine class of "circle". Logs every call that reaches its virtual setters (as an engine class that
/// reacts to the peer would override them), then stores through the generated base.
class Circle : public CircleBase {
public:
#define TEST_MODULE_LOGGED_SETTER(Member, Parameter)                                                                   \
    void set##Member(Parameter value) override {                                                                       \
        mSetterCalls.push_back("set" #Member);                                                                         \
        CircleBase::set##Member(value);                                                                                \
    }
    TEST_MODULE_LOGGED_SETTER(Visible, bool)
    TEST_MODULE_LOGGED_SETTER(Count, int32)
    TEST_MODULE_LOGGED_SETTER(Offset, int64)
    TEST_MODULE_LOGGED_SETTER(Gain, float)
    TEST_MODULE_LOGGED_SETTER(Level, double)
    TEST_MODULE_LOGGED_SETTER(Label, const String&)
    TEST_MODULE_LOGGED_SETTER(Identity, const UUID&)
    TEST_MODULE_LOGGED_SETTER(Colour, Colour*)
    TEST_MODULE_LOGGED_SETTER(Bytes, const std::vector<uint8>&)
    TEST_MODULE_LOGGED_SETTER(Shorts, const std::vector<int16>&)
    TEST_MODULE_LOGGED_SETTER(Ints, const std::vector<int32>&)
    TEST_MODULE_LOGGED_SETTER(Longs, const std::vector<int64>&)
    TEST_MODULE_LOGGED_SETTER(Floats, const std::vector<float>&)
    TEST_MODULE_LOGGED_SETTER(Doubles, const std::vector<double>&)
    TEST_MODULE_LOGGED_SETTER(Strings, const std::vector<String>&)
    TEST_MODULE_LOGGED_SETTER(Flags, const std::vector<bool>&)
    TEST_MODULE_LOGGED_SETTER(Radius, double)
#undef TEST_MODULE_LOGGED_SETTER

    std::vector<std::string> mSetterCalls; ///< the overridden setters called, in order
};


// ---- class "group" (id 202, concrete, superclass "object") ----

class Group;

/// Member ids of "group".
enum GroupMemberId : int32 {
    TITLE_ID = 39,
    PARTNER_ID = 40,
    BUDDY_ID = 41,
    MAIN_ID = 42,
    CHILDREN_ID = 43,
    FRIENDS_ID = 44,
    NUDGE_ID = 50,
    REPORT_ID = 51,
};

/// The class definition of "group".
class GroupClass : public core::ObjectClassDefinition {
public:
    /// "title": string, default ""; set.
    class TitleAttributeDefinition : public core::StringAttributeDefinition {
    public:
        TitleAttributeDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isCoreAttribute() const override { return false; }
        String get(ModelObject* object) const override;
        void set(ModelObject* object, const String& value) const override;
    };
    /// "partner": one-to-one group, "weak", nullable; set, publish.
    class PartnerRelationshipDefinition : public core::OneToOneRelationshipDefinition {
    public:
        PartnerRelationshipDefinition();
        ClassDefinition* getDeclaringClass() const override;
        SmartPtr<core::Member> createMember(ModelObject* object) const override;
        ClassDefinition* getTargetClass() const override;
        bool isObservable() const override { return false; }
        core::OneToOneField getValueField(ModelObject* object) const override;
        void setValueAndPublish(ModelObject* object, ModelObject* value) const override { publish(object, value); }
        void setValue(ModelObject* object, ModelObject* value) const override;
    };
    /// "buddy": one-to-one group, "shared", nullable; set.
    class BuddyRelationshipDefinition : public core::OneToOneRelationshipDefinition {
    public:
        BuddyRelationshipDefinition();
        ClassDefinition* getDeclaringClass() const override;
        SmartPtr<core::Member> createMember(ModelObject* object) const override;
        ClassDefinition* getTargetClass() const override;
        bool isObservable() const override { return false; }
        bool isPublishable() const override { return false; }
        core::OneToOneField getValueField(ModelObject* object) const override;
        void setValue(ModelObject* object, ModelObject* value) const override;
    };
    /// "main": one-to-one shape, "strong", not nullable; set.
    class MainRelationshipDefinition : public core::OneToOneRelationshipDefinition {
    public:
        MainRelationshipDefinition();
        ClassDefinition* getDeclaringClass() const override;
        SmartPtr<core::Member> createMember(ModelObject* object) const override;
        ClassDefinition* getTargetClass() const override;
        bool isObservable() const override { return false; }
        bool isPublishable() const override { return false; }
        core::OneToOneField getValueField(ModelObject* object) const override;
        void setValue(ModelObject* object, ModelObject* value) const override;
    };
    /// "children": one-to-many group, item "child", "strong".
    class ChildrenRelationshipDefinition : public core::OneToManyRelationshipDefinition {
    public:
        ChildrenRelationshipDefinition();
        ClassDefinition* getDeclaringClass() const override;
        SmartPtr<core::Member> createMember(ModelObject* object) const override;
        ClassDefinition* getTargetClass() const override;
        core::OneToManyField getItemsField(ModelObject* object) const override;
        void insertItem(ModelObject* object, ModelObject* item, int32 index) const override;
        void removeItem(ModelObject* object, ModelObject* item, int32 index, bool deleted) const override;
        void clearItems(ModelObject* object) const override;
        bool isObservable() const override { return false; }
    };
    /// "friends": one-to-many group, item "friend", "weak".
    class FriendsRelationshipDefinition : public core::OneToManyRelationshipDefinition {
    public:
        FriendsRelationshipDefinition();
        ClassDefinition* getDeclaringClass() const override;
        SmartPtr<core::Member> createMember(ModelObject* object) const override;
        ClassDefinition* getTargetClass() const override;
        core::OneToManyField getItemsField(ModelObject* object) const override;
        void insertItem(ModelObject* object, ModelObject* item, int32 index) const override;
        void removeItem(ModelObject* object, ModelObject* item, int32 index, bool deleted) const override;
        void clearItems(ModelObject* object) const override;
        bool isObservable() const override { return false; }
    };
    /// "nudge" (application to engine): "amount" int32, "reason" string.
    class NudgeOperationDefinition : public core::OperationDefinition {
    public:
        /// "amount": int32.
        class AmountParam : public core::ParameterDefinition {
        public:
            AmountParam() : ParameterDefinition("amount") {}
            SmartPtr<core::Type> getType() const override;
        };
        /// "reason": string.
        class ReasonParam : public core::ParameterDefinition {
        public:
            ReasonParam() : ParameterDefinition("reason") {}
            SmartPtr<core::Type> getType() const override;
        };

        NudgeOperationDefinition();
        ClassDefinition* getDeclaringClass() const override;
        void invoke(SmartPtr<base::core::Object>& result, ModelObject* object,
                    const core::OperationArguments& arguments) const override;
    };
    /// "report" (engine to application), reducible: "level" double, "target" group.
    class ReportOperationDefinition : public core::OperationDefinition {
    public:
        /// "level": double.
        class LevelParam : public core::ParameterDefinition {
        public:
            LevelParam() : ParameterDefinition("level") {}
            SmartPtr<core::Type> getType() const override;
        };
        /// "target": group.
        class TargetParam : public core::ParameterDefinition {
        public:
            TargetParam() : ParameterDefinition("target") {}
            SmartPtr<core::Type> getType() const override;
        };

        ReportOperationDefinition();
        ClassDefinition* getDeclaringClass() const override;
        bool isReducible() const override { return true; }
        void invoke(SmartPtr<base::core::Object>& result, ModelObject* object,
                    const core::OperationArguments& arguments) const override;
    };

    /// "group", class id 202.
    GroupClass();

    bool isAbstract() const override { return false; }
    ModelObject* allocateInstance() const override;
    /// The core module's "object".
    void linkSuperclass() override;
    /// "managed_object_ID", then the attributes and relationships, then the operations.
    void defineMembers() override;

    TitleAttributeDefinition* getTitleDefinition() const { return mTitle.get(); }
    PartnerRelationshipDefinition* getPartnerDefinition() const { return mPartner.get(); }
    BuddyRelationshipDefinition* getBuddyDefinition() const { return mBuddy.get(); }
    MainRelationshipDefinition* getMainDefinition() const { return mMain.get(); }
    ChildrenRelationshipDefinition* getChildrenDefinition() const { return mChildren.get(); }
    FriendsRelationshipDefinition* getFriendsDefinition() const { return mFriends.get(); }
    NudgeOperationDefinition* getNudgeDefinition() const { return mNudge.get(); }
    ReportOperationDefinition* getReportDefinition() const { return mReport.get(); }

private:
    SmartPtr<TitleAttributeDefinition> mTitle;
    SmartPtr<PartnerRelationshipDefinition> mPartner;
    SmartPtr<BuddyRelationshipDefinition> mBuddy;
    SmartPtr<MainRelationshipDefinition> mMain;
    SmartPtr<ChildrenRelationshipDefinition> mChildren;
    SmartPtr<FriendsRelationshipDefinition> mFriends;
    SmartPtr<NudgeOperationDefinition> mNudge;
    SmartPtr<ReportOperationDefinition> mReport;
};

/// The generated base of "group". Targets are stored as the relationship kinds prescribe: weak as plain pointers,
/// shared and strong as counted references; each relationship's handle follows its field.
class GroupBase : public ModelObject {
public:
    GroupClass* getClassDefinition() const override;
    /// The class singleton without an object.
    static GroupClass* getStaticClassDefinition();
    /// Binds the five embedded handles.
    void bindRelationships() override;

    const String& getTitle() const { return mTitle; }
    Group* getPartner() const;
    Group* getBuddy() const;
    Shape* getMain() const;

    // Virtual setters of the one-to-one relationships: the announced change.
    virtual void setPartner(Group* value);
    virtual void setBuddy(Group* value);
    virtual void setMain(Shape* value);
    /// Publishing setter: hands the change to the document's recorder; the field keeps its value.
    void setPartnerAndPublish(Group* value);

    // List accessors of "children".
    virtual int32 getChildrenCount() const;
    virtual Group* getChild(int32 index) const;
    virtual int32 indexOfChild(Group* item) const;
    virtual void insertChild(Group* item, int32 index);
    virtual void removeChild(Group* item, int32 index, bool deleted);
    virtual void clearChildren();

    // List accessors of "friends".
    virtual int32 getFriendsCount() const;
    virtual Group* getFriend(int32 index) const;
    virtual int32 indexOfFriend(Group* item) const;
    virtual void insertFriend(Group* item, int32 index);
    virtual void removeFriend(Group* item, int32 index);
    virtual void clearFriends();

    /// "nudge": implemented by the engine class.
    virtual void nudge(int32 amount, const String& reason) = 0;
    /// "report": queued for the application.
    virtual void report(double level, Group* target);

    core::OneToOneRelationship* getPartnerRelationship() { return &mPartnerHandle; }
    core::OneToOneRelationship* getBuddyRelationship() { return &mBuddyHandle; }
    core::OneToOneRelationship* getMainRelationship() { return &mMainHandle; }
    core::OneToManyRelationship* getChildrenRelationship() { return &mChildrenHandle; }
    core::OneToManyRelationship* getFriendsRelationship() { return &mFriendsHandle; }

protected:
    GroupBase() = default;
    /// Strong targets that outlive the group (held elsewhere) leave it first.
    ~GroupBase() override;

private:
    friend class GroupClass;

    String mTitle;
    ModelObject* mPartner = nullptr;
    core::OneToOneRelationship mPartnerHandle;
    SmartPtr<ModelObject> mBuddy;
    core::OneToOneRelationship mBuddyHandle;
    SmartPtr<ModelObject> mMain;
    core::OneToOneRelationship mMainHandle;
    std::vector<SmartPtr<ModelObject>> mChildren;
    core::OneToManyRelationship mChildrenHandle;
    std::vector<ModelObject*> mFriends;
    core::OneToManyRelationship mFriendsHandle;
};

/// The engine class of "group": logs the operation calls it implements.
class Group : public GroupBase {
public:
    Group() { ++sLiveCount; }
    ~Group() override { --sLiveCount; }

    void nudge(int32 amount, const String& reason) override;

    /// The groups alive in the process: a test sees whether the groups a read made were all freed.
    static inline std::atomic<int> sLiveCount{0};

    std::vector<std::string> mCalls; ///< "nudge(<amount>,<reason>)" per call
};

// ---- module ----

/// The module "test_module": the enumeration "colour", the classes "shape", "circle" and "group".
class TestModule final : public core::ModuleDefinition {
public:
    /// The single instance, registered with the process-wide test model and linked on first use.
    static TestModule& get();

    ShapeClass* getShapeClass() const { return mShape.get(); }
    CircleClass* getCircleClass() const { return mCircle.get(); }
    GroupClass* getGroupClass() const { return mGroup.get(); }
    ColourEnumDefinition* getColourEnum() const { return mColour.get(); }
    /// The model the module is registered with (its core module gives "object").
    core::Model& getTestModel() const { return *getModel(); }

private:
    TestModule();

    static TestModule* sInstance;

    SmartPtr<ShapeClass> mShape;
    SmartPtr<CircleClass> mCircle;
    SmartPtr<GroupClass> mGroup;
    SmartPtr<ColourEnumDefinition> mColour;
};

} // namespace solvane::test
