/*
 * Exercises boolean expressions from text to running processor: the parser turns text into a tree
 * of nodes, and the tree reads its operands from an array that the caller keeps. Parser tests
 * compare that tree with native C++ results, or expect an exception when the text is refused.
 * Processor tests feed timed bool events through source ports, run one block at a time and compare
 * the published (time, value) pairs. Inputs and results carry over from block to block, so the
 * order of connecting, setting sources and running matters within a test.
 */
#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/processor/BoolAttributeProcessor.h"
#include "engine/core/processor/BoolExpression.h"
#include "engine/core/processor/BoolExpressionParser.h"
#include "engine/core/processor/BoolExpressionProcessor.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {
namespace {

/// The truth of `text` for the values a to d, parsed over a table of `count` values.
bool evaluate(const char* text, uint8 (&values)[8], int32 count = 8) {
    // The tree is a temporary that lives until the end of this statement. It reads `values` during
    // evaluate(), so the array must still exist then, which taking it by reference from the caller
    // ensures.
    return BoolExpressionParser(text, values, count).parse()->evaluate();
}

struct TruthCase {
    const char* text;
    // Receives a, b, c and d in that order and computes the reference result with the native
    // operators. Operands that the text doesn't use are left unnamed.
    std::function<bool(bool, bool, bool, bool)> expected;
};

TEST(BoolExpressionParserTest, OperatorsAndPrecedenceMatchTheirTruthTables) {
    // Precedence shows where two groupings differ. With only a set, "a|b&c" is a|(b&c) = true,
    // while "(a|b)&c" is false because c is 0.
    const TruthCase cases[] = {
        {"a", [](bool a, bool, bool, bool) { return a; }},
        {"!a", [](bool a, bool, bool, bool) { return !a; }},
        {"!!a", [](bool a, bool, bool, bool) { return a; }},
        {"a&b", [](bool a, bool b, bool, bool) { return a && b; }},
        {"a|b", [](bool a, bool b, bool, bool) { return a || b; }},
        {"a|b&c", [](bool a, bool b, bool c, bool) { return a || (b && c); }},
        {"a&b|c", [](bool a, bool b, bool c, bool) { return (a && b) || c; }},
        {"!a&b", [](bool a, bool b, bool, bool) { return !a && b; }},
        {"!a|b", [](bool a, bool b, bool, bool) { return !a || b; }},
        {"!(a|b)", [](bool a, bool b, bool, bool) { return !(a || b); }},
        {"(a|b)&c", [](bool a, bool b, bool c, bool) { return (a || b) && c; }},
        {"a|b|c&d", [](bool a, bool b, bool c, bool d) { return a || b || (c && d); }},
        {"!b&(a|c)", [](bool a, bool b, bool c, bool) { return !b && (a || c); }},
        {"(!b|d)&(a|c)", [](bool a, bool b, bool c, bool d) { return (!b || d) && (a || c); }},
        {" ! b & ( a | c ) ", [](bool a, bool b, bool c, bool) { return !b && (a || c); }},
        // The end of the text closes what is still open.
        {"(a|b", [](bool a, bool b, bool, bool) { return a || b; }},
    };
    for (const TruthCase& c : cases) {
        // Runs through the 16 combinations of a to d for each text, so an operand that is absent
        // from the text is also shown to have no influence.
        for (int bits = 0; bits < 16; ++bits) {
            // Bit 0 is a and bit 3 is d: bits = 5 sets a and c. The shift binds tighter than `&`,
            // so `bits >> 1 & 1` picks out one bit. The other four values stay 0.
            uint8 values[8] = {uint8(bits & 1), uint8(bits >> 1 & 1), uint8(bits >> 2 & 1), uint8(bits >> 3 & 1)};
            const bool expected = c.expected(values[0] != 0, values[1] != 0, values[2] != 0, values[3] != 0);
            EXPECT_EQ(evaluate(c.text, values), expected) << '"' << c.text << "\" with bits " << bits;
        }
    }
}

TEST(BoolExpressionParserTest, TreeReadsTheValuesInPlace) {
    uint8 values[8] = {};
    // The parser is destroyed at the end of this statement while the tree is used further on, so
    // the tree must not depend on the parser. The letter gives the index: h reads values[7] and a
    // reads values[0].
    std::unique_ptr<BoolExpression> tree = BoolExpressionParser("h&a", values, 8).parse();
    EXPECT_FALSE(tree->evaluate());
    values[7] = 1;
    // Any non-zero byte counts as true. With 1 and 2 as operands a bitwise AND of the raw bytes
    // would give 0, so this also checks that the operands are combined as truth values.
    values[0] = 2;
    EXPECT_TRUE(tree->evaluate());
}

/// An operand that counts its evaluations.
class CountingExpression : public BoolExpression {
public:
    // The counter is borrowed, so it must outlive the expression. Several expressions may share
    // one counter.
    explicit CountingExpression(int* count) : mCount(count) {}
    bool evaluate() const noexcept override {
        // evaluate() is const, but the counter lies outside the object and can still be changed
        // through the pointer.
        ++*mCount;
        return true;
    }

private:
    int* mCount;
};

TEST(BoolExpressionTest, BinaryOperatorsShortCircuit) {
    uint8 yes = 1;
    uint8 no = 0;
    int evaluated = 0;
    // The left operand alone decides the result here, so the counting operand on the right must
    // stay untouched. The operator takes ownership of both operands, but `yes` itself is only
    // pointed to.
    BoolOrExpression orTrue(std::make_unique<ValueBoolExpression>(&yes),
                            std::make_unique<CountingExpression>(&evaluated));
    EXPECT_TRUE(orTrue.evaluate());
    BoolAndExpression andFalse(std::make_unique<ValueBoolExpression>(&no),
                               std::make_unique<CountingExpression>(&evaluated));
    EXPECT_FALSE(andFalse.evaluate());
    // Both operators above share the counter, so a zero covers the OR with a true left side and
    // the AND with a false one.
    EXPECT_EQ(evaluated, 0);
    // The counterpart: a false left side leaves the OR undecided, so the right operand must be
    // evaluated exactly once. Without this case, a counter that never moved would pass the test.
    BoolOrExpression orFalse(std::make_unique<ValueBoolExpression>(&no),
                             std::make_unique<CountingExpression>(&evaluated));
    EXPECT_TRUE(orFalse.evaluate());
    EXPECT_EQ(evaluated, 1);
}

TEST(BoolExpressionLexerTest, SkipsBlanksAndStaysAtTheEnd) {
    BoolExpressionLexer lexer("  a\t");
    // Before the first advance() there is no token yet, and the lexer reports the undefined kind.
    // The same kind later marks a character that it can't recognise.
    EXPECT_EQ(lexer.current().kind(), kUndefinedToken);
    lexer.advance();
    ASSERT_EQ(lexer.current().kind(), kIdentifierToken);
    EXPECT_STREQ(lexer.current().text(), "a");
    lexer.advance();
    // Only the blank is skipped; a tab is no token.
    EXPECT_EQ(lexer.current().kind(), kUndefinedToken);
    // previous() still gives the identifier after the lexer has moved on to the undefined token.
    EXPECT_EQ(lexer.previous()->kind(), kIdentifierToken);
    lexer.advance();
    EXPECT_EQ(lexer.current().kind(), kEndOfStreamToken);
    EXPECT_TRUE(lexer.atEnd());
    // Advancing at the end must have no further effect: the end token stays current and its text
    // stays null.
    lexer.advance();
    EXPECT_EQ(lexer.current().kind(), kEndOfStreamToken);
    EXPECT_EQ(lexer.current().text(), nullptr);
}

TEST(BoolExpressionParserTest, RefusesTextsThatDoNotParseToACompleteTree) {
    struct Case {
        const char* text;
        // The number of values limits the names that are allowed. With 4 values a to d are known,
        // so "a|e" is refused; with 2, "c" is refused; with 0, even "a" is. The ninth letter, i,
        // is out of range for 8.
        int32 values;
    };
    const Case cases[] = {
        {"", 8},    {"a&", 8},    {"!", 8},   {"a|", 8},  {"&a", 8},   {"|", 8}, {"()", 8},
        {"a!b", 8}, {"(a)!b", 8}, {"a b", 8}, {"a+b", 8}, {"(a))", 8}, {"A", 8}, {"a&&b", 8},
        {"i", 8},   {"z|a", 8},   {"a|e", 4}, {"c", 2},   {"a", 0},
    };
    for (const Case& c : cases) {
        uint8 values[8] = {};
        // A try block rather than EXPECT_THROW, because the message is checked as well.
        // ADD_FAILURE is reached only if parse() returns normally, and it lets the remaining cases
        // run.
        try {
            BoolExpressionParser(c.text, values, c.values).parse();
            ADD_FAILURE() << '"' << c.text << "\" was accepted";
        } catch (const BoolExpressionException& e) {
            // rfind() with position 0 can match only at the start of the string, so it yields 0
            // for the right prefix and npos otherwise.
            EXPECT_EQ(e.getMessage().toStdString().rfind("Parsing error: ", 0), 0u) << e.getMessage().toStdString();
        }
    }
    uint8 values[8] = {};
    // A null text is refused with the same exception type as malformed text.
    EXPECT_THROW(BoolExpressionParser(nullptr, values, 8).parse(), BoolExpressionException);
}

TEST(BoolExpressionParserTest, RefusesNestingDeeperThanTheLimitAndAcceptsItAtTheLimit) {
    // Taken from the parser, so the boundary cases below follow the limit if it changes. The fixed
    // counts of 50000 and 200000 are there to go far beyond it.
    const int32 limit = BoolExpressionParser::kMaxDepth;
    const auto repeat = [](const std::string& part, int32 times) {
        std::string text;
        for (int32 i = 0; i < times; ++i) {
            text += part;
        }
        return text;
    };
    // The limit covers different kinds of nesting together. `limit` parentheses or `limit`
    // negations pass on their own, but "(!" repeated `limit` times holds both and is refused. In a
    // chain, `limit` operators pass and one more fails.
    struct Case {
        std::string text;
        bool accepted;
    };
    // Parentheses and negations recurse while parsing; long operator chains build deep trees that the
    // destructor and evaluate() walk recursively.
    const Case cases[] = {
        {repeat("(", limit) + "a" + repeat(")", limit), true},
        {repeat("!", limit) + "a", true},
        {"a" + repeat("&a", limit), true},
        {repeat("(", 50000) + "a", false},
        {repeat("!", 200000) + "a", false},
        {"a" + repeat("|a", 200000), false},
        {"a" + repeat("&a", limit + 1), false},
        {repeat("(!", limit) + "a", false},
    };
    for (const Case& c : cases) {
        uint8 values[8] = {1};
        try {
            // Evaluating and destroying the tree both happen in this statement, so an accepted
            // text also proves that the recursive walks cope with a tree at the limit. The truth
            // value is not compared.
            const bool result = BoolExpressionParser(c.text.c_str(), values, 8).parse()->evaluate();
            EXPECT_TRUE(c.accepted) << c.text.size() << " characters were accepted";
            (void)result;
        } catch (const BoolExpressionException& e) {
            EXPECT_FALSE(c.accepted) << c.text.size() << " characters: " << e.getMessage().toStdString();
            // Checks the reason as well as the refusal: a text rejected for some other syntax
            // error would not start with this message.
            EXPECT_EQ(e.getMessage().toStdString().rfind("Parsing error: nesting too deep", 0), 0u)
                << e.getMessage().toStdString();
        }
    }
}

// ---- Processors

ProcessorPortLayouts boolLayouts(int inputs) {
    // Parentheses make a layout with `inputs` ports, whose codes are then set one by one. The
    // braces used for the output list the codes themselves, giving a single bool port.
    PortLayout in(inputs);
    for (int i = 0; i < inputs; ++i) {
        in.setCode(i, kBoolParameterCode);
    }
    return ProcessorPortLayouts{0, std::move(in), PortLayout{kBoolParameterCode}};
}

/// A source of bool events for one input.
struct BoolSource {
    // Replaces whatever the source held before. Callers list events in time order, starting with a
    // kCarriedOverTime entry for the value that holds as the block begins.
    void set(std::initializer_list<std::pair<EventTime, bool>> events) {
        port.clear();
        for (const auto& [time, value] : events) {
            port.pushEvent(BoolEvent{time, value});
        }
    }
    // A lone carried-over event means that the input keeps this value for the whole block, without
    // a change inside it.
    void hold(bool value) { set({{kCarriedOverTime, value}}); }
    DiscreteParameterOutport port{kBoolParameterCode, 64};
};

/// The output events of `processor` as (time, value) pairs.
std::vector<std::pair<EventTime, bool>> outputEvents(Processor& processor) {
    // The cast is unchecked, so this helper suits only processors whose output 0 is an event port.
    const EventBufferBase& buffer = *static_cast<EventOutport*>(processor.getOutport(0))->buffer();
    std::vector<std::pair<EventTime, bool>> events;
    for (uint32 i = 0; i < buffer.count(); ++i) {
        // Takes the bool straight from byte 4 of the slot, so this line depends on the memory
        // layout of the event and has to change with it.
        events.emplace_back(buffer.timeAt(i), static_cast<const uint8*>(buffer.slot(i))[4] != 0);
    }
    return events;
}

using Events = std::vector<std::pair<EventTime, bool>>;

// Googletest builds a new fixture for each test, so sources start fresh there but keep their
// events from one run() to the next. Processors are locals of the test bodies and are destroyed
// before the source ports in the fixture.
class BoolExpressionProcessorTest : public ::testing::Test {
protected:
    // Resets each source it connects to false, so events meant for a run must be set after this
    // call. A processor may have at most five inputs here, the size of `sources`.
    void connectAll(BoolExpressionProcessor& processor) {
        for (uint32 i = 0; i < processor.inportCount(); ++i) {
            sources[i].hold(false);
            processor.connectInput(i, &sources[i].port);
        }
    }
    void run(BoolExpressionProcessor& processor) {
        // The callback is fetched anew for each block, so changes to the connections since the
        // last run are taken into account.
        ProcessCallback callback = processor.processCallback();
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_FALSE(callback.isEmpty());
        test::invokeRealtime(callback, context);
    }

