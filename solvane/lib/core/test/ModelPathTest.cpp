/*
 * Checks that a model path can be written as text, with member names or with numeric ids, and
 * resolved back to the object or member it came from. The fixture builds one fixed tree of groups
 * with a circle, and the tests take paths from its objects or compose them by hand from a parent
 * path and a member definition. Resolving starts from the root passed in, so a path holds steps
 * and not pointers to its target. The later tests cover equality, indexes out of range and paths
 * that do not fit the tree.
 */
#include "solvane/lib/core/ModelPath.h"
#include "solvane/lib/core/OneToManyRelationship.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <string>

namespace solvane::test {
namespace {

using base::core::Object;

// Allocates a group and binds its relationship handles, which must happen before the fixture
// inserts children or sets a partner. The local SmartPtr keeps the group alive until the returned
// one has taken its reference.
SmartPtr<Group> makeGroup() {
    SmartPtr<ModelObject> object = TestModule::get().getGroupClass()->allocateInstance();
    object->bindRelationships();
    return static_cast<Group*>(object.get());
}

/// root: children [a, b], b: children [c, d, e], main: a circle; e.partner = c.
class ModelPathTest : public ::testing::Test {
protected:
    ModelPathTest() {
        for (SmartPtr<Group>* group : {&mRoot, &mA, &mB, &mC, &mD, &mE})
            *group = makeGroup();
        SmartPtr<ModelObject> circle = TestModule::get().getCircleClass()->allocateInstance();
        mCircle = static_cast<Circle*>(circle.get());
        mRoot->insertChild(mA.get(), 0);
        mRoot->insertChild(mB.get(), 1);
        mB->insertChild(mC.get(), 0);
        mB->insertChild(mD.get(), 1);
        mB->insertChild(mE.get(), 2);
        mRoot->setMain(mCircle.get());
        // The partner is a reference across the tree and does not move c: its path still runs
        // through the children of b.
        mE->setPartner(mC.get());
    }

