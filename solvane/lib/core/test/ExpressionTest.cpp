/*
 * Checks expression nodes through five things a caller sees: text, static type, result of check,
 * evaluated value, and the way failures surface. Most tests are tables of rows holding an
 * expression and its expected outcome, built by looking a built-in member up on a type and
 * applying it to a target. Evaluation runs in a context around a fixture circle whose visible and
 * count attributes are preset, and the result is flattened to a kind:text string so that one
 * comparison covers both kind and value. Wrong values surface as ExpressionEvaluationException,
 * while states held to be impossible end the process and are covered by death tests.
 */
#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/Value.h"
#include "solvane/lib/core/BuiltinMemberAccess.h"
#include "solvane/lib/core/EvaluationContext.h"
#include "solvane/lib/core/ExpressionException.h"
#include "solvane/lib/core/Literal.h"
#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/SemanticContext.h"
#include "solvane/lib/core/Type.h"
#include "solvane/lib/core/test/ExpressionFixture.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace solvane::test {
namespace {

using base::core::BoolObject;
using base::core::Object;
using core::BuiltinMemberAccess;
using core::BuiltinTypeMemberDefinition;
using core::DoubleLiteral;
using core::DoubleType;
using core::EvaluationContext;
using core::Expression;
using core::ExpressionEvaluationException;
using core::FloatLiteral;
using core::FloatType;
using core::Int32Literal;
using core::Int32Type;
using core::Int64Literal;
using core::Int64Type;
using core::StringLiteral;
using core::Type;
using core::ValueType;

using StringBox = base::core::Value<String>;

/// The built-in member `name` of `type` (a fresh one for "string", "round_int32" and float's "double").
SmartPtr<BuiltinTypeMemberDefinition> member(const Type* type, const char* name) {
    // The local reference keeps a newly made member alive until the returned pointer has taken its
    // own. The cast gives null when the lookup finds nothing or another kind of object, and apply
    // would then dereference null, so names passed here must exist on the type.
    SmartPtr<Object> found = type->findBuiltinMember(name);
    return dynamic_cast<BuiltinTypeMemberDefinition*>(found.get());
}

/// `name` of `type` applied to `target`.
SmartPtr<Expression> apply(const Type* type, const char* name, Expression* target) {
    // The reference from member ends with this statement, so the created access has to hold the
    // member itself. Callers also pass a target straight from new, which leaves the result as its
    // only owner.
    return member(type, name)->createExpression(target);
}

/// "kind:text" of an evaluation result, exact for reals.
std::string describe(const SmartPtr<Object>& value) {
    // A dynamic_cast of a null pointer gives null, so a null value falls through every branch to
    // the last line without a separate test.
    if (auto* text = dynamic_cast<StringBox*>(value.get()))
        return "string:" + text->getValue().toStdString();
    if (auto* flag = dynamic_cast<BoolObject*>(value.get()))
        return "bool:" + flag->toString().toStdString();
    if (auto* number = dynamic_cast<base::core::Int32*>(value.get()))
        return "int32:" + number->toString().toStdString();
    if (auto* number = dynamic_cast<base::core::Int64*>(value.get()))
        return "int64:" + number->toString().toStdString();
    // The box is printed through the literal formatting, so 7 converted to float reads float:7.0
    // and keeps the digits that tell near values apart.
    if (auto* number = dynamic_cast<base::core::Float*>(value.get()))
        return "float:" + FloatLiteral::formatText(number->getValue()).toStdString();
    // A temporary literal does the formatting because the boxed Double's own text is shorter: one
    // third would read 0.333333, whereas the literal form shows 0.10000000149011612 in full.
    if (auto* number = dynamic_cast<base::core::Double*>(value.get()))
        return "double:" + DoubleLiteral(number->getValue()).toString().toStdString();
    // An object of a kind not listed above is shown by its type name alone, so an unexpected
    // result still gives a readable mismatch.
    return value ? value->getTypeName() : "null";
}

class ExpressionTest : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture anew for each test, so a test may change the circle, as
    // the one that sets count to 9 does, without affecting the others. Expected results of
    // bool:true and int32:7 come from the two values set here.
    ExpressionTest() : mCircle(static_cast<Circle*>(circleClass()->allocateInstance())) {
        circleClass()->getVisibleDefinition()->set(mCircle.get(), true);
        circleClass()->getCountDefinition()->set(mCircle.get(), 7);
    }

