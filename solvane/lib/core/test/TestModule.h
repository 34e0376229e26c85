#pragma once

// A small schema module written by hand in the shape the schema generator emits, for the object-model tests and
// the encodings' tests: the module "test_module" with the enumeration "colour", the abstract root class "shape"
// (every attribute kind, with defaults and bounds) and its concrete subclass "circle".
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
#include "solvane/lib/core/TypedAttributeDefinitions.h"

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

// ---- module ----

/// The module "test_module": the enumeration "colour", the classes "shape" and "circle".
class TestModule final : public core::ModuleDefinition {
public:
    /// The single instance, registered with the process-wide test model and linked on first use.
    static TestModule& get();

    ShapeClass* getShapeClass() const { return mShape.get(); }
    CircleClass* getCircleClass() const { return mCircle.get(); }
    ColourEnumDefinition* getColourEnum() const { return mColour.get(); }
    /// The model the module is registered with (its core module gives "object").
    core::Model& getTestModel() const { return *getModel(); }

private:
    TestModule();

    static TestModule* sInstance;

    SmartPtr<ShapeClass> mShape;
    SmartPtr<CircleClass> mCircle;
    SmartPtr<ColourEnumDefinition> mColour;
};

} // namespace solvane::test
