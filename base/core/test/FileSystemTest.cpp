/*
 * Tests how LocalFileSystem maps system paths to its own virtual paths, and the file operations
 * built on that mapping. A virtual path starts with Drives or Network, and on Linux the whole tree
 * hangs below Drives/C, so /home/x becomes Drives/C/home/x. The first half feeds tables of inputs
 * to the static conversions and needs no files. The second half works mainly in a fresh directory,
 * which it fills and inspects largely with the standard library, independently of the class under
 * test. Depending on the operation, an unusable path gives an empty result, false or an
 * IOException.
 */
#include "base/core/LocalFileSystem.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace base::core;

namespace {

/// The message of the IOException `action` raises; fails the test when it raises none.
template <class Action> std::string ioMessage(Action action) {
    try {
        action();
    } catch (const IOException& e) {
        return e.getMessage().toStdString();
    }
    // ADD_FAILURE records the failure and goes on. FAIL() would not compile here, because it
    // returns without a value.
    ADD_FAILURE() << "no IOException";
    return std::string();
}

/// A String holding the given code points.
String codePoints(std::initializer_list<char32> points) {
    // Appending number by number allows texts that a C string cannot carry, such as a 0 in the
    // middle or a value beyond the Unicode range.
    StringBuilder builder;
    for (char32 c : points)
        builder.append(c);
    return String(builder);
}

// An empty expected text stands for the empty path, the answer to input that is not an absolute
// path. No exception is raised for it.
struct FromNativeCase {
    const char* native;
    const char* expected;
};

struct ToNativeCase {
    const char* path;
    const char* expected;
};

// Messages that quote a path repeat the input as it was given, with its dots still in place.
struct ErrorCase {
    const char* input;
    const char* message;
};

// ----- Windows forms: pure conversions -----

TEST(FileSystemConversionTest, FromWindowsPath) {
    // On Windows, C: without a separator means the current directory of that drive, so it counts
    // as relative and gives the empty path. Both kinds of slash separate, and runs of them
    // collapse. A "." vanishes and ".." removes the element before it: C:/a/./b/../c collects a
    // and b, drops b and adds c.
    const FromNativeCase cases[] = {
        {"C:\\Users\\x\\file.txt", "Drives/C/Users/x/file.txt"},
        {"C:/a/./b/../c", "Drives/C/a/c"},
        {"C:\\", "Drives/C"},
        {"C:", ""},
        {"relative\\dir", ""},
        {":\\x", ""},
        {"", ""},
        {"D:\\a//b\\\\c\\", "Drives/D/a/b/c"},
        {"C:\\a\\..", "Drives/C"},
        {"\\\\srv\\share\\d", "Network/srv/share/d"},
        {"\\\\srv", "Network/srv"},
        {"\\\\srv\\", "Network/srv"},
        {"\\\\srv/share/..", "Network/srv"},
        {"\\\\", ""},
        {"\\\\\\x", ""},
    };
    for (const FromNativeCase& c : cases) {
        // Adds the input to every failure reported in this pass of the loop, as the table rows
        // share one line of checks.
        SCOPED_TRACE(c.native);
        EXPECT_EQ(LocalFileSystem::fromWindowsPath(String(c.native)), Path(String(c.expected)));
    }
}

TEST(FileSystemConversionTest, ToWindowsPath) {
    // A bare drive gets a closing backslash, because C: alone would not mean its root; a bare
    // server gets none. In this direction ".." is kept in the result and not resolved.
    const ToNativeCase cases[] = {
        {"Drives/C", "C:\\"},
        {"Drives/C/a/b", "C:\\a\\b"},
        {"Drives/C/a/../b", "C:\\a\\..\\b"},
        {"Network/srv", "\\\\srv"},
        {"Network/srv/share/x", "\\\\srv\\share\\x"},
    };
    for (const ToNativeCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LocalFileSystem::toWindowsPath(Path(String(c.path))), String(c.expected));
    }
}

