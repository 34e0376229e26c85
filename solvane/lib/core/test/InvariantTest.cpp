/*
 * Checks how the invariants attached to a class definition are evaluated for an object of that
 * class, and how failures are reported. The fixture gives each test a new class named "probe" and
 * one object of it. Its attach() adds an invariant with a chosen outcome and keeps the expression,
 * so a test can ask how often it was evaluated. checkInvariants() reports by throwing, while
 * invariantsHold() turns an invariant failure into false and lets other exceptions through.
 * Further tests use expressions over real types and clone the failure exceptions.
 */
#include "solvane/lib/core/Invariant.h"
#include "base/core/PrimitiveValue.h"
#include "solvane/lib/core/BuiltinMemberAccess.h"
#include "solvane/lib/core/ExpressionException.h"
#include "solvane/lib/core/InvariantFailedException.h"
#include "solvane/lib/core/Literal.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/test/ExpressionFixture.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace solvane::test {
namespace {

using base::core::BoolObject;
using base::core::Object;
using core::Invariant;
using core::InvariantCouldNotBeEvaluatedException;
using core::InvariantFailedException;

/// An object of a class of its own, so that invariants can be attached without touching the shared test module.
class Probe : public ModelObject {
public:
    explicit Probe(ClassDefinition* classDefinition) : mClass(classDefinition) {}
    ClassDefinition* getClassDefinition() const override { return mClass; }

private:
    // A plain pointer that holds no reference, so the class has to outlive the probe.
    ClassDefinition* mClass;
};

/// What one invariant of a case evaluates to.
enum class Outcome { True, False, Unevaluable, NotBool };

class InvariantTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so mClass already exists when the probe takes
    // its pointer; destruction runs the other way and releases the probe first. Swapping the two
    // declarations would break both.
    InvariantTest() : mClass(new core::ObjectClassDefinition("probe", 0)), mProbe(new Probe(mClass.get())) {}

    /// Attaches an invariant with this outcome and returns its expression.
    SmartPtr<ActionExpression> attach(Outcome outcome) {
        // The name comes from the number of expressions kept so far: "i0", then "i1". The lambda
        // copies the outcome because it runs later, when the invariant is checked, after attach()
        // has returned.
        SmartPtr<ActionExpression> expression = new ActionExpression(
            "i" + std::to_string(mExpressions.size()), core::BoolType::instance(), [outcome]() -> SmartPtr<Object> {
                switch (outcome) {
                case Outcome::True:
                    return BoolObject::valueOf(true);
                case Outcome::False:
                    return BoolObject::valueOf(false);
                case Outcome::Unevaluable:
                    throw core::ExpressionEvaluationException("no value");
                case Outcome::NotBool:
                    // Leaves the switch to return an Int32, although the expression is declared as
                    // bool. This is how a value of the wrong type reaches the check.
                    break;
                }
                return new base::core::Int32(1);
            });
        mClass->attachInvariant(new Invariant(expression));
        mExpressions.push_back(expression);
        return expression;
    }

    SmartPtr<core::ObjectClassDefinition> mClass;
    SmartPtr<Probe> mProbe;
    std::vector<SmartPtr<ActionExpression>> mExpressions;
};

TEST_F(InvariantTest, ChecksInOrderAndStopsAtTheFirstFailure) {
    const struct {
        std::vector<Outcome> mOutcomes;
        int mFailing;      // index of the invariant named by the failure, -1 when all hold
        bool mUnevaluable; // the failure is InvariantCouldNotBeEvaluatedException
    } cases[] = {
        {{}, -1, false},
        {{Outcome::True, Outcome::True}, -1, false},
        {{Outcome::False, Outcome::True}, 0, false},
        {{Outcome::True, Outcome::False, Outcome::False}, 1, false},
        {{Outcome::Unevaluable, Outcome::False}, 0, true},
        {{Outcome::True, Outcome::NotBool, Outcome::True}, 1, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testing::Message() << "failing " << testCase.mFailing);
        // Each case rebuilds class and probe, because invariants attached for an earlier case
        // would otherwise still be checked.
        mProbe = nullptr; // before the class it refers to
        mClass = new core::ObjectClassDefinition("probe", 0);
        mProbe = new Probe(mClass.get());
        // Restarts the numbering, so that an index in mExpressions is also the index of the
        // invariant in the class.
        mExpressions.clear();
        for (Outcome outcome : testCase.mOutcomes)
            attach(outcome);
        ASSERT_EQ(mClass->getInvariants().size(), testCase.mOutcomes.size());

        if (testCase.mFailing < 0) {
            EXPECT_NO_THROW(mProbe->checkInvariants());
            EXPECT_TRUE(mProbe->invariantsHold());
            continue;
        }
        try {
            mProbe->checkInvariants();
            ADD_FAILURE() << "no failure";
        } catch (const InvariantFailedException& failure) {
            EXPECT_EQ(failure.getMessage().toStdString(), "Invariant failed");
            EXPECT_EQ(failure.getObject(), mProbe.get());
            // The failure has to name the very Invariant object held by the class, so pointers are
            // compared.
            EXPECT_EQ(failure.getInvariant(), mClass->getInvariants()[testCase.mFailing].get());
            auto* unevaluable = dynamic_cast<const InvariantCouldNotBeEvaluatedException*>(&failure);
            // Both an expression that throws and one that yields no bool must arrive as the
            // derived exception; a plain false must not.
            EXPECT_EQ(unevaluable != nullptr, testCase.mUnevaluable);
            if (unevaluable != nullptr) {
                EXPECT_EQ(unevaluable->getEvaluationFailure(), nullptr);
            }
        }
        for (std::size_t index = 0; index < mExpressions.size(); ++index) {
            // Invariants up to and including the failing one are evaluated once, later ones not at
            // all. For {True, False, False} with mFailing 1 the counts are 1, 1, 0.
            const int expected = static_cast<int>(index) <= testCase.mFailing ? 1 : 0;
            EXPECT_EQ(mExpressions[index]->getEvaluations(), expected) << "invariant " << index;
        }
        // Comes after the counts are compared, since this call evaluates the invariants again and
        // would raise them.
        EXPECT_FALSE(mProbe->invariantsHold());
    }
}

