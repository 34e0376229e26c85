// Drop actions and effects, drag-out file lists, uri lists and cursor files: the data the shell takes from Java
// and from other programs.

#include "native-window-shell/CursorFile.h"
#include "native-window-shell/DropTransfer.h"

#include <gtest/gtest.h>

namespace window_shell {
namespace {

TEST(DropTransfer, ProposedActionFromKeysAndAllowedEffects) {
    EXPECT_EQ(kActionCopy, proposedAction(kEffectCopy | kEffectMove, true, false));
    EXPECT_EQ(kActionMove, proposedAction(kEffectCopy | kEffectMove, false, true));
    EXPECT_EQ(kActionMove, proposedAction(kEffectCopy | kEffectMove, false, false));
    EXPECT_EQ(kActionMove, proposedAction(kEffectMove, true, false)) << "copy not allowed";
    EXPECT_EQ(kActionCopy, proposedAction(kEffectCopy, false, true));
    EXPECT_EQ(kActionNone, proposedAction(kEffectLink, false, false));
}

TEST(DropTransfer, EffectForJavasAnswer) {
    EXPECT_EQ(kEffectCopy, effectForAction(kActionMove, kEffectCopy)) << "move for a copy-only source";
    EXPECT_EQ(kEffectLink, effectForAction(kActionCopy, kEffectMove)) << "copy for a move-only source";
    EXPECT_EQ(kEffectMove, effectForAction(kActionMove, kEffectMove | kEffectCopy));
    EXPECT_EQ(kEffectLink, effectForAction(kActionOther, kEffectCopy));
    EXPECT_EQ(kEffectNone, effectForAction(kActionNone, kEffectCopy));
    EXPECT_EQ(kEffectNone, effectForAction(17, kEffectCopy));
    EXPECT_EQ(kActionOther, actionForEffect(kEffectCopy | kEffectMove));
}

TEST(DropTransfer, FileListsEndWithinTheirLength) {
    const std::u16string proper(u"/a\0/bc\0\0", 8);
    const auto names = splitFileList(proper.data(), proper.size());
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(u"/bc", names[1]);
    // Without any terminator the list ends at its length instead of running on through memory.
    const std::u16string unterminated(u"/a\0/b", 5);
    const auto cut = splitFileList(unterminated.data(), unterminated.size());
    ASSERT_EQ(2u, cut.size());
    EXPECT_EQ(u"/b", cut[1]);
    EXPECT_TRUE(splitFileList(nullptr, 4).empty());
    EXPECT_TRUE(splitFileList(u"", 0).empty());
}

TEST(DropTransfer, UriListsOfLocalFiles) {
    const auto paths = filePathsFromUriList("# comment\r\nfile:///tmp/a%20b.wav\r\nhttp://x/y\r\n"
                                            "file://localhost/tmp/c\nfile://other/tmp/d\nfile:///bad%2\n"
                                            "file:///nul%00\nfile:///gr%C3%BC%C3%9Fe");
    ASSERT_EQ(3u, paths.size());
    EXPECT_EQ("/tmp/a b.wav", paths[0]);
    EXPECT_EQ("/tmp/c", paths[1]);
    EXPECT_EQ("/grüße", paths[2]);
    const std::vector<std::string> round{"/tmp/with space/x%y.wav", "/grüße"};
    EXPECT_EQ(round, filePathsFromUriList(uriListForFilePaths(round)));
}

std::vector<std::uint8_t> cursorBytes(int bits, int width, int height) {
    std::vector<std::uint8_t> b;
    auto put16 = [&](unsigned v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF); put16(v >> 16); };
    const unsigned stride = ((static_cast<unsigned>(width) * bits + 31) / 32) * 4;
    const unsigned mask = ((static_cast<unsigned>(width) + 31) / 32) * 4;
    const unsigned size = 40 + stride * height + mask * height;
    put16(0); put16(2); put16(1);
    b.push_back(static_cast<std::uint8_t>(width)); b.push_back(static_cast<std::uint8_t>(height)); b.push_back(0);
    b.push_back(0); put16(3); put16(4); put32(size); put32(22);
    put32(40); put32(static_cast<unsigned>(width)); put32(static_cast<unsigned>(height * 2)); put16(1);
    put16(static_cast<unsigned>(bits));
    for (int i = 0; i < 6; ++i) put32(0);
    for (int row = 0; row < height; ++row) {
        for (unsigned i = 0; i < stride; ++i)
            b.push_back(row == 0 ? 0xFF : 0x40); // row 0 of the file is the bottom row
    }
    b.insert(b.end(), mask * height, 0);
    return b;
}

TEST(CursorFile, ReadsBottomUpImagesWithTheirHotSpot) {
    CursorImage image;
    std::string error;
    ASSERT_TRUE(decodeCursorFile(cursorBytes(32, 4, 2), image, error)) << error;
    EXPECT_EQ(4, image.width);
    EXPECT_EQ(2, image.height);
    EXPECT_EQ(3, image.hotspotX);
    EXPECT_EQ(4, image.hotspotY);
    EXPECT_EQ(0xFFFFFFFFu, image.pixels[4]) << "the file's first row is the picture's last";
    EXPECT_EQ(0x40101010u, image.pixels[0]) << "premultiplied";
    ASSERT_TRUE(decodeCursorFile(cursorBytes(24, 3, 3), image, error)) << error;
    EXPECT_EQ(0xFF404040u, image.pixels[0]);
}

TEST(CursorFile, RefusesWhatItCannotRead) {
    CursorImage image;
    std::string error;
    auto truncated = cursorBytes(32, 4, 2);
    truncated.resize(truncated.size() - 20);
    EXPECT_FALSE(decodeCursorFile(truncated, image, error));
    auto paletted = cursorBytes(32, 4, 2);
    paletted[22 + 14] = 8;
    EXPECT_FALSE(decodeCursorFile(paletted, image, error));
    auto huge = cursorBytes(32, 4, 2);
    huge[22 + 4] = 0;
    huge[22 + 5] = 0x10; // 4096 wide
    EXPECT_FALSE(decodeCursorFile(huge, image, error));
    auto outside = cursorBytes(32, 4, 2);
    outside[6 + 12] = 0xFF;
    outside[6 + 13] = 0xFF;
    EXPECT_FALSE(decodeCursorFile(outside, image, error));
    EXPECT_FALSE(decodeCursorFile({0, 0, 1, 0}, image, error));
}

} // namespace
} // namespace window_shell