TEST(FileSystemConversionTest, WindowsPathsThatClimbOrHoldZeroAreRefused) {
    // What counts is the depth below the drive or server. In C:\a\..\..\Windows, a leads to 1 and
    // the two ".." to 0 and -1, so the path is refused although another name follows. For network
    // paths the floor is the server, so ".." cannot lead from one machine to another.
    const ErrorCase fromCases[] = {
        {"C:\\..", "The path C:\\.. climbs above its drive"},
        {"C:\\a\\..\\..\\Windows", "The path C:\\a\\..\\..\\Windows climbs above its drive"},
        {"\\\\srv\\..\\other", "The path \\\\srv\\..\\other climbs above its server"},
    };
    for (const ErrorCase& c : fromCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ioMessage([&] { LocalFileSystem::fromWindowsPath(String(c.input)); }), c.message);
    }
    // In the second case, a\..\.. is one element of the virtual path. Split at the backslashes it
    // becomes a, .. and .., which ends one level above the drive.
    const ErrorCase toCases[] = {
        {"Drives/C/..", "The path Drives/C/.. climbs above its drive"},
        // A backslash separates on Windows, so it cannot smuggle a climb past the check.
        {"Drives/C/a\\..\\..", "The path Drives/C/a\\..\\.. climbs above its drive"},
        {"Network/srv/..", "The path Network/srv/.. climbs above its server"},
    };
    for (const ErrorCase& c : toCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ioMessage([&] { LocalFileSystem::toWindowsPath(Path(String(c.input))); }), c.message);
    }
    // A system call would stop at the 0 and take this path for C:\a.
    const String withZero = codePoints({'C', ':', '\\', 'a', 0, 'b'});
    EXPECT_EQ(ioMessage([&] { LocalFileSystem::fromWindowsPath(withZero); }), "The path contains the character 0");
    EXPECT_EQ(ioMessage([&] {
                  LocalFileSystem::toWindowsPath(Path(codePoints({'D', 'r', 'i', 'v', 'e', 's', '/', 'C', '/', 0})));
              }),
              "The path contains the character 0");
}

TEST(FileSystemConversionTest, ConversionErrorsOfBothForms) {
    // None of these inputs names a drive or a server. A single element gives the same message
    // whether it is Drives, Network or x; the longer path with an unknown first element is quoted
    // in the message.
    const ErrorCase cases[] = {
        {"", "Windows has no root for file system"},
        {"Drives", "Windows does not have a root file for drives or network machines"},
        {"Network", "Windows does not have a root file for drives or network machines"},
        {"x", "Windows does not have a root file for drives or network machines"},
        {"Other/x", "The path Other/x cannot be converted to a file"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.input);
        const Path path{String(c.input)};
        EXPECT_EQ(ioMessage([&] { LocalFileSystem::toWindowsPath(path); }), c.message);
        // On Linux the native conversion reports the same texts, including the word Windows.
        EXPECT_EQ(ioMessage([&] { LocalFileSystem::toNativePath(path); }), c.message);
    }
}

// ----- Linux forms -----

TEST(FileSystemConversionTest, FromNativePath) {
    // Linux has a single tree, shown as drive C, so / becomes Drives/C. Only the forward slash
    // separates here, which makes a\b one name. Input that does not start with a slash gives the
    // empty path, and that includes C:\Users.
    const FromNativeCase cases[] = {
        {"/", "Drives/C"},
        {"/home/x/file.txt", "Drives/C/home/x/file.txt"},
        {"/a/./b/../c", "Drives/C/a/c"},
        {"//a///b/", "Drives/C/a/b"},
        {"/a/..", "Drives/C"},
        {"/a\\b", "Drives/C/a\\b"},
        {"relative/dir", ""},
        {"C:\\Users", ""},
        {"", ""},
    };
    for (const FromNativeCase& c : cases) {
        SCOPED_TRACE(c.native);
        EXPECT_EQ(LocalFileSystem::fromNativePath(String(c.native)), Path(String(c.expected)));
    }
}