    BoolSource sources[5];
    ProcessContext context;
};

TEST_F(BoolExpressionProcessorTest, PublishesResultChangesAtTheTimeOfTheChangingEvent) {
    BoolExpressionProcessor mute(boolLayouts(3));
    mute.setExpression("!b&(a|c)");
    // The output already holds a false event at time 0 before the first block has run.
    EXPECT_EQ(outputEvents(mute), (Events{{0, false}}));
    connectAll(mute);

    // With b and c off, a decides: !0&(1|0) turns true at frame 10, and the output changes at that
    // same time.
    sources[0].set({{kCarriedOverTime, false}, {frameToEventTime(10), true}});
    run(mute);
    EXPECT_EQ(outputEvents(mute), (Events{{kCarriedOverTime, false}, {frameToEventTime(10), true}}));
    EXPECT_TRUE(mute.result());

    // Two inputs changing at once give one evaluation: b turns it off as c would keep it on.
    sources[0].hold(true);
    sources[1].set({{kCarriedOverTime, false}, {frameToEventTime(4), true}});
    // At frame 4, b makes !b false whatever a and c are. When c falls at frame 9 the result is
    // already false, so no event follows.
    sources[2].set({{kCarriedOverTime, false}, {frameToEventTime(4), true}, {frameToEventTime(9), false}});
    run(mute);
    EXPECT_EQ(outputEvents(mute), (Events{{kCarriedOverTime, true}, {frameToEventTime(4), false}}));

    // No input changes: only the carried value.
    for (BoolSource& source : sources) {
        source.hold(false);
    }
    sources[1].hold(true);
    run(mute);
    EXPECT_EQ(outputEvents(mute), (Events{{kCarriedOverTime, false}}));
}

TEST_F(BoolExpressionProcessorTest, SimultaneousEventsThatKeepTheResultPublishNothing) {
    BoolExpressionProcessor mute(boolLayouts(3));
    mute.setExpression("!b&(a|c)");
    connectAll(mute);
    // Taken one after the other, a would switch the result on and b would switch it off again at
    // the same time. Both must be applied before evaluating, which leaves false and nothing to
    // publish.
    sources[0].set({{kCarriedOverTime, false}, {frameToEventTime(10), true}});
    sources[1].set({{kCarriedOverTime, false}, {frameToEventTime(10), true}});
    run(mute);
    EXPECT_EQ(outputEvents(mute), (Events{{kCarriedOverTime, false}}));
    // The inputs have been taken over even though no output event came of it.
    EXPECT_TRUE(mute.value(0));
    EXPECT_TRUE(mute.value(1));
}

TEST_F(BoolExpressionProcessorTest, EventsOfSeveralInputsAreMergedInTimeOrder) {
    BoolExpressionProcessor either(boolLayouts(4));
    either.setExpression("(!b|d)&(a|c)");
    connectAll(either);
    // The result follows the events in time, across inputs: c at 2 gives 1&1 = true, b at 5 gives
    // (0|0)&1 = false, d gives (0|1)&1 = true, and c falling at 20 gives false. The extra 64 on
    // d's time must reappear unchanged in the output.
    sources[2].set({{kCarriedOverTime, false}, {frameToEventTime(2), true}, {frameToEventTime(20), false}});
    sources[1].set({{kCarriedOverTime, false}, {frameToEventTime(5), true}});
    sources[3].set({{kCarriedOverTime, false}, {frameToEventTime(8) + 64, true}});
    run(either);
    EXPECT_EQ(outputEvents(either), (Events{{kCarriedOverTime, false},
                                            {frameToEventTime(2), true},
                                            {frameToEventTime(5), false},
                                            {frameToEventTime(8) + 64, true},
                                            {frameToEventTime(20), false}}));
}

TEST_F(BoolExpressionProcessorTest, AChangeOnAnyOneInputAfterSteadyBlocksIsPublished) {
    for (uint32 changing = 0; changing < 4; ++changing) {
        BoolExpressionProcessor any(boolLayouts(4));
        any.setExpression("a|b|c|d");
        // Also puts back to false the source that the previous pass left held at true.
        connectAll(any);
        // Two blocks without changes come first, so the later change meets a processor that has
        // already settled.
        run(any);
        run(any);
        EXPECT_EQ(outputEvents(any), (Events{{kCarriedOverTime, false}})) << "input " << changing;
        sources[changing].set({{kCarriedOverTime, false}, {frameToEventTime(6), true}});
        run(any);
        EXPECT_EQ(outputEvents(any), (Events{{kCarriedOverTime, false}, {frameToEventTime(6), true}}))
            << "input " << changing;
        // Held from the next block on: adopted as the current value, no new event.
        sources[changing].hold(true);
        run(any);
        EXPECT_EQ(outputEvents(any), (Events{{kCarriedOverTime, true}})) << "input " << changing;
    }
}

TEST_F(BoolExpressionProcessorTest, AnUnconnectedInputLeavesNoCallback) {
    BoolExpressionProcessor processor(boolLayouts(2));
    processor.setExpression("a|b");
    EXPECT_TRUE(processor.processCallback().isEmpty());
    // No events are pushed in this test: being connected is what decides whether there is a
    // callback. One missing input out of two is enough to leave it empty, and disconnecting
    // empties it again.
    processor.connectInput(0, &sources[0].port);
    EXPECT_TRUE(processor.processCallback().isEmpty());
    processor.connectInput(1, &sources[1].port);
    EXPECT_FALSE(processor.processCallback().isEmpty());
    processor.disconnectInput(0);
    EXPECT_TRUE(processor.processCallback().isEmpty());
}

TEST_F(BoolExpressionProcessorTest, AnInputReadsWhereItIsConnectedNow) {
    // Input a first reads a source holding false, then, after each case's change, one holding true; a read of the
    // buffer it was first connected to would keep the result false.
    enum class Change { Reconnect, ReaimProxy, ProxyToSource, SourceToProxy, DisconnectThenConnect };
    const Change changes[] = {Change::Reconnect, Change::ReaimProxy, Change::ProxyToSource, Change::SourceToProxy,
                              Change::DisconnectThenConnect};
    for (Change change : changes) {
        const int kase = static_cast<int>(change);
        BoolSource first;
        BoolSource second;
        first.hold(false);
        second.hold(true);
        sources[1].hold(false);
        // Declared before the processor, like both sources, so that it is destroyed after the
        // processor that is connected to it.
        ProxyEventOutport proxy;
        proxy.setTarget(&first.port);
        const bool startsOnProxy = change == Change::ReaimProxy || change == Change::ProxyToSource;
        BoolExpressionProcessor either(boolLayouts(2));
        either.setExpression("a|b");
        // The two branches have different pointer types; casting one to the common base lets the
        // other convert.
        either.connectInput(0, startsOnProxy ? static_cast<Outport*>(&proxy) : &first.port);
        either.connectInput(1, &sources[1].port);
        run(either);
        run(either);
        ASSERT_FALSE(either.result()) << "case " << kase;

        switch (change) {
        case Change::Reconnect:
        case Change::ProxyToSource:
            either.connectInput(0, &second.port);
            break;
        case Change::ReaimProxy:
            // Only the proxy's target moves. The processor gets no call, so it has to notice the
            // new source by itself in the next block.
            proxy.setTarget(&second.port);
            break;
        case Change::SourceToProxy:
            proxy.setTarget(&second.port);
            either.connectInput(0, &proxy);
            break;
        case Change::DisconnectThenConnect:
            either.disconnectInput(0);
            either.connectInput(0, &second.port);
            break;
        }
        run(either);
        EXPECT_TRUE(either.result()) << "case " << kase;
        // The new source holds true from the start of the block while the processor last had
        // false, so the change is published at time 0 after the carried value.
        EXPECT_EQ(outputEvents(either), (Events{{kCarriedOverTime, false}, {0, true}})) << "case " << kase;
        // And back to false through the same kind of change.
        first.hold(false);
        second.hold(false);
        run(either);
        EXPECT_FALSE(either.result()) << "case " << kase;
    }
}

TEST_F(BoolExpressionProcessorTest, RefusedTextKeepsTheOldExpression) {
    BoolExpressionProcessor processor(boolLayouts(3));
    processor.setExpression("a&b");
    // The first text breaks the syntax, the second names a fourth input where only a to c exist.
    // Both must leave "a&b" in force.
    EXPECT_THROW(processor.setExpression("a&"), BoolExpressionException);
    EXPECT_THROW(processor.setExpression("a|d"), BoolExpressionException);
    connectAll(processor);
    // The timing tells the expressions apart: a rises at 0 and b at frame 3, so "a&b" turns true
    // at 3, while an expression with a alone on one side of an OR would do so at 0.
    sources[0].set({{kCarriedOverTime, false}, {0, true}});
    sources[1].set({{kCarriedOverTime, false}, {frameToEventTime(3), true}});
    run(processor);
    EXPECT_EQ(outputEvents(processor), (Events{{kCarriedOverTime, false}, {frameToEventTime(3), true}}));
}

TEST_F(BoolExpressionProcessorTest, AndAndOrProcessorsCarryTheirTexts) {
    ProcessorConstructionRecord record;
    record.mLayouts = boolLayouts(2);
    std::unique_ptr<Processor> both(ProcessorCreatorSingleton<BoolAndProcessor>::instance().create(record, {}));
    std::unique_ptr<Processor> either(ProcessorCreatorSingleton<BoolOrProcessor>::instance().create(record, {}));
    auto& andProcessor = static_cast<BoolExpressionProcessor&>(*both);
    auto& orProcessor = static_cast<BoolExpressionProcessor&>(*either);
    // Both processors read the same sources. Both are connected before events are set, since the
    // second connectAll() would wipe them.
    connectAll(andProcessor);
    connectAll(orProcessor);
    sources[0].set({{kCarriedOverTime, false}, {frameToEventTime(1), true}});
    run(andProcessor);
    run(orProcessor);
    EXPECT_FALSE(andProcessor.result());
    EXPECT_TRUE(orProcessor.result());
    // With a single input the constructor itself throws.
    EXPECT_THROW(BoolAndProcessor{boolLayouts(1)}, BoolExpressionException);
}

TEST_F(BoolExpressionProcessorTest, UnsupportedInputCountReportsAndPublishesNothing) {
    BoolExpressionProcessor processor(boolLayouts(5));
    // The text is accepted because e is the fifth of five inputs; the refusal comes only when the
    // processor is run.
    processor.setExpression("a|e");
    connectAll(processor);
    sources[0].set({{kCarriedOverTime, false}, {0, true}});
    // The pushed mode must be popped again. EXPECT_THROW catches the expected exception, so the
    // pop below is reached.
    base::core::pushAssertMode(1);
    EXPECT_THROW(run(processor), base::core::AssertionFailedException);
    base::core::popAssertMode();
    // Input a turned on at time 0, yet no change appears: only the carried value is published.
    EXPECT_EQ(outputEvents(processor), (Events{{kCarriedOverTime, false}}));
}

TEST_F(BoolExpressionProcessorTest, AllocatesNothingWhileProcessing) {
    BoolExpressionProcessor processor(boolLayouts(4));
    processor.setExpression("(!b|d)&(a|c)");
    connectAll(processor);
    sources[0].set({{kCarriedOverTime, false}, {frameToEventTime(3), true}, {frameToEventTime(9), false}});
    sources[2].set({{kCarriedOverTime, false}, {frameToEventTime(6), true}});
    // Fetched beforehand, so only the two invocations run inside runRealtime(). The events cover
    // rising and falling inputs, and the second invocation starts from the state the first one
    // left.
    ProcessCallback callback = processor.processCallback();
    test::runRealtime([&] {
        callback.invoke(context);
        callback.invoke(context);
    });
}

// ---- Bool attribute

TEST(BoolAttributeProcessorTest, PublishesEachValueOnceThenBypassesItself) {
    BoolAttributeProcessor attribute;
    attribute.refresh();
    ProcessContext context;
    EXPECT_EQ(outputEvents(attribute), (Events{{0, false}}));

    // The test owns this object and passes it twice, so it is deleted only after the second
    // setArguments() call.
    Arguments* value = Arguments::ofBool(true);
    attribute.setArguments(BoolAttributeProcessor::kValueKey, value);
    // A null argument under another key must not disturb the value just set: the next block still
    // publishes true.
    attribute.setArguments(7, nullptr);
    ASSERT_FALSE(attribute.processCallback().isEmpty());
    test::runRealtime([&] { attribute.processCallback().invoke(context); });
    EXPECT_EQ(outputEvents(attribute), (Events{{kCarriedOverTime, false}, {0, true}}));

    // With nothing new to publish, this block carries the value on and the processor then bypasses
    // itself, which leaves its callback empty.
    test::runRealtime([&] { attribute.processCallback().invoke(context); });
    EXPECT_EQ(outputEvents(attribute), (Events{{kCarriedOverTime, true}}));
    EXPECT_TRUE(attribute.isBypassed());
    EXPECT_TRUE(attribute.processCallback().isEmpty());

    // A new value brings it back.
    attribute.setArguments(BoolAttributeProcessor::kValueKey, value);
    delete value;
    EXPECT_FALSE(attribute.isBypassed());
    test::invokeRealtime(attribute.processCallback(), context);
    // The same value is published again at time 0 although it was already true. Setting it is what
    // triggers the event here, unlike in the expression processor, which publishes only changes of
    // the result.
    EXPECT_EQ(outputEvents(attribute), (Events{{kCarriedOverTime, true}, {0, true}}));
}

} // namespace
} // namespace engine
