/*
 * Exercises DynamicLibrary against the real math library: loading, the two kinds of symbol lookup,
 * the error messages and the hook that runs after loading. findSymbol answers an unknown symbol
 * with null, while getSymbol raises an IOException that names it. MathLibrary overrides the hook
 * to resolve its entry point, which lets the tests see that the hook runs once and that an
 * exception from it undoes the load.
 */
#include "base/core/DynamicLibrary.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <string>

using namespace base::core;

namespace {

// The C math library is present wherever the tests run and exports plain C symbols.
constexpr const char* MATH_LIBRARY = "libm.so.6";

using MathFunction = double (*)(double);

// With start position 0, rfind can only match at index 0, so the rest of the text is not searched.
bool startsWith(const String& text, const std::string& prefix) {
    return text.toStdString().rfind(prefix, 0) == 0;
}

TEST(DynamicLibraryTest, LoadsALibraryAndFindsItsSymbols) {
    DynamicLibrary library;
    EXPECT_FALSE(library.isLoaded());
    library.load(String(MATH_LIBRARY));
    ASSERT_TRUE(library.isLoaded());
    const auto cosine = reinterpret_cast<MathFunction>(library.getSymbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library.findSymbol("cos"), library.getSymbol("cos"));
    EXPECT_EQ(library.findSymbol("no_such_symbol_h7"), nullptr);
}

TEST(DynamicLibraryTest, MissingSymbolNamesTheSymbolAndTheReason) {
    DynamicLibrary library;
    library.load(String(MATH_LIBRARY));
    try {
        library.getSymbol("no_such_symbol_h7");
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_TRUE(startsWith(e.getMessage(), "Could not find symbol with name no_such_symbol_h7: "))
            << e.getMessage().toStdString();
        EXPECT_NE(e.getMessage().toStdString().find("undefined symbol"), std::string::npos);
    }
}

TEST(DynamicLibraryTest, NoLibraryLoadedMeansNoSymbols) {
    DynamicLibrary library;
    EXPECT_EQ(library.findSymbol("cos"), nullptr);
    try {
        library.getSymbol("cos");
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_TRUE(startsWith(e.getMessage(), "Could not find symbol with name cos: "));
    }
}

TEST(DynamicLibraryTest, MissingLibraryQuotesThePath) {
    // The empty path has to fail like the others, with nothing between the quotes in its message.
    for (const char* path : {"/nonexistent-dir/libmissing.so", "libmissing-h7.so", ""}) {
        DynamicLibrary library;
        try {
            library.load(String(path));
            ADD_FAILURE() << path << ": no exception";
        } catch (const DynamicLibraryNotFoundException& e) {
            EXPECT_TRUE(startsWith(e.getMessage(), std::string("Could not load dynamic library \"") + path + "\": "))
                << e.getMessage().toStdString();
        }
        EXPECT_FALSE(library.isLoaded()) << path;
    }
}

/// Looks its entry point up once loaded, as library wrappers do.
class MathLibrary : public DynamicLibrary {
public:
    explicit MathLibrary(const char* entryName) : mEntryName(entryName) {}
    MathFunction mEntry = nullptr;
    int mLoadedCalls = 0;

protected:
    // Calls getSymbol, so lookups must already work when the hook runs. An unknown entry name
    // raises an IOException that leaves through load().
    void onLoaded() override {
        ++mLoadedCalls;
        mEntry = reinterpret_cast<MathFunction>(getSymbol(mEntryName));
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* mEntryName;
};

TEST(DynamicLibraryTest, OnLoadedRunsOnceAfterTheFirstLoad) {
    MathLibrary library("sqrt");
    library.load(String(MATH_LIBRARY));
    // This path does not exist, so a real second attempt to load would raise.
    library.load(String("/nonexistent-dir/libmissing.so")); // already loaded: nothing happens
    EXPECT_EQ(library.mLoadedCalls, 1);
    ASSERT_NE(library.mEntry, nullptr);
    EXPECT_EQ(library.mEntry(16.0), 4.0);
}

TEST(DynamicLibraryTest, FailingOnLoadedLeavesTheLibraryUnloaded) {
    // The library itself can be loaded, so the exception can only come from the lookup in the
    // hook.
    MathLibrary library("no_such_symbol_h7");
    EXPECT_THROW(library.load(String(MATH_LIBRARY)), IOException);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.findSymbol("cos"), nullptr);
}

} // namespace