    SmartPtr<Group> mRoot, mA, mB, mC, mD, mE;
    SmartPtr<Circle> mCircle;
};

TEST_F(ModelPathTest, PathsReadWithNamesAndWithIdsAndResolveBack) {
    SmartPtr<core::Member> title = mE->getMember("title");
    SmartPtr<core::Member> visible = mCircle->getMember("visible");
    SmartPtr<core::Member> friends = mE->getMember("friends");
    struct Case {
        const char* names;
        const char* ids;
        SmartPtr<core::ModelPath> path;
        // Together with the member below this selects the check: a row with a member is compared
        // through equals, the others by pointer.
        const Object* resolved; // null: resolves to a member handle equal to `member`
        core::Member* member;
    };
    // "#" is followed by an index into a one-to-many, and "$" names the relationship itself
    // instead of its target. With ids, a step such as children#1 becomes 43#1, while the name
    // after "$" stays as it is.
    const Case cases[] = {
        {"", "", mRoot->getPath(), mRoot.get(), nullptr},
        {"children#0", "43#0", mA->getPath(), mA.get(), nullptr},
        {"children#1/children#2", "43#1/43#2", mE->getPath(), mE.get(), nullptr},
        {"main", "42", mCircle->getPath(), mCircle.get(), nullptr},
        {"main/visible", "42/1", visible->getPath(), nullptr, visible.get()},
        {"children#1/children#2/title", "43#1/43#2/39", title->getPath(), nullptr, title.get()},
        {"children#1/children#2/friends", "43#1/43#2/44", friends->getPath(), nullptr, friends.get()},
        {"children#1/children#2$partner", "43#1/43#2$partner", mE->getPartnerRelationship()->getPath(),
         mE->getPartnerRelationship(), nullptr},
        {"$buddy", "$buddy", mRoot->getBuddyRelationship()->getPath(true), mRoot->getBuddyRelationship(), nullptr},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.names);
        EXPECT_EQ(row.path->toText(false).toStdString(), row.names);
        EXPECT_EQ(row.path->toText(true).toStdString(), row.ids);
        EXPECT_EQ(row.path->toString().toStdString(), row.names);
        SmartPtr<Object> resolved = row.path->resolve(mRoot.get());
        // A member handle is a stand-alone object, so the resolved one need not be the same
        // instance as the one in the table.
        if (row.member != nullptr) {
            auto* member = dynamic_cast<core::Member*>(resolved.get());
            ASSERT_NE(member, nullptr);
            EXPECT_TRUE(member->equals(row.member));
        } else {
            EXPECT_EQ(resolved.get(), row.resolved);
        }
    }
}

TEST_F(ModelPathTest, AMemberPathOverAOneToOneGivesTheTargetAndTheRelationshipPathTheMember) {
    auto* partner = TestModule::get().getGroupClass()->getPartnerDefinition();
    SmartPtr<core::ModelPath> parent = mE->getPath();
    SmartPtr<core::ModelPath> member(new core::MemberPath(parent, partner));
    SmartPtr<core::ModelPath> relationship(new core::OneToOneRelationshipPath(parent, partner));
    EXPECT_EQ(member->toText(false), String("children#1/children#2/partner"));
    EXPECT_EQ(member->resolve(mRoot.get()).get(), mC.get());
    EXPECT_EQ(relationship->resolve(mRoot.get()).get(), mE->getPartnerRelationship());
    // With the partner unset the path still resolves, to null, because the empty one-to-one is its
    // last step. When a further step follows, resolving throws instead, as the last test shows.
    mE->setPartner(nullptr);
    EXPECT_EQ(member->resolve(mRoot.get()).get(), nullptr);
}

TEST_F(ModelPathTest, EqualityComparesTheTextsWithIds) {
    SmartPtr<core::ModelPath> first = mE->getPath();
    SmartPtr<core::ModelPath> second = mE->getPath();
    // For an object below the root, each call of getPath builds a new path, so equality has to
    // rest on the text. The root's path is a single shared instance.
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(first->equals(second.get()));
    EXPECT_FALSE(first->notEquals(second.get()));
    EXPECT_TRUE(first->notEquals(mD->getPath().get()));
    EXPECT_TRUE(mRoot->getPath()->equals(core::RootPath::instance()));
    EXPECT_EQ(mRoot->getPath().get(), core::RootPath::instance());
    EXPECT_NE(mE->toString().toStdString().find("path = children#1/children#2"), std::string::npos);
}

TEST_F(ModelPathTest, AnIndexAtTheCountIsOutOfRange) {
    auto* children = TestModule::get().getGroupClass()->getChildrenDefinition();
    // Group b has the children 0, 1 and 2, so 3 is the first index that does not exist. Building
    // the path and writing it as text do not look at the tree; the range is checked when it is
    // resolved.
    SmartPtr<core::ModelPath> path(new core::IndexedMemberPath(mB->getPath(), children, 3));
    EXPECT_EQ(path->toText(true), String("43#1/43#3"));
    try {
        path->resolve(mRoot.get());
        FAIL() << "no exception";
    } catch (const core::PathIndexOutOfRangeException& exception) {
        EXPECT_EQ(exception.getIndex(), 3u);
        EXPECT_EQ(exception.getMessage(), String("Path index out of range"));
    }
    // This index needs more than 32 bits. Cut down to 32 bits it would become 0 and wrongly find
    // the first child, so the test expects the full number in the text and an exception when
    // resolving.
    SmartPtr<core::ModelPath> big(new core::IndexedMemberPath(core::RootPath::instance(), children, 1ull << 40));
    EXPECT_EQ(big->toText(false), String("children#1099511627776"));
    EXPECT_THROW(big->resolve(mRoot.get()), core::PathIndexOutOfRangeException);
}

TEST_F(ModelPathTest, APathFromAnotherTreeIsRefused) {
    SmartPtr<core::ModelPath> path = mE->getPath();
    // A circle has no "children"; a path through an unset one-to-one leads to no object.
    EXPECT_THROW(path->resolve(mCircle.get()), core::PathLookupException);
    auto* partner = TestModule::get().getGroupClass()->getPartnerDefinition();
    // Two partner steps from a, which has no partner: the inner path gives null, and the outer one
    // then has no object to look its member up on.
    SmartPtr<core::ModelPath> throughNull(new core::MemberPath(new core::MemberPath(mA->getPath(), partner), partner));
    EXPECT_THROW(throughNull->resolve(mRoot.get()), core::PathLookupException);
}

} // namespace
} // namespace solvane::test