TEST(FileSystemConversionTest, ToNativePath) {
    // The last path is refused in the Windows direction. Here the backslash is an ordinary
    // character, so a\..\.. is a single name and climbs nowhere.
    const ToNativeCase cases[] = {
        {"Drives/C", "/"},
        {"Drives/C/a/b", "/a/b"},
        {"Drives/C/a/../b", "/a/../b"},
        {"Drives/C/a\\..\\..", "/a\\..\\.."},
    };
    for (const ToNativeCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LocalFileSystem::toNativePath(Path(String(c.path))), String(c.expected));
    }
}

TEST(FileSystemConversionTest, NativePathsWithoutALinuxFormOrThatClimbAreRefused) {
    // Only drive C has a Linux form; other drives and network machines have none. In
    // Drives/C/a/./../../etc the depth is 1 after a, stays 1 at the single dot, then falls to 0
    // and -1, which is refused.
    const ErrorCase toCases[] = {
        {"Drives/D/x", "The path Drives/D/x cannot be converted to a file"},
        {"Network/srv/share", "The path Network/srv/share cannot be converted to a file"},
        {"Drives/C/..", "The path Drives/C/.. climbs above its drive"},
        {"Drives/C/a/./../../etc", "The path Drives/C/a/./../../etc climbs above its drive"},
    };
    for (const ErrorCase& c : toCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ioMessage([&] { LocalFileSystem::toNativePath(Path(String(c.input))); }), c.message);
    }
    // The kernel would read /tmp/../../etc as /etc, since ".." at the root stays there. The
    // conversion refuses it instead: the depth goes 1, 0, -1.
    const ErrorCase fromCases[] = {
        {"/..", "The path /.. climbs above its drive"},
        {"/tmp/../../etc", "The path /tmp/../../etc climbs above its drive"},
    };
    for (const ErrorCase& c : fromCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ioMessage([&] { LocalFileSystem::fromNativePath(String(c.input)); }), c.message);
    }
    EXPECT_EQ(ioMessage([&] {
                  LocalFileSystem::fromNativePath(codePoints({'/', 'a', 0}));
              }),
              "The path contains the character 0");
    // UTF-8 would drop this code point and turn ".X." into "..".
    const Path hidden(codePoints({'D', 'r', 'i', 'v', 'e', 's', '/', 'C', '/', '.', 0x110000, '.'}));
    // Unicode ends at 0x10FFFF, so 0x110000 is the first value outside it. The message shows it
    // with eight hexadecimal digits.
    EXPECT_EQ(ioMessage([&] { LocalFileSystem::toNativePath(hidden); }),
              "The path contains the invalid code point 0x00110000");
}

// ----- Files in a private temporary directory -----