    static CircleClass* circleClass() { return TestModule::get().getCircleClass(); }

    /// The value of `expression` for the circle.
    SmartPtr<Object> evaluate(const Expression& expression) {
        // Each call gets a new context, so no variable carries over from one evaluation to the
        // next. The result is returned as an owning pointer and outlives the context.
        SmartPtr<EvaluationContext> context(new EvaluationContext(mCircle.get()));
        return context->evaluate(expression);
    }

    /// An expression whose value is the circle's attribute handle `name`, of the shared value type `type`.
    SmartPtr<Expression> attribute(const char* name, ValueType* type) {
        // The value is the attribute handle and not the number inside it. Applying the member
        // "value" to this expression is what reads the number, so count alone yields a handle and
        // count.value yields 7.
        return ActionExpression::constant(name, mCircle->getAttribute(name), type);
    }

    // Owns the circle for the whole test; contexts and class conversions are given its raw
    // pointer.
    SmartPtr<Circle> mCircle;
};

TEST_F(ExpressionTest, TextForm) {
    // Shared by two rows. The second puts this string under a bool conversion, which works because
    // constructing and printing an access does not compare the target's type with the member.
    SmartPtr<Expression> abc = new StringLiteral("abc");
    // Both definitions are held here because the access constructors below take raw pointers, and
    // each is used while the table is being built.
    SmartPtr<BuiltinTypeMemberDefinition> toString = member(DoubleType::instance(), "string");
    SmartPtr<BuiltinTypeMemberDefinition> toDouble = member(Int32Type::instance(), "double");
    // The rows fix the printing rules. String text is put between quotes unescaped, so inner
    // quotes and backslashes stay as they are. A numeric literal is parenthesised only as the
    // target of an access: 7 becomes (7).double, and a further access on that adds .string with no
    // new parentheses. A real without a fraction gains .0, but 1e+300 and -inf do not.
    const struct {
        SmartPtr<Expression> mExpression;
        const char* mText;
    } cases[] = {
        {abc, "\"abc\""},
        {new StringLiteral("say \"hi\"\\n"), "\"say \"hi\"\\n\""},
        {new StringLiteral(""), "\"\""},
        {new Int32Literal(-42), "-42"},
        {new Int64Literal(std::numeric_limits<int64>::min()), "-9223372036854775808"},
        {new FloatLiteral(1.2345678f), "1.2345678"},
        {new FloatLiteral(3.0f), "3.0"},
        {new DoubleLiteral(0.1), "0.1"},
        {new DoubleLiteral(1e300), "1e+300"},
        {new DoubleLiteral(-std::numeric_limits<double>::infinity()), "-inf"},
        {new core::DoubleToStringExpression(new DoubleLiteral(1.5), toString.get()), "(1.5).string"},
        {new core::BoolToStringExpression(abc.get(), toString.get()), "\"abc\".string"},
        {new core::DoubleToStringExpression(new core::Int32ToDoubleExpression(new Int32Literal(7), toDouble.get()),
                                            toString.get()),
         "(7).double.string"},
        {attribute("count", ValueType::ofInt32()), "count"},
        {apply(ValueType::ofInt32(), "value", attribute("count", ValueType::ofInt32()).get()), "count.value"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.mExpression->toString().toStdString(), testCase.mText);
}

TEST_F(ExpressionTest, TypesAndPrecedence) {
    const struct {
        SmartPtr<Expression> mExpression;
        const char* mType;
    } cases[] = {
        {new StringLiteral("x"), "string"},
        {new Int32Literal(1), "int32"},
        {new Int64Literal(1), "int64"},
        {new FloatLiteral(1), "float"},
        {new DoubleLiteral(1), "double"},
        {apply(Int32Type::instance(), "double", new Int32Literal(1)), "double"},
        {apply(Int32Type::instance(), "float", new Int32Literal(1)), "float"},
        {apply(Int32Type::instance(), "int64", new Int32Literal(1)), "int64"},
        {apply(FloatType::instance(), "double", new FloatLiteral(1)), "double"},
        {apply(DoubleType::instance(), "round_int32", new DoubleLiteral(1)), "double"},
        {apply(ValueType::ofInt32(), "value", attribute("count", ValueType::ofInt32()).get()), "int32"},
        {ValueType::ofInt32()->getSetValueOperation()->createExpression(attribute("count", ValueType::ofInt32()).get()),
         "(int32) => void"},
    };
    // Several rows expect the same type name, so the expression's text is streamed to show which
    // row failed.
    for (const auto& testCase : cases) {
        EXPECT_EQ(testCase.mExpression->getType()->toString().toStdString(), testCase.mType)
            << testCase.mExpression->toString().toStdString();
        // Accesses have the same precedence as literals, which fits their text: (7).double.string
        // chains without parentheses around the inner access.
        EXPECT_EQ(testCase.mExpression->getPrecedence(), Expression::PRIMARY_PRECEDENCE);
    }
}

TEST_F(ExpressionTest, LiteralsCheckToThemselves) {
    SmartPtr<core::SemanticContext> scope(new core::SemanticContext(circleClass()));
    SmartPtr<Expression> literals[] = {new StringLiteral("x"), new Int32Literal(1), new DoubleLiteral(2)};
    // The comparison is between pointers: check must hand back the same node, not an equal copy.
    for (const SmartPtr<Expression>& literal : literals)
        EXPECT_EQ(literal->check(*scope), literal.get());
}

TEST_F(ExpressionTest, StringConversionFoldsConstants) {
    // Whether the target is a literal decides the outcome. Int32Literal(42) can be converted at
    // once and becomes the string literal "42"; count.value or a converted number is known only at
    // evaluation, so the conversion stays an access node.
    const struct {
        const Type* mType;
        SmartPtr<Expression> mTarget;
        const char* mFolded; // the folded literal's text, or null for a run-time conversion
    } cases[] = {
        {Int32Type::instance(), new Int32Literal(42), "42"},
        {Int64Type::instance(), new Int64Literal(int64{1} << 40), "1099511627776"},
        {DoubleType::instance(), new DoubleLiteral(1.0 / 3), "0.333333"}, // the boxed Double's text
        {DoubleType::instance(), new DoubleLiteral(2), "2.0"},
        {FloatType::instance(), new FloatLiteral(1.2345678f), "1.2345678"}, // the literal's own, exact text
        {Int32Type::instance(), apply(DoubleType::instance(), "round_int32", new DoubleLiteral(1)), nullptr},
        {Int64Type::instance(), apply(Int32Type::instance(), "int64", new Int32Literal(1)), nullptr},
        {DoubleType::instance(), apply(FloatType::instance(), "double", new FloatLiteral(1)), nullptr},
        {FloatType::instance(), apply(Int32Type::instance(), "float", new Int32Literal(1)), nullptr},
        {core::BoolType::instance(),
         apply(ValueType::ofBool(), "value", attribute("visible", ValueType::ofBool()).get()), nullptr},
    };
    for (const auto& testCase : cases) {
        SmartPtr<Expression> converted = apply(testCase.mType, "string", testCase.mTarget.get());
        auto* literal = dynamic_cast<StringLiteral*>(converted.get());
        if (testCase.mFolded != nullptr) {
            // ASSERT leaves the test here, since the next line dereferences the pointer.
            ASSERT_NE(literal, nullptr) << testCase.mFolded;
            EXPECT_EQ(literal->getValue()->getValue().toStdString(), testCase.mFolded);
            continue;
        }
        // For a target that is not a literal, the cast proves that an access was built, and the
        // checks below prove that it wraps the very target passed in and has type string.
        auto* access = dynamic_cast<BuiltinMemberAccess*>(converted.get());
        ASSERT_NE(access, nullptr) << testCase.mType->toString().toStdString();
        EXPECT_EQ(access->getTarget(), testCase.mTarget.get());
        EXPECT_EQ(access->getMemberName().toStdString(), "string");
        EXPECT_EQ(converted->getType(), core::StringType::instance());
    }
}

TEST_F(ExpressionTest, AnAccessKeepsAFreshMemberAlive) {
    // "string" is made anew by the lookup; the access must hold it once the lookup's reference is gone.
    SmartPtr<Expression> access = apply(core::BoolType::instance(), "string", new StringLiteral("x"));
    // A raw pointer, valid only while access lives. Taking it as a SmartPtr would add a reference
    // and spoil the count checked next.
    const BuiltinTypeMemberDefinition* made = static_cast<BuiltinMemberAccess*>(access.get())->getMember();
    // A count of 1 means the access is the sole owner: the references held inside member and apply
    // have already gone. A count above 1 would mean something else still holds the definition.
    EXPECT_EQ(made->getRefCount(), 1);
    EXPECT_EQ(access->toString().toStdString(), "\"x\".string");
}

TEST_F(ExpressionTest, TypeConversionsThroughTheValueTypes) {
    // One literal serves three rows, so the conversions must wrap their source and leave it
    // unchanged.
    SmartPtr<Expression> seven = new Int32Literal(7);
    const struct {
        const Type* mFrom;
        const Type* mTo;
        SmartPtr<Expression> mSource;
        const char* mText;
        const char* mValue;
    } cases[] = {
        {Int32Type::instance(), DoubleType::instance(), seven, "(7).double", "double:7.0"},
        {Int32Type::instance(), FloatType::instance(), seven, "(7).float", "float:7.0"},
        {Int32Type::instance(), Int64Type::instance(), seven, "(7).int64", "int64:7"},
        {FloatType::instance(), DoubleType::instance(), new FloatLiteral(0.1f), "(0.1).double",
         "double:0.10000000149011612"},
    };
    for (const auto& testCase : cases) {
        // Must come first and must stop the test: asking for a conversion that a type does not
        // support can end the process, as the death test for shape to circle shows.
        ASSERT_TRUE(testCase.mFrom->canConvertTo(testCase.mTo));
        SmartPtr<Expression> converted = testCase.mFrom->createTypeConversion(testCase.mSource.get(), testCase.mTo);
        EXPECT_EQ(converted->toString().toStdString(), testCase.mText);
        EXPECT_TRUE(converted->getType()->equals(testCase.mTo)) << testCase.mText;
        // Widening keeps the float's actual value. 0.1f is not exactly 0.1, so as a double it
        // shows 0.10000000149011612, although the source prints as 0.1.
        EXPECT_EQ(describe(evaluate(*converted)), testCase.mValue);
    }
}

TEST_F(ExpressionTest, ClassTypeConversionReturnsTheExpressionItself) {
    Type* circle = circleClass()->getType().get();
    Type* shape = TestModule::get().getShapeClass()->getType().get();
    SmartPtr<Expression> object = ActionExpression::constant("c", mCircle.get(), circle);
    // An object needs no change of representation to be seen as its shape, so no node is added and
    // the same pointer comes back. The opposite direction, shape to circle, is refused.
    EXPECT_EQ(circle->createTypeConversion(object.get(), shape), object.get());
    EXPECT_EQ(circle->createTypeConversion(object.get(), circle), object.get());
}

TEST_F(ExpressionTest, EvaluatesEveryKind) {
    // These two reads are also used as targets of string conversions below. They are not literals,
    // so those rows exercise conversion at evaluation and not folding.
    SmartPtr<Expression> count = apply(ValueType::ofInt32(), "value", attribute("count", ValueType::ofInt32()).get());
    SmartPtr<Expression> visible = apply(ValueType::ofBool(), "value", attribute("visible", ValueType::ofBool()).get());
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, while 2.4999 gives 2. The range
    // test applies to the rounded number, so 2147483647.4 is accepted as 2147483647.
    auto round = [](double value) { return apply(DoubleType::instance(), "round_int32", new DoubleLiteral(value)); };
    // The row with 16777217 shows precision lost in a float: it is 2^24 + 1, which a float cannot
    // hold, so the result is 16777216. The same kind of conversion to double keeps 2147483647
    // exactly.
    const struct {
        SmartPtr<Expression> mExpression;
        const char* mValue;
    } cases[] = {
        {new StringLiteral("abc"), "string:abc"},
        {new Int32Literal(-3), "int32:-3"},
        {new Int64Literal(int64{1} << 40), "int64:1099511627776"},
        {new FloatLiteral(0.5f), "float:0.5"},
        {new DoubleLiteral(0.25), "double:0.25"},
        {count, "int32:7"},
        {visible, "bool:true"},
        {apply(core::BoolType::instance(), "string", visible.get()), "string:true"},
        {apply(Int32Type::instance(), "string", count.get()), "string:7"},
        {apply(Int32Type::instance(), "int64", new Int32Literal(-7)), "int64:-7"},
        {apply(Int32Type::instance(), "float", new Int32Literal(16777217)), "float:16777216.0"},
        {apply(Int32Type::instance(), "double", new Int32Literal(2147483647)), "double:2147483647.0"},
        {apply(FloatType::instance(), "double", new FloatLiteral(1.5f)), "double:1.5"},
        {round(2.5), "int32:3"},
        {round(-2.5), "int32:-3"},
        {round(2.4999), "int32:2"},
        {round(2147483647.4), "int32:2147483647"},
        {round(-2147483648.4), "int32:-2147483648"},
        // The run-time texts equal what a folded constant gives.
        {new core::Int64ToStringExpression(new Int64Literal(-5), member(Int64Type::instance(), "string").get()),
         "string:-5"},
        {new core::DoubleToStringExpression(new DoubleLiteral(1.0 / 3), member(DoubleType::instance(), "string").get()),
         "string:0.333333"},
        {new core::FloatToStringExpression(new FloatLiteral(1.2345678f), member(FloatType::instance(), "string").get()),
         "string:1.2345678"},
        {new core::Int32ToStringExpression(new Int32Literal(42), member(Int32Type::instance(), "string").get()),
         "string:42"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(describe(evaluate(*testCase.mExpression)), testCase.mValue)
            << testCase.mExpression->toString().toStdString();
}

TEST_F(ExpressionTest, LiteralsEvaluateToTheirOwnBox) {
    // Declared with the concrete literal types because getValue is needed below.
    SmartPtr<StringLiteral> text = new StringLiteral("x");
    SmartPtr<Int32Literal> number = new Int32Literal(1);
    // Compares object identity, so evaluating a literal must return the box it already holds and
    // not create an equal one.
    EXPECT_EQ(evaluate(*text), text->getValue());
    EXPECT_EQ(evaluate(*number), number->getValue());
}

TEST_F(ExpressionTest, GetValueFollowsTheAttribute) {
    SmartPtr<Expression> count = apply(ValueType::ofInt32(), "value", attribute("count", ValueType::ofInt32()).get());
    // Set after the expression was built. The expression holds the handle, not the 7 read from it,
    // so evaluation must see 9.
    circleClass()->getCountDefinition()->set(mCircle.get(), 9);
    EXPECT_EQ(describe(evaluate(*count)), "int32:9");
}

TEST_F(ExpressionTest, EvaluationFailures) {
    auto round = [](double value) { return apply(DoubleType::instance(), "round_int32", new DoubleLiteral(value)); };
    SmartPtr<Expression> count = attribute("count", ValueType::ofInt32());
    // The first two rows sit just past the limits accepted elsewhere: 2147483647.5 rounds up to
    // 2147483648, one above the int32 maximum, and -2147483649 is one below the minimum. NaN is
    // refused with the same message.
    const struct {
        SmartPtr<Expression> mExpression;
        const char* mMessage;
    } cases[] = {
        {round(2147483647.5), "Cannot evaluate (2147483647.5).round_int32: 2.14748e+09 is outside the int32 range"},
        {round(-2147483649.0), "Cannot evaluate (-2147483649.0).round_int32: -2.14748e+09 is outside the int32 range"},
        {round(std::nan("")), "Cannot evaluate (nan).round_int32: nan.0 is outside the int32 range"},
        {ValueType::ofInt32()->getSetValueOperation()->createExpression(count.get()),
         "Cannot evaluate count.value: the operation has no value to write"},
        // Built directly, so the target's kind does not match the access.
        {new core::Int32ToStringExpression(new StringLiteral("7"), member(Int32Type::instance(), "string").get()),
         "Cannot evaluate \"7\".string: the target gives "},
        {apply(ValueType::ofInt32(), "value", new Int32Literal(7)), "Cannot evaluate (7).value: the target gives "},
        {new core::BoolToStringExpression(
             ActionExpression::constant("nothing", nullptr, core::BoolType::instance()).get(),
             member(core::BoolType::instance(), "string").get()),
         "Cannot evaluate nothing.string: the target gives null, not a bool"},
    };
    for (const auto& testCase : cases) {
        try {
            evaluate(*testCase.mExpression);
            // Reached only when evaluate returned normally. It records a failure without leaving
            // the loop, so the remaining rows still run.
            ADD_FAILURE() << "no failure for " << testCase.mExpression->toString().toStdString();
        } catch (const ExpressionEvaluationException& exception) {
            // rfind with position 0 can match only at the start, so this tests for a prefix. That
            // lets two rows end at "the target gives " and leave out the wording for the actual
            // kind.
            EXPECT_EQ(exception.getMessage().toStdString().rfind(testCase.mMessage, 0), 0u)
                << exception.getMessage().toStdString();
            // These failures are raised directly, not wrapped around another exception, so no
            // cause may be attached.
            EXPECT_FALSE(exception.getCause());
        }
    }
}

TEST_F(ExpressionTest, ExpressionExceptionsCopyThemselves) {
    const ExpressionEvaluationException evaluation("bad");
    SmartPtr<base::core::Exception> copy = evaluation.clone();
    // The copy is held through the base type, so the cast proves that clone kept the derived type
    // and did not slice it.
    EXPECT_NE(dynamic_cast<ExpressionEvaluationException*>(copy.get()), nullptr);
    EXPECT_EQ(copy->getMessage().toStdString(), "bad");
    // Binding this reference compiles only while the evaluation exception derives from
    // ExpressionException, which lets one handler catch both kinds.
    const core::ExpressionException& asExpression = evaluation;
    EXPECT_EQ(asExpression.getMessage().toStdString(), "bad");
    // The source is a temporary destroyed at the end of this statement, so the clone must be
    // independent of it.
    SmartPtr<base::core::Exception> semantic = core::ExpressionSemanticException("scope").clone();
    EXPECT_NE(dynamic_cast<core::ExpressionSemanticException*>(semantic.get()), nullptr);
}

TEST_F(ExpressionTest, SemanticContextKeepsTheLastDeclaration) {
    SmartPtr<core::SemanticContext> scope(new core::SemanticContext(circleClass()));
    EXPECT_EQ(scope->getClassDefinition(), circleClass());
    EXPECT_EQ(scope->getModel(), &TestModule::get().getTestModel());
    scope->declareLocalVariable("x", Int32Type::instance());
    // Redeclaring a name is allowed, and the later type wins: x is found as double afterwards.
    scope->declareLocalVariable("x", DoubleType::instance());
    scope->declareLocalVariable("y", core::BoolType::instance());
    ASSERT_NE(scope->findDeclaration("x"), nullptr);
    EXPECT_EQ(scope->findDeclaration("x")->getType(), DoubleType::instance());
    EXPECT_EQ(scope->findDeclaration("y")->getName().toStdString(), "y");
    EXPECT_EQ(scope->findDeclaration("z"), nullptr);
    // Lookup is case-sensitive, so the declared x does not answer for X.
    EXPECT_EQ(scope->findDeclaration("X"), nullptr);
}

TEST_F(ExpressionTest, EvaluationContextKeepsTheLastVariable) {
    SmartPtr<EvaluationContext> context(new EvaluationContext(mCircle.get()));
    EXPECT_EQ(context->getObject(), mCircle.get());
    EXPECT_EQ(context->getSemanticContext()->getClassDefinition(), circleClass());
    // Local references to both boxes make identity and reference counts observable once the
    // context has taken them.
    SmartPtr<Object> first = new base::core::Int32(1);
    SmartPtr<Object> second = new base::core::Double(2);
    context->declareLocalVariable("x", Int32Type::instance(), first);
    context->declareLocalVariable("x", DoubleType::instance(), second);
    // The pointer is borrowed: the context owns the variable, so it must stay alive while x is
    // used.
    core::LocalVariable* x = context->findVariable("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->getValue(), second);
    EXPECT_EQ(x->getType(), DoubleType::instance());
    // Declaring a variable through the evaluation context also declares it in the semantic
    // context, so both must agree on the newer type.
    EXPECT_EQ(context->getSemanticContext()->findDeclaration("x")->getType(), DoubleType::instance());
    // Only the local reference is left once x has been replaced. This has to be checked before
    // setValue below stores the same box again.
    EXPECT_EQ(first->getRefCount(), 1) << "the replaced variable is released";
    x->setValue(first);
    // A new lookup sees the value set through x, so findVariable returns the stored variable and
    // not a copy.
    EXPECT_EQ(context->findVariable("x")->getValue(), first);

    context->addVariable(new core::LocalVariable("y", Int32Type::instance(), first));
    context->addVariable(new core::LocalVariable("y", Int32Type::instance(), second));
    EXPECT_EQ(context->findVariable("y")->getValue(), second);
    EXPECT_EQ(context->getSemanticContext()->findDeclaration("y"), nullptr) << "addVariable declares nothing";
    EXPECT_EQ(context->findVariable("z"), nullptr);
}

TEST_F(ExpressionTest, GetGlobalIsNotImplemented) {
    SmartPtr<EvaluationContext> context(new EvaluationContext(mCircle.get()));
    // While this mode is pushed, the failed assertion arrives as an exception that the test can
    // catch. The pop below pairs with it so that later tests keep their previous mode.
    base::core::pushAssertMode(1);
    EXPECT_THROW(context->getGlobal("g"), base::core::AssertionFailedException);
    base::core::popAssertMode();
    // With assertions off, the call runs past its assertion and returns null. The flag is global,
    // so it is turned on again below; EXPECT_EQ, unlike ASSERT_EQ, does not return early on a
    // mismatch and so still reaches that line.
    base::core::gAssertionsEnabled = false;
    EXPECT_EQ(context->getGlobal("g"), nullptr);
    base::core::gAssertionsEnabled = true;
}

TEST_F(ExpressionTest, EvaluationPassesOnlyEvaluationFailures) {
    // The lambda needs its explicit return type: with only a throw in its body it would be deduced
    // as void and would not convert to Action.
    SmartPtr<Expression> failing(new ActionExpression(
        "f", Int32Type::instance(), []() -> SmartPtr<Object> { throw ExpressionEvaluationException("no value"); }));
    EXPECT_THROW(evaluate(*failing), ExpressionEvaluationException);
}

using ExpressionDeathTest = ExpressionTest;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// is used here under a second name.
TEST_F(ExpressionDeathTest, ImpossibleStatesEndTheProcess) {
    SmartPtr<Expression> broken(new ActionExpression(
        "b", Int32Type::instance(), []() -> SmartPtr<Object> { throw base::core::IOException("broken evaluator"); }));
    // EXPECT_DEATH runs the statement in a child process and matches its error output against the
    // pattern. An IOException from an action is no evaluation failure, so evaluate ends the
    // process where the test above got its exception back.
    EXPECT_DEATH(evaluate(*broken), "Illegal state: broken evaluator.*solvane/lib/core/EvaluationContext");
    SmartPtr<Expression> access = apply(Int32Type::instance(), "double", new Int32Literal(1));
    SmartPtr<core::SemanticContext> scope(new core::SemanticContext(circleClass()));
    // Unlike a literal, an access built from a member lookup must not be checked again.
    EXPECT_DEATH(access->check(*scope),
                 "Illegal state: This path has already been checked or does not need to be checked.*"
                 "solvane/lib/core/BuiltinMemberAccess");
    Type* circle = circleClass()->getType().get();
    SmartPtr<Expression> object = ActionExpression::constant("c", mCircle.get(), circle);
    // The circle expression itself would fit, but the conversion is asked of the shape type, and
    // going from shape down to circle is not supported.
    EXPECT_DEATH(
        TestModule::get().getShapeClass()->getType()->createTypeConversion(object.get(), circle),
        "Illegal state: .*ClassType.* needs to override createTypeConversion to convert to test_module.circle");
}

/// An expression whose text cannot be written.
class UnwritableExpression final : public core::Literal {
public:
    // This override and accept only make the class concrete; toString depends on writeText, which
    // always throws.
    SmartPtr<Type> getType() const override { return Int32Type::instance(); }
    void writeText(base::core::OutputStream&) const override { throw base::core::IOException("full"); }
    SmartPtr<Object> accept(core::ExpressionVisitor&) const override { return nullptr; }
};

TEST(ExpressionTextDeathTest, AFailingTextWriteEndsTheProcess) {
    SmartPtr<Expression> expression(new UnwritableExpression());
    // toString lets no write error reach its caller: the IOException becomes an illegal state that
    // ends the process.
    EXPECT_DEATH(expression->toString(), "Illegal state: Exception should not be thrown.*solvane/lib/core/Expression");
}

} // namespace
} // namespace solvane::test
