// exactTypeFirstCast answers what dynamic_cast answers for every kind of object behind the pointer: its own class
// (through a base that is not the first, so the pointer must move), a subclass, a sibling, the base alone, null.

#include "engine/slave/model/ExactTypeCast.h"

#include <gtest/gtest.h>

#include <memory>

namespace vnl::core {
namespace {

struct Base {
    virtual ~Base() = default;
};
struct FirstBase {
    virtual ~FirstBase() = default;
    int mPadding = 0;
};
/// Its Base part does not sit at the object's start.
struct Target : FirstBase, Base {};
struct TargetSubclass : Target {};
struct Sibling : Base {};

TEST(ExactTypeCast, AnswersWhatDynamicCastAnswersForEveryKindOfObject) {
    struct Case {
        const char* what;
        std::unique_ptr<Base> object;
        bool isTarget;
    };
    Case cases[] = {
        {"the target class", std::make_unique<Target>(), true},
        {"a subclass of the target", std::make_unique<TargetSubclass>(), true},
        {"a sibling of the target", std::make_unique<Sibling>(), false},
        {"the base alone", std::make_unique<Base>(), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Base* object = c.object.get();
        Target* expected = dynamic_cast<Target*>(object);
        ASSERT_EQ(expected != nullptr, c.isTarget);
        EXPECT_EQ(exactTypeFirstCast<Target>(object), expected);
        const Base* constant = object;
        EXPECT_EQ(exactTypeFirstCast<const Target>(constant), expected);
    }
    EXPECT_EQ(exactTypeFirstCast<Target>(static_cast<Base*>(nullptr)), nullptr);
}

} // namespace
} // namespace vnl::core
