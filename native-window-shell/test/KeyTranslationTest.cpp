// The application's key codes and the X key mapping, and the hit test of the custom frame.

#include "native-window-shell/KeyTranslation.h"
#include "native-window-shell/WindowFrame.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace window_shell {
namespace {

TEST(KeyTranslation, KeyCodesOfRangesAndSingleKeys) {
    const struct {
        int virtualKey;
        int keyCode;
    } cases[] = {{'A', 1}, {'Z', 26}, {'0', 27}, {'9', 36}, {0x60, 81}, {0x69, 90}, {0x70, 131}, {0x87, 154},
                 {0x08, 108}, {0x0D, 105}, {0xA1, 97}, {0xA5, 101}, {0x1B, 111}, {0x2E, 109}, {0xBB, 47},
                 {0xBD, 49}, {0xFB, 171}, {0x07, 0}, {0x88, 0}, {0xBA, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.keyCode, keyCodeForVirtualKey(c.virtualKey)) << std::hex << c.virtualKey;
}

TEST(KeyTranslation, PhysicalKeysFollowTheUnitedStatesLayout) {
    // On a German layout the key at Y's place types Z: its virtual key is 'Z', its physical key 'Y' (code 25).
    EXPECT_EQ('Y', usVirtualKeyForKeycode(29));
    EXPECT_EQ(25, keyCodeForVirtualKey(usVirtualKeyForKeycode(29)));
    EXPECT_EQ('Z', virtualKeyForKeysym(XK_z));
    EXPECT_EQ(0xA5, usVirtualKeyForKeycode(108));
    EXPECT_EQ(0, usVirtualKeyForKeycode(255));
}

TEST(KeyTranslation, CharactersAndDeadKeys) {
    EXPECT_EQ(U'a', characterForKeysym(XK_a));
    EXPECT_EQ(0xE9u, characterForKeysym(XK_eacute));
    EXPECT_EQ(0x20ACu, characterForKeysym(XK_EuroSign));
    EXPECT_EQ(0x0Du, characterForKeysym(XK_Return));
    EXPECT_EQ(0u, characterForKeysym(XK_F1));
    EXPECT_TRUE(isDeadKeysym(XK_dead_acute));
    EXPECT_FALSE(isDeadKeysym(XK_a));
    EXPECT_EQ('A', mappedCharacterForVirtualKey('A'));
    EXPECT_EQ(';', mappedCharacterForVirtualKey(0xBA));
    EXPECT_EQ(0, mappedCharacterForVirtualKey(0x70));
}

TEST(KeyTranslation, ButtonBits) {
    EXPECT_EQ(kLeftButton, modifierForButton(1));
    EXPECT_EQ(kExtraButton2, modifierForButton(5));
    EXPECT_EQ(0, modifierForButton(0));
    EXPECT_EQ(0, modifierForButton(6));
}

HitTestInput window(int x, int y) {
    HitTestInput in;
    in.width = 400;
    in.height = 300;
    in.x = x;
    in.y = y;
    return in;
}

TEST(WindowFrame, FreshWindowHasNoResizeBorders) {
    EXPECT_EQ(HitArea::Client, hitTest(window(0, 0)));
    EXPECT_EQ(HitArea::Client, hitTest(window(399, 150)));
}

TEST(WindowFrame, FixedWidthLeavesOnlyVerticalBorders) {
    HitTestInput in = window(0, 150);
    in.hints = {true, 800, 600, 800, 1200};
    EXPECT_EQ(HitArea::Client, hitTest(in));
    in.x = 399;
    EXPECT_EQ(HitArea::Client, hitTest(in));
    in.x = 200;
    in.y = 0;
    EXPECT_EQ(HitArea::Top, hitTest(in));
    in.y = 299;
    EXPECT_EQ(HitArea::Bottom, hitTest(in));
    in.x = 0;
    EXPECT_EQ(HitArea::Bottom, hitTest(in)) << "a corner of a fixed width is only vertical";
    EXPECT_TRUE(in.hints.refusesMaximise());
}

TEST(WindowFrame, BordersCornersAndCaptions) {
    HitTestInput in = window(3, 3);
    in.hints = {true, 100, 100, 1000, 1000};
    std::vector<CaptionArea> areas;
    addOrRemoveCaptionArea(areas, false, 1, 50, 0, 100, 30);
    in.captionAreas = &areas;
    EXPECT_EQ(HitArea::TopLeft, hitTest(in));
    in.x = 396;
    in.y = 296;
    EXPECT_EQ(HitArea::BottomRight, hitTest(in));
    in.x = 60;
    in.y = 10;
    EXPECT_EQ(HitArea::Caption, hitTest(in));
    in.y = 3;
    EXPECT_EQ(HitArea::Top, hitTest(in)) << "borders win over caption areas";
    in.state = kMaximised;
    EXPECT_EQ(HitArea::Caption, hitTest(in));
    in.state = kFullScreen;
    EXPECT_EQ(HitArea::Client, hitTest(in));
    EXPECT_FALSE(in.hints.refusesMaximise());
}

TEST(WindowFrame, BorderWidthFollowsDpi) {
    EXPECT_EQ(7, resizeBorderWidth(96));
    EXPECT_EQ(10, resizeBorderWidth(144));
    HitTestInput in = window(9, 150);
    in.hints = {true, 100, 100, 1000, 1000};
    in.dpi = 144;
    EXPECT_EQ(HitArea::Left, hitTest(in));
    in.dpi = 96;
    EXPECT_EQ(HitArea::Client, hitTest(in));
}

TEST(WindowFrame, CaptionAreasAreReplacedAndRemovedById) {
    std::vector<CaptionArea> areas;
    addOrRemoveCaptionArea(areas, false, 1, 0, 0, 10, 10);
    addOrRemoveCaptionArea(areas, false, 2, 20, 0, 10, 10);
    addOrRemoveCaptionArea(areas, false, 1, 5, 5, 10, 10);
    ASSERT_EQ(2u, areas.size());
    EXPECT_EQ(15, areas[0].right);
    addOrRemoveCaptionArea(areas, true, 1, 0, 0, 0, 0);
    addOrRemoveCaptionArea(areas, true, 7, 0, 0, 0, 0);
    ASSERT_EQ(1u, areas.size());
    EXPECT_EQ(2, areas[0].id);
}

} // namespace
} // namespace window_shell
