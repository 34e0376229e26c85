/*
 * Checks how a Path normalises, joins, shortens, compares and prints its text. The constructor
 * settles the slashes, and the later tests lean on that: they build their expected values with the
 * same constructor and compare whole paths. The root is the empty string, so joining with it
 * changes nothing and taking its parent stays there.
 */
#include "base/core/Path.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace base::core;

namespace {

struct NormalFormCase {
    const char* text;
    const char* expected;
};

TEST(PathTest, ConstructorBuildsTheNormalForm) {
    const NormalFormCase cases[] = {
        {"", ""},
        {"x", "x"},
        {"/a//b/", "a/b"},
        {"///", ""},
        {"/", ""},
        {"a/b/c", "a/b/c"},
        {"a///b////c///", "a/b/c"},
        {"//Drives/C", "Drives/C"},
        // Dots are no business of the Path itself, nor are backslashes.
        {"a/./../b", "a/./../b"},
        {"a\\b/", "a\\b"},
    };
    for (const NormalFormCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Path path{String(c.text)};
        EXPECT_EQ(path.toString(), String(c.expected));
        // The root flag is derived from the expected text: "///" reduces to "", so isRoot must be
        // true, while "x" must give false.
        EXPECT_EQ(path.isRoot(), String(c.expected).isEmpty());
    }
}

TEST(PathTest, RootIsTheEmptyString) {
    EXPECT_TRUE(Path::root().isRoot());
    EXPECT_TRUE(Path::root().toString().isEmpty());
    EXPECT_EQ(Path(), Path::root());
    EXPECT_FALSE(Path("Drives").isRoot());
}

TEST(PathTest, AppendJoinsWithOneSlashAndIgnoresTheRoot) {
    Path path;
    path.append(Path("Drives"));
    EXPECT_EQ(path, Path("Drives"));
    path.append(Path("C/Users"));
    EXPECT_EQ(path, Path("Drives/C/Users"));
    // The root adds neither text nor a slash; joining blindly would leave "Drives/C/Users/".
    path.append(Path::root());
    EXPECT_EQ(path, Path("Drives/C/Users"));

    EXPECT_EQ(Path("a/b") / Path("c/d"), Path("a/b/c/d"));
    EXPECT_EQ(Path::root() / Path("x"), Path("x"));
    EXPECT_EQ(Path("x") / Path::root(), Path("x"));

    // operator/ leaves its operands alone.
    const Path left("a");
    const Path joined = left / Path("b");
    EXPECT_EQ(left, Path("a"));
    EXPECT_EQ(joined, Path("a/b"));
}

TEST(PathTest, ParentIsTheTextBeforeTheLastSlash) {
    EXPECT_EQ(Path("Drives/C/a/b").getParent(), Path("Drives/C/a"));
    EXPECT_EQ(Path("Drives/C").getParent(), Path("Drives"));
    EXPECT_EQ(Path("Drives").getParent(), Path::root());
    EXPECT_EQ(Path::root().getParent(), Path::root());

    Path path("Network/srv/share");
    path.toParent();
    EXPECT_EQ(path, Path("Network/srv"));
    path.toParent();
    // The call above went from "Network/srv" to "Network"; this one reaches the root, and one more
    // must stay there.
    path.toParent();
    EXPECT_TRUE(path.isRoot());
    path.toParent();
    EXPECT_TRUE(path.isRoot());
}

TEST(PathTest, ComparesAndPrintsAsItsString) {
    EXPECT_EQ(Path("/a/b/"), Path("a/b"));
    EXPECT_FALSE(Path("a/b") == Path("a/c"));
    EXPECT_TRUE(Path("a/b") < Path("a/c"));
    EXPECT_FALSE(Path("a/c") < Path("a/b"));
    std::ostringstream out;
    // Bytes outside ASCII must come through unescaped inside the quotes.
    PrintTo(Path("Drives/C/\xc3\xbc"), &out);
    EXPECT_EQ(out.str(), "\"Drives/C/\xc3\xbc\"");
}

} // namespace
