/*
 * Checks the exception classes: their composed messages, cloning through a base pointer and the
 * ownership of causes. A cause is passed as a plain object and kept as a reference-counted copy on
 * the heap, so it outlives the object it came from. Copying or cloning an exception shares that
 * cause instead of copying it again. The tests compare dynamic classes, messages and reference
 * counts to hold this in place.
 */
#include "base/core/Exception.h"
#include "base/core/String.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

using namespace base::core;

TEST(ExceptionTest, FixedMessages) {
    struct Case {
        // A function builds the exception on demand, so one table can cover different classes
        // without cutting them down to their base.
        std::function<String()> message;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {[] { return EOSException().getMessage(); }, "End of stream"},
        {[] { return EOSException(String("Broken pipe")).getMessage(); }, "End of stream: Broken pipe"},
        {[] { return ConnectionClosedException().getMessage(); }, ""},
        {[] { return NumberFormatException(String("12x")).getMessage(); }, "Invalid number: 12x"},
        {[] { return InvalidUUIDException(String("zz")).getMessage(); }, "Invalid UUID: zz"},
        {[] { return IOException(String("disk")).getMessage(); }, "disk"},
        {[] { return Exception(String()).getMessage(); }, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message(), String(c.expected));
    // The offending text is kept apart from the message, so a handler need not strip the prefix
    // "Invalid number: ".
    EXPECT_EQ(NumberFormatException(String("12x")).getText(), String("12x"));
}

TEST(ExceptionTest, CloneKeepsClassMessageAndFields) {
    const Exception cause(String("root"));
    std::vector<std::unique_ptr<Exception>> originals;
    originals.emplace_back(new Exception(String("general"), cause));
    originals.emplace_back(new IOException(String("io"), cause));
    originals.emplace_back(new EOSException(String("eof")));
    originals.emplace_back(new ConnectionClosedException());
    originals.emplace_back(new DynamicLibraryNotFoundException(String("lib")));
    originals.emplace_back(new TextEncodingException(String("enc")));
    originals.emplace_back(new TextDecodingException(String("dec")));
    originals.emplace_back(new NumberFormatException(String("n"), cause));
    originals.emplace_back(new InvalidUUIDException(String("u"), cause));
    originals.emplace_back(new ProcessException(String("p"), cause));
    originals.emplace_back(new JSONException(String("j"), cause));
    for (const auto& original : originals) {
        // This SmartPtr holds the only reference to the clone, hence the count of 1 checked below.
        const SmartPtr<Exception> copy(original->clone());
        EXPECT_NE(copy.get(), original.get());
        // Applied to these references, typeid yields the dynamic class, so a derived exception
        // cloned as a plain Exception would be noticed.
        const Exception& copied = *copy;
        const Exception& source = *original;
        EXPECT_EQ(typeid(copied), typeid(source)) << typeid(source).name();
        EXPECT_EQ(copy->getMessage(), original->getMessage());
        // Both sides are the same cause object; for entries built without a cause both are null.
        EXPECT_EQ(copy->getCause(), original->getCause());
        EXPECT_EQ(copy->getRefCount(), 1);
    }
    // The message alone would not show that a clone had lost the separate text field.
    const SmartPtr<Exception> number(NumberFormatException(String("4 2")).clone());
    EXPECT_EQ(dynamic_cast<NumberFormatException&>(*number).getText(), String("4 2"));
}

TEST(ExceptionTest, CauseIsAHeapCopyThatOutlivesTheOriginal) {
    std::unique_ptr<Exception> wrapper;
    // Serves only to compare addresses while inner still exists.
    const Exception* original = nullptr;
    {
        const NumberFormatException inner(String("abc"));
        original = &inner;
        wrapper = std::make_unique<IOException>(String("reading the count"), inner);
        EXPECT_NE(wrapper->getCause().get(), original);
    }
    ASSERT_TRUE(wrapper->getCause());
    EXPECT_EQ(wrapper->getCause()->getRefCount(), 1);
    EXPECT_EQ(wrapper->getCause()->getMessage(), String("Invalid number: abc"));
    // The cause keeps its own class and fields, so a handler can still cast down to it.
    const auto* typed = dynamic_cast<const NumberFormatException*>(wrapper->getCause().get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getText(), String("abc"));
    EXPECT_FALSE(wrapper->getCause()->getCause());
}

TEST(ExceptionTest, CauseChainAndCopies) {
    const IOException bottom(String("bottom"));
    const ProcessException middle(String("middle"), bottom);
    const Exception top(String("top"), middle);
    ASSERT_TRUE(top.getCause());
    ASSERT_TRUE(top.getCause()->getCause());
    EXPECT_EQ(top.getCause()->getMessage(), String("middle"));
    EXPECT_EQ(top.getCause()->getCause()->getMessage(), String("bottom"));
    // Two levels down the class is still IOException: the copy of middle kept for top carried its
    // own cause along.
    const Exception& deepest = *top.getCause()->getCause();
    EXPECT_EQ(typeid(deepest), typeid(IOException));

    // A copy (as made when throwing) shares the cause and starts uncounted.
    const Exception copy(top);
    EXPECT_EQ(copy.getCause(), top.getCause());
    // One reference comes from top and one from copy.
    EXPECT_EQ(top.getCause()->getRefCount(), 2);
    EXPECT_EQ(copy.getRefCount(), 0);
}

TEST(ExceptionTest, ThrownByValueCaughtByBaseReference) {
    try {
        throw EOSException(String("Broken pipe"));
    } catch (const IOException& e) {
        EXPECT_EQ(e.getMessage(), String("End of stream: Broken pipe"));
        EXPECT_NE(dynamic_cast<const EOSException*>(&e), nullptr);
    }
    SmartPtr<Exception> kept;
    try {
        throw TextDecodingException(String("Invalid UTF8 encoding"));
    } catch (const Exception& e) {
        // The thrown object ends with the handler, so keeping it takes a clone. Although e refers
        // to the base class, the clone is again a TextDecodingException.
        kept = e.clone();
    }
    EXPECT_EQ(kept->getMessage(), String("Invalid UTF8 encoding"));
    EXPECT_NE(dynamic_cast<TextDecodingException*>(kept.get()), nullptr);
}