/// A fresh private directory per test, removed afterwards, and its Path.
class LocalFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so pattern names the real directory
        // from then on.
        std::string pattern = (std::filesystem::temp_directory_path() / "local-file-system-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mDirectory = pattern;
        // The fixture itself relies on the conversion tested above: a directory /tmp/d becomes
        // Drives/C/tmp/d, and at() builds on that.
        mBase = LocalFileSystem::fromNativePath(String(pattern));
    }
    void TearDown() override { std::filesystem::remove_all(mDirectory); }

    /// The Path of `relative` below the directory.
    Path at(const char* relative) const { return mBase / Path(String(relative)); }
    /// The native path of `relative` below the directory.
    std::string native(const char* relative) const { return (mDirectory / relative).string(); }
    /// Creates a file holding `text` without going through the file system under test.
    void makeFile(const char* relative, const std::string& text = std::string()) const {
        // The temporary stream closes the file at the end of the statement, so the bytes can be
        // read right after. Parent directories must exist already; without them no file appears
        // and no error is raised.
        std::ofstream(native(relative), std::ios::binary) << text;
    }
    /// The file's bytes as the system sees them.
    std::string contents(const char* relative) const {
        std::ifstream file(native(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    /// The names sorted, as UTF-8.
    static std::vector<std::string> sorted(const std::vector<String>& names) {
        // The system lists directory entries in no fixed order, so the tests compare sorted names.
        // The order is that of the UTF-8 bytes, which puts a name starting with c3 bc after "sub".
        std::vector<std::string> result;
        for (const String& name : names)
            result.push_back(name.toStdString());
        std::sort(result.begin(), result.end());
        return result;
    }

    LocalFileSystem& mFileSystem = LocalFileSystem::instance();
    std::filesystem::path mDirectory;
    Path mBase;
};

TEST_F(LocalFileSystemTest, InstanceIsOneStaticObjectThatCountsNeverFree) {
    EXPECT_EQ(&LocalFileSystem::instance(), &mFileSystem);
    {
        const SmartPtr<FileSystem> handle(&LocalFileSystem::instance());
        // A lower bound and not an exact count, because other holders in the process may add
        // references.
        EXPECT_GE(handle->getRefCount(), 2);
    }
    // One reference must remain when no handle is left. Otherwise the last SmartPtr to go would
    // take the count to 0 and free an object that was not created with new.
    EXPECT_GE(mFileSystem.getRefCount(), 1);
}

TEST_F(LocalFileSystemTest, SpecialPathsListAndQueryAsVirtualDirectories) {
    const std::vector<String> top = mFileSystem.listNames(Path::root());
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0], String("Drives"));
    EXPECT_EQ(top[1], String("Network"));
    EXPECT_EQ(mFileSystem.listPaths(Path::root()), (std::vector<Path>{Path("Drives"), Path("Network")}));
    // Drives lists nothing although Drives/C is usable, so a caller cannot find the drive by
    // listing.
    EXPECT_TRUE(mFileSystem.listNames(Path("Drives")).empty());
    EXPECT_TRUE(mFileSystem.listNames(Path("Network")).empty());

    for (const Path& special : {Path::root(), Path("Drives"), Path("Network")}) {
        SCOPED_TRACE(special.toString().toStdString());
        EXPECT_TRUE(mFileSystem.exists(special));
        EXPECT_TRUE(mFileSystem.isDirectory(special));
        EXPECT_FALSE(mFileSystem.isFile(special));
        // No system path stands behind these, and the answer to that is an empty text and not an
        // exception.
        EXPECT_TRUE(mFileSystem.getNativePath(special).isEmpty());
        // Treated like a directory that is already there, so nothing is created and nothing
        // raised.
        EXPECT_NO_THROW(mFileSystem.createDirectory(special));
        EXPECT_NO_THROW(mFileSystem.createDirectories(special));
    }
}

TEST_F(LocalFileSystemTest, PathsWithoutANativeFormAnswerFalseWithoutRaising) {
    // The queries turn a failed conversion into a plain "no", even for the path that climbs above
    // its drive. Listing is stricter and passes the conversion error on, as the check after the
    // loop shows.
    for (const char* text : {"Other/x", "Network/srv/share", "Drives/D/x", "Drives/C/.."}) {
        SCOPED_TRACE(text);
        const Path path{String(text)};
        EXPECT_FALSE(mFileSystem.exists(path));
        EXPECT_FALSE(mFileSystem.isFile(path));
        EXPECT_FALSE(mFileSystem.isDirectory(path));
        EXPECT_TRUE(mFileSystem.getNativePath(path).isEmpty());
    }
    EXPECT_EQ(ioMessage([&] { mFileSystem.listNames(Path("Other/x")); }),
              "The path Other/x cannot be converted to a file");
}

TEST_F(LocalFileSystemTest, TheRootDriveListsTheTopDirectory) {
    std::vector<std::string> expected;
    // directory_iterator leaves out "." and ".." as listNames does, so both lists can be compared
    // whole. The top directory must not change between the two listings.
    for (const auto& entry : std::filesystem::directory_iterator("/"))
        expected.push_back(entry.path().filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted(mFileSystem.listNames(Path("Drives/C"))), expected);
    EXPECT_EQ(mFileSystem.getNativePath(Path("Drives/C")), String("/"));
    EXPECT_TRUE(mFileSystem.isDirectory(Path("Drives/C")));
}

