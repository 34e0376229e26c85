/*
 * Checks that a Vector keeps its own copy of the elements, shares string storage, holds
 * reference-counted elements until it is destroyed and has a distinct class for each element type.
 * The tests reach the elements directly through mElements. Tracked shows lifetimes by bumping a
 * counter in its destructor, and typeOf shows class identity.
 */
#include "base/core/Vector.h"
#include "base/core/PrimitiveValue.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace base::core {
namespace {

/// The dynamic type of a box (through a reference, so typeid sees no side effects).
const std::type_info& typeOf(const Object& object) {
    return typeid(object);
}

/// Counts destructions so a test can see when a vector releases its elements.
class Tracked : public Object {
public:
    // The counter is held by reference, so it must outlive the objects that count into it.
    explicit Tracked(int& destroyed) : mDestroyed(destroyed) {}
    ~Tracked() override { ++mDestroyed; }

private:
    int& mDestroyed;
};

TEST(VectorTest, StartsEmptyAndIsFilledDirectly) {
    SmartPtr<Vector<int32>> vector = new Vector<int32>();
    EXPECT_EQ(vector->getRefCount(), 1);
    EXPECT_TRUE(vector->mElements.empty());
    vector->mElements.push_back(3);
    vector->mElements.push_back(-4);
    EXPECT_EQ(vector->mElements, (std::vector<int32>{3, -4}));
}

TEST(VectorTest, CopiesTheGivenElements) {
    std::vector<uint8> source{1, 2, 255};
    Vector<uint8> vector(source);
    // Both sides are changed after construction, so shared storage would show up in one of the two
    // comparisons.
    source[0] = 9;
    vector.mElements.push_back(7);
    EXPECT_EQ(vector.mElements, (std::vector<uint8>{1, 2, 255, 7}));
    EXPECT_EQ(source, (std::vector<uint8>{9, 2, 255}));

    Vector<bool> bools(std::vector<bool>{true, false, true});
    EXPECT_EQ(bools.mElements, (std::vector<bool>{true, false, true}));
    Vector<double> doubles(std::vector<double>{0.5, -1e300});
    EXPECT_EQ(doubles.mElements, (std::vector<double>{0.5, -1e300}));
}

TEST(VectorTest, StringElementsShareTheirTexts) {
    const String text("shared");
    Vector<String> vector(std::vector<String>{text, String()});
    ASSERT_EQ(vector.mElements.size(), 2u);
    // Equal data pointers prove that the text is shared, where comparing contents would also
    // accept a copy.
    EXPECT_EQ(vector.mElements[0].data(), text.data());
    EXPECT_TRUE(vector.mElements[1].isEmpty());
}

TEST(VectorTest, ObjectElementsAreHeldUntilTheVectorGoes) {
    int destroyed = 0;
    SmartPtr<Object> element = new Tracked(destroyed);
    {
        SmartPtr<Vector<SmartPtr<Object>>> vector = new Vector<SmartPtr<Object>>();
        vector->mElements.push_back(element);
        vector->mElements.push_back(nullptr); // a null entry is allowed
        // One reference is `element`, the other the entry in the vector; after the reset below,
        // the entry alone keeps the object alive.
        EXPECT_EQ(element->getRefCount(), 2);
        element.reset();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(VectorTest, EachElementTypeIsItsOwnClass) {
    SmartPtr<Object> values[] = {new Vector<uint8>(), new Vector<int16>(),  new Vector<int32>(),
                                 new Vector<int64>(), new Vector<float>(),  new Vector<double>(),
                                 new Vector<bool>(),  new Vector<String>(), new Vector<SmartPtr<Object>>()};
    // Compares every pair, so two element types that mapped to one class would fail with their
    // indices printed.
    for (std::size_t i = 0; i < std::size(values); ++i) {
        for (std::size_t j = 0; j < std::size(values); ++j)
            EXPECT_EQ(typeOf(*values[i]) == typeOf(*values[j]), i == j) << i << " " << j;
    }
    EXPECT_NE(dynamic_cast<Vector<int32>*>(values[2].get()), nullptr);
    EXPECT_EQ(dynamic_cast<Vector<int64>*>(values[2].get()), nullptr);
}

} // namespace
} // namespace base::core