TEST_F(InvariantTest, AnInvariantOverAnAttributeFollowsItsValue) {
    SmartPtr<Circle> circle(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
    core::ValueType* flag = core::ValueType::ofBool();
    // Wraps the attribute in its "value" member, which turns the attribute into the bool an
    // invariant needs. The wrapped expression is named "visible", hence the text "visible.value"
    // below.
    SmartPtr<core::Expression> visible = flag->getValueAttribute()->createExpression(
        ActionExpression::constant("visible", circle->getAttribute("visible"), flag).get());
    mClass->attachInvariant(new Invariant(visible));
    EXPECT_EQ(mClass->getInvariants()[0]->toString().toStdString(), "visible.value");

    TestModule::get().getCircleClass()->getVisibleDefinition()->set(circle.get(), true);
    EXPECT_TRUE(mProbe->invariantsHold());
    // The same invariant now fails without being attached again, so the attribute is read at each
    // check and not when the expression is built.
    TestModule::get().getCircleClass()->getVisibleDefinition()->set(circle.get(), false);
    EXPECT_FALSE(mProbe->invariantsHold());
}

TEST_F(InvariantTest, ARoundingOutOfRangeCannotBeEvaluated) {
    core::DoubleType* real = core::DoubleType::instance();
    SmartPtr<Object> round = real->findBuiltinMember("round_int32");
    // 1e12 is far above the int32 maximum of 2147483647, so the rounding has no result to return.
    // The check must report that as an invariant that could not be evaluated, not as one that is
    // false.
    SmartPtr<core::Expression> huge =
        static_cast<core::BuiltinTypeMemberDefinition*>(round.get())->createExpression(new core::DoubleLiteral(1e12));
    mClass->attachInvariant(new Invariant(huge));
    EXPECT_THROW(mProbe->checkInvariants(), InvariantCouldNotBeEvaluatedException);
}

TEST_F(InvariantTest, ClassesWithoutInvariantsHold) {
    SmartPtr<Circle> circle(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
    EXPECT_TRUE(circle->invariantsHold());
    EXPECT_EQ(circle->getRefCount(), 1) << "the check's context has released the object";
}

/// An object whose check fails with something other than an invariant failure.
class Refusing : public Probe {
public:
    using Probe::Probe;
    // Stands in for a check that goes wrong by itself. invariantsHold() must reach this override
    // and may swallow nothing but invariant failures.
    void checkInvariants() override { throw core::ExpressionSemanticException("refused"); }
};

TEST_F(InvariantTest, InvariantsHoldPassesOtherExceptions) {
    SmartPtr<Refusing> refusing = new Refusing(mClass.get());
    EXPECT_THROW(refusing->invariantsHold(), core::ExpressionSemanticException);
}

TEST_F(InvariantTest, FailuresCopyTheirFields) {
    SmartPtr<Invariant> invariant = new Invariant(attach(Outcome::False));
    // Built directly, without running a check. The invariant is a second one over the expression
    // that attach() has also put into the class.
    const InvariantCouldNotBeEvaluatedException original(mProbe.get(), invariant.get());
    SmartPtr<base::core::Exception> copy = original.clone();
    auto* unevaluable = dynamic_cast<InvariantCouldNotBeEvaluatedException*>(copy.get());
    // Shows that clone() keeps the dynamic type even though it returns a base class pointer.
    ASSERT_NE(unevaluable, nullptr);
    EXPECT_EQ(unevaluable->getMessage().toStdString(), "Invariant failed");
    EXPECT_EQ(unevaluable->getObject(), mProbe.get());
    EXPECT_EQ(unevaluable->getInvariant(), invariant.get());

    // The temporary is destroyed at the end of this statement, so the clone must carry its own
    // fields for the checks below.
    SmartPtr<base::core::Exception> plain = InvariantFailedException(mProbe.get(), invariant.get()).clone();
    EXPECT_EQ(dynamic_cast<InvariantCouldNotBeEvaluatedException*>(plain.get()), nullptr);
    EXPECT_EQ(static_cast<InvariantFailedException*>(plain.get())->getObject(), mProbe.get());
}

} // namespace
} // namespace solvane::test