TEST_F(LocalFileSystemTest, ListsFilesAndDirectoriesButNotTheDotEntries) {
    makeFile("a.txt");
    std::filesystem::create_directory(native("sub"));
    makeFile("sub/inner");
    makeFile("\xc3\xbcml\xc3\xa4ut");
    // Listing goes one level deep: inner is missing here because it lies in sub.
    EXPECT_EQ(sorted(mFileSystem.listNames(mBase)), (std::vector<std::string>{"a.txt", "sub", "\xc3\xbcml\xc3\xa4ut"}));

    // The overload with an output vector appends, so what the caller already had stays in front.
    // The added entries are full virtual paths and not bare names.
    std::vector<Path> paths{Path("kept")};
    mFileSystem.listPaths(at("sub"), paths);
    EXPECT_EQ(paths, (std::vector<Path>{Path("kept"), at("sub/inner")}));

    std::vector<String> names{String("kept")};
    // A missing directory and a plain file both add nothing and raise nothing, so a caller cannot
    // tell them from an empty directory without a separate query.
    mFileSystem.listNames(at("missing"), names);
    mFileSystem.listNames(at("a.txt"), names);
    EXPECT_EQ(names, std::vector<String>{String("kept")});
}

TEST_F(LocalFileSystemTest, NamesThatAreNoUtf8AreLeftOut) {
    makeFile("good");
    // Linux accepts any bytes except 0 and the slash in a name, and ff and fe never occur in
    // UTF-8. A name with replacement characters would not lead back to this file, so the entry is
    // dropped from the list.
    makeFile("bad\xff\xfe");
    EXPECT_EQ(sorted(mFileSystem.listNames(mBase)), std::vector<std::string>{"good"});
}

TEST_F(LocalFileSystemTest, QueriesTellFilesFromDirectories) {
    makeFile("file", "12345");
    std::filesystem::create_directory(native("dir"));
    struct QueryCase {
        const char* relative;
        bool exists;
        bool isFile;
        bool isDirectory;
    };
    // For file/below the system reports that a parent is not a directory, which is a different
    // error from a missing entry. Both have to come out as false in all three queries.
    const QueryCase cases[] = {
        {"file", true, true, false},
        {"dir", true, false, true},
        {"missing", false, false, false},
        {"file/below", false, false, false},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(mFileSystem.exists(at(c.relative)), c.exists);
        EXPECT_EQ(mFileSystem.isFile(at(c.relative)), c.isFile);
        EXPECT_EQ(mFileSystem.isDirectory(at(c.relative)), c.isDirectory);
    }
    EXPECT_EQ(mFileSystem.getFileLength(at("file")), 5);
    EXPECT_EQ(mFileSystem.getNativePath(at("file")), String(native("file")));
}

TEST_F(LocalFileSystemTest, FileLengthErrors) {
    EXPECT_EQ(ioMessage([&] { mFileSystem.getFileLength(Path("Drives")); }), "Cannot get file length for pathDrives");
    EXPECT_EQ(ioMessage([&] { mFileSystem.getFileLength(Path::root()); }), "Cannot get file length for path");
    // The reason is built with getErrorMessage, so the expected text follows the wording of the
    // platform. The file is named by its system path and not by its virtual one.
    EXPECT_EQ(ioMessage([&] { mFileSystem.getFileLength(at("missing")); }),
              "Could not determine size of file " + native("missing") + ": " + getErrorMessage(ENOENT).toStdString());
    EXPECT_EQ(ioMessage([&] { mFileSystem.getFileLength(Path("Other/x")); }),
              "The path Other/x cannot be converted to a file");
}

TEST_F(LocalFileSystemTest, CreateDirectoryToleratesAnExistingDirectoryButNotAFile) {
    mFileSystem.createDirectory(at("new"));
    EXPECT_TRUE(std::filesystem::is_directory(native("new")));
    EXPECT_NO_THROW(mFileSystem.createDirectory(at("new")));

    makeFile("taken");
    // mkdir reports EEXIST for an existing file and an existing directory alike, so accepting only
    // the directory takes a further look at what is there.
    EXPECT_EQ(ioMessage([&] { mFileSystem.createDirectory(at("taken")); }),
              "Could not create directory " + native("taken") + ": " + getErrorMessage(EEXIST).toStdString());
    // Just the last element is created. The missing parent is an error here, while
    // createDirectories would make it too.
    EXPECT_EQ(ioMessage([&] { mFileSystem.createDirectory(at("absent/child")); }),
              "Could not create directory " + native("absent/child") + ": " + getErrorMessage(ENOENT).toStdString());
    EXPECT_EQ(ioMessage([&] { mFileSystem.createDirectory(Path("Network/srv/x")); }),
              "The path Network/srv/x cannot be converted to a file");
}

TEST_F(LocalFileSystemTest, CreateDirectoriesMakesEveryMissingAncestor) {
    mFileSystem.createDirectories(at("a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(native("a/b/c")));
    EXPECT_NO_THROW(mFileSystem.createDirectories(at("a/b/c")));

    // A file in the way is the first ancestor that is no directory, so creating it is what fails.
    makeFile("file");
    // The message therefore names file, although file/x/y was asked for.
    EXPECT_EQ(ioMessage([&] { mFileSystem.createDirectories(at("file/x/y")); }),
              "Could not create directory " + native("file") + ": " + getErrorMessage(EEXIST).toStdString());
}

TEST_F(LocalFileSystemTest, OutputStreamsCreateTheirDirectoriesAndWriteFromTheStart) {
    const Path file = at("new1/new2/f.bin");
    const SmartPtr<OutputStream> out = mFileSystem.createOutputStream(file);
    out->write("abc");
    out->close();
    EXPECT_TRUE(std::filesystem::is_directory(native("new1/new2")));
    EXPECT_EQ(contents("new1/new2/f.bin"), "abc");

    // Two bytes replace the three of "abc". Were the old content not cut off, its c would remain
    // at the end. Without a given encoding the text is written as UTF-8.
    mFileSystem.writeText(file, String("\xc3\xbc"));
    EXPECT_EQ(contents("new1/new2/f.bin"), "\xc3\xbc");
    mFileSystem.writeText(file, String("hi"), &TextEncoding::utf16LittleEndian());
    // The explicit length is needed because a C string would end at the first zero byte, after h.
    EXPECT_EQ(contents("new1/new2/f.bin"), std::string("h\0i\0", 4));
    // The length counts bytes: the two characters of "hi" take four in UTF-16.
    EXPECT_EQ(mFileSystem.getFileLength(file), 4);
}

TEST_F(LocalFileSystemTest, InputStreamsReadTheFileWithTheirEncoding) {
    // The line break takes two bytes here. A reader that searched for the single byte 0a would
    // leave the zero behind as half a character.
    makeFile("text", std::string("h\0i\0\n\0", 6));
    const SmartPtr<InputStream> in = mFileSystem.createInputStream(at("text"), &TextEncoding::utf16LittleEndian());
    EXPECT_EQ(in->readLine(), String("hi"));
    in->close();
    EXPECT_NE(ioMessage([&] { mFileSystem.createInputStream(at("missing")); }).find("Could not open file"),
              std::string::npos);
}

TEST_F(LocalFileSystemTest, StreamErrorsForPathsWithoutAFile) {
    EXPECT_EQ(ioMessage([&] { mFileSystem.createInputStream(Path::root()); }),
              "Cannot create input stream for file system root");
    EXPECT_EQ(ioMessage([&] { mFileSystem.createOutputStream(Path::root()); }),
              "Cannot create output stream for file system root");
    EXPECT_EQ(ioMessage([&] { mFileSystem.createInputStream(Path("Drives")); }),
              "Cannot create input stream for path Drives");
    // The stream methods put a message of their own in place of the conversion error, saying which
    // operation was tried on which path.
    EXPECT_EQ(ioMessage([&] { mFileSystem.createOutputStream(Path("Other/x/f")); }),
              "Cannot create output stream for path Other/x/f");
    // The conversion error with the actual reason travels along as the cause. ioMessage returns
    // only the text and would lose it, hence the handler written out here.
    try {
        mFileSystem.createOutputStream(Path("Drives/C/.."));
        ADD_FAILURE() << "no IOException";
    } catch (const IOException& e) {
        ASSERT_TRUE(e.getCause());
        EXPECT_EQ(e.getCause()->getMessage(), String("The path Drives/C/.. climbs above its drive"));
    }
}

TEST_F(LocalFileSystemTest, DeletesFilesAndEmptyDirectories) {
    makeFile("file");
    std::filesystem::create_directory(native("dir"));
    makeFile("dir/inner");

    mFileSystem.deleteFile(at("file"));
    EXPECT_FALSE(std::filesystem::exists(native("file")));
    // Deleting something that is already gone is an error, while creating a directory that exists
    // is not.
    EXPECT_EQ(ioMessage([&] { mFileSystem.deleteFile(at("file")); }),
              "Could not delete file " + native("file") + ": " + getErrorMessage(ENOENT).toStdString());

    // Deletion does not descend into the directory, so inner has to go first, as it does further
    // down.
    EXPECT_EQ(ioMessage([&] { mFileSystem.deleteDirectory(at("dir")); }),
              "Could not delete directory " + native("dir") + ": " + getErrorMessage(ENOTEMPTY).toStdString());
    // The reason is left open because systems differ on unlinking a directory: Linux reports
    // EISDIR, while POSIX names EPERM.
    EXPECT_NE(ioMessage([&] { mFileSystem.deleteFile(at("dir")); }).find("Could not delete file " + native("dir")),
              std::string::npos);
    mFileSystem.deleteFile(at("dir/inner"));
    mFileSystem.deleteDirectory(at("dir"));
    EXPECT_FALSE(std::filesystem::exists(native("dir")));
}

TEST_F(LocalFileSystemTest, SpecialPathsCannotBeDeleted) {
    EXPECT_EQ(ioMessage([&] { mFileSystem.deleteFile(Path::root()); }), "Cannot delete root of file system");
    EXPECT_EQ(ioMessage([&] { mFileSystem.deleteDirectory(Path::root()); }), "Cannot delete root of file system");
    EXPECT_EQ(ioMessage([&] { mFileSystem.deleteFile(Path("Drives")); }), "Cannot delete special path Drives");
    EXPECT_EQ(ioMessage([&] { mFileSystem.deleteDirectory(Path("Network")); }), "Cannot delete special path Network");
    // With its dots resolved this path would be Drives itself: tmp leads to depth 1, the two ".."
    // to 0 and -1. It is stopped by the climbing check and not by the one for special paths.
    EXPECT_EQ(ioMessage([&] { mFileSystem.deleteDirectory(Path("Drives/C/tmp/../..")); }),
              "The path Drives/C/tmp/../.. climbs above its drive");
}

TEST_F(LocalFileSystemTest, EntriesRenamedOnDiskAreListedUnderTheirNewNames) {
    mFileSystem.writeText(at("before"), String("x"));
    // The rename bypasses the file system object, so listings and queries must look at the disk
    // each time. A remembered listing would still show the old name.
    std::filesystem::rename(native("before"), native("after"));
    EXPECT_EQ(sorted(mFileSystem.listNames(mBase)), std::vector<std::string>{"after"});
    EXPECT_FALSE(mFileSystem.exists(at("before")));
    EXPECT_TRUE(mFileSystem.isFile(at("after")));
}

} // namespace
