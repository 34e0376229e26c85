/*
 * Translates between X key symbols, X key codes, Windows virtual-key codes and the application's
 * key codes, using arithmetic for contiguous ranges and linear searches of constant tables for the
 * rest. The virtual key is the meeting point: one pair of functions produces it from a symbol or a
 * key position, another turns it into an application key code or a character. Typed characters
 * skip that step and come straight from the key symbol. Results depend on the arguments alone, and
 * 0 stands for no mapping, so callers must treat it as a missing value.
 */
#include "native-window-shell/KeyTranslation.h"

#include <X11/keysym.h>
#include <X11/XF86keysym.h>

#include <array>
#include <utility>

namespace window_shell {
namespace {

// Several virtual keys may share a key code, as the generic Shift 0x10 and the left Shift 0xA0
// both give 96, so the table cannot be searched backwards for a unique key.
struct VirtualKeyCode {
    int virtualKey;
    int keyCode;
};

// Ranges (letters, digits, numeric pad, function keys) are computed; these are the single keys.
constexpr VirtualKeyCode kKeyCodes[] = {
    {0x08, 108}, {0x09, 107}, {0x0D, 105}, {0x10, 96},  {0xA0, 96},  {0xA1, 97},  {0x11, 98},  {0xA2, 98},
    {0xA3, 99},  {0x12, 100}, {0xA4, 100}, {0xA5, 101}, {0x13, 163}, {0x14, 103}, {0x1B, 111}, {0x20, 106},
    {0x21, 127}, {0x22, 128}, {0x23, 130}, {0x24, 129}, {0x25, 125}, {0x26, 123}, {0x27, 126}, {0x28, 124},
    {0x2D, 110}, {0x2E, 109}, {0x5D, 118}, {0x6A, 46},  {0x6B, 47},  {0xBB, 47},  {0x6D, 49},  {0xBD, 49},
    {0x6F, 51},  {0xBC, 48},  {0xBE, 50},  {0xAD, 168}, {0xAE, 167}, {0xAF, 166}, {0xB0, 164}, {0xB1, 165},
    {0xB2, 162}, {0xB3, 172}, {0xFA, 161}, {0xFB, 171},
};

// Many symbols may lead to one virtual key: XK_Return and XK_KP_Enter both give 0x0D, and the
// keypad's XK_KP_Home gives the same 0x24 as XK_Home.
struct KeysymKey {
    std::uint32_t keysym;
    int virtualKey;
};

// Letters, digits, keypad digits and function keys are absent because virtualKeyForKeysym computes
// them before it searches here.
constexpr KeysymKey kKeysymKeys[] = {
    {XK_BackSpace, 0x08}, {XK_Tab, 0x09}, {XK_ISO_Left_Tab, 0x09}, {XK_Return, 0x0D}, {XK_KP_Enter, 0x0D},
    {XK_Shift_L, 0xA0}, {XK_Shift_R, 0xA1}, {XK_Control_L, 0xA2}, {XK_Control_R, 0xA3}, {XK_Alt_L, 0xA4},
    {XK_Meta_L, 0xA4}, {XK_Alt_R, 0xA5}, {XK_ISO_Level3_Shift, 0xA5}, {XK_Pause, 0x13}, {XK_Caps_Lock, 0x14},
    {XK_Escape, 0x1B}, {XK_space, 0x20}, {XK_Prior, 0x21}, {XK_Next, 0x22}, {XK_End, 0x23}, {XK_Home, 0x24},
    {XK_Left, 0x25}, {XK_Up, 0x26}, {XK_Right, 0x27}, {XK_Down, 0x28}, {XK_Insert, 0x2D}, {XK_Delete, 0x2E},
    {XK_Menu, 0x5D}, {XK_KP_Multiply, 0x6A}, {XK_KP_Add, 0x6B}, {XK_KP_Subtract, 0x6D}, {XK_KP_Decimal, 0x6E},
    {XK_KP_Divide, 0x6F}, {XK_Num_Lock, 0x90}, {XK_Scroll_Lock, 0x91}, {XK_semicolon, 0xBA}, {XK_equal, 0xBB},
    {XK_plus, 0xBB}, {XK_comma, 0xBC}, {XK_minus, 0xBD}, {XK_period, 0xBE}, {XK_slash, 0xBF}, {XK_grave, 0xC0},
    {XK_bracketleft, 0xDB}, {XK_backslash, 0xDC}, {XK_bracketright, 0xDD}, {XK_apostrophe, 0xDE},
    {XK_less, 0xE2}, {XF86XK_AudioMute, 0xAD}, {XF86XK_AudioLowerVolume, 0xAE},
    {XF86XK_AudioRaiseVolume, 0xAF}, {XF86XK_AudioNext, 0xB0}, {XF86XK_AudioPrev, 0xB1}, {XF86XK_AudioStop, 0xB2},
    {XF86XK_AudioPlay, 0xB3}, {XF86XK_AudioPause, 0xB3}, {XK_KP_Home, 0x24}, {XK_KP_End, 0x23},
    {XK_KP_Prior, 0x21}, {XK_KP_Next, 0x22}, {XK_KP_Left, 0x25}, {XK_KP_Up, 0x26}, {XK_KP_Right, 0x27},
    {XK_KP_Down, 0x28}, {XK_KP_Insert, 0x2D}, {XK_KP_Delete, 0x2E},
};

// evdev key code (scan code + 8) to the virtual key of that position on the United States PC layout.
constexpr std::pair<unsigned, int> kUsKeys[] = {
    {9, 0x1B},   {10, '1'},   {11, '2'},   {12, '3'},   {13, '4'},   {14, '5'},   {15, '6'},   {16, '7'},
    {17, '8'},   {18, '9'},   {19, '0'},   {20, 0xBD},  {21, 0xBB},  {22, 0x08},  {23, 0x09},  {24, 'Q'},
    {25, 'W'},   {26, 'E'},   {27, 'R'},   {28, 'T'},   {29, 'Y'},   {30, 'U'},   {31, 'I'},   {32, 'O'},
    {33, 'P'},   {34, 0xDB},  {35, 0xDD},  {36, 0x0D},  {37, 0xA2},  {38, 'A'},   {39, 'S'},   {40, 'D'},
    {41, 'F'},   {42, 'G'},   {43, 'H'},   {44, 'J'},   {45, 'K'},   {46, 'L'},   {47, 0xBA},  {48, 0xDE},
    {49, 0xC0},  {50, 0xA0},  {51, 0xDC},  {52, 'Z'},   {53, 'X'},   {54, 'C'},   {55, 'V'},   {56, 'B'},
    {57, 'N'},   {58, 'M'},   {59, 0xBC},  {60, 0xBE},  {61, 0xBF},  {62, 0xA1},  {63, 0x6A},  {64, 0xA4},
    {65, 0x20},  {66, 0x14},  {67, 0x70},  {68, 0x71},  {69, 0x72},  {70, 0x73},  {71, 0x74},  {72, 0x75},
    {73, 0x76},  {74, 0x77},  {75, 0x78},  {76, 0x79},  {77, 0x90},  {78, 0x91},  {79, 0x24},  {80, 0x26},
    {81, 0x21},  {82, 0x6D},  {83, 0x25},  {84, 0x0C},  {85, 0x27},  {86, 0x6B},  {87, 0x23},  {88, 0x28},
    {89, 0x22},  {90, 0x2D},  {91, 0x2E},  {94, 0xE2},  {95, 0x7A},  {96, 0x7B},  {104, 0x0D}, {105, 0xA3},
    {106, 0x6F}, {108, 0xA5}, {110, 0x24}, {111, 0x26}, {112, 0x21}, {113, 0x25}, {114, 0x27}, {115, 0x23},
    {116, 0x28}, {117, 0x22}, {118, 0x2D}, {119, 0x2E}, {121, 0xAD}, {122, 0xAE}, {123, 0xAF}, {127, 0x13},
    {135, 0x5D},
};

// Unshifted characters of the United States punctuation keys.
constexpr std::pair<int, int> kOemCharacters[] = {
    {0xBA, ';'}, {0xBB, '='}, {0xBC, ','}, {0xBD, '-'}, {0xBE, '.'}, {0xBF, '/'}, {0xC0, '`'},
    {0xDB, '['}, {0xDC, '\\'}, {0xDD, ']'}, {0xDE, '\''}, {0xE2, '\\'}, {0x6A, '*'}, {0x6B, '+'},
    {0x6D, '-'}, {0x6E, '.'}, {0x6F, '/'}, {0x08, 0x08}, {0x09, 0x09}, {0x0D, 0x0D}, {0x1B, 0x1B},
    {0x20, ' '},
};

} // namespace

// The array follows X's button order, in which 2 is the middle button and 3 the right one: button
// 3 reads index 2 and gives 0x1000. The range test must come before the subtraction is used as an
// index.
int modifierForButton(int button) {
    constexpr std::array<int, 5> bits{kLeftButton, kMiddleButton, kRightButton, kExtraButton1, kExtraButton2};
    return button >= 1 && button <= 5 ? bits[static_cast<std::size_t>(button - 1)] : 0;
}

// Computed ranges come first and the table serves the remaining keys. Letters map to 1 to 26 and
// digits to 27 to 36, so 'C' gives 3 and '0' gives 27.
int keyCodeForVirtualKey(int virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return virtualKey - 'A' + 1;
    if (virtualKey >= '0' && virtualKey <= '9')
        return virtualKey - '0' + 27;
    // Keypad digits take 81 to 90: 0x65, keypad 5, gives 86.
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        return virtualKey - 0x60 + 81;
    // F1 to F24 take 131 to 154: 0x7B, F12, gives 142.
    if (virtualKey >= 0x70 && virtualKey <= 0x87)
        return virtualKey - 0x70 + 131;
    for (const VirtualKeyCode& entry : kKeyCodes) {
        if (entry.virtualKey == virtualKey)
            return entry.keyCode;
    }
    return 0;
}

// Both cases of a letter give the capital, because a virtual key names the key and not the
// character: XK_a and XK_A both yield 'A'.
int virtualKeyForKeysym(std::uint32_t keysym) {
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<int>(keysym - XK_a) + 'A';
    if (keysym >= XK_A && keysym <= XK_Z)
        return static_cast<int>(keysym - XK_A) + 'A';
    if (keysym >= XK_0 && keysym <= XK_9)
        return static_cast<int>(keysym - XK_0) + '0';
    // Keypad digits stay distinct from the top row: XK_KP_5 gives 0x65, XK_5 gives '5' (0x35).
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<int>(keysym - XK_KP_0) + 0x60;
    // The symbols XK_F1 to XK_F24 are consecutive, so XK_F12 gives 0x70 + 11 = 0x7B.
    if (keysym >= XK_F1 && keysym <= XK_F24)
        return static_cast<int>(keysym - XK_F1) + 0x70;
    for (const KeysymKey& entry : kKeysymKeys) {
        if (entry.keysym == keysym)
            return entry.virtualKey;
    }
    return 0;
}

// Goes by the key's position, not its symbol: key code 24 gives 'Q' even on a French layout, where
// that key types an a.
int usVirtualKeyForKeycode(unsigned keycode) {
    for (const auto& [code, virtualKey] : kUsKeys) {
        if (code == keycode)
            return virtualKey;
    }
    return 0;
}

// Letter and digit virtual keys equal their ASCII codes, so they are returned unchanged.
int mappedCharacterForVirtualKey(int virtualKey) {
    if ((virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9'))
        return virtualKey;
    // Keypad digits become plain digits: 0x65 gives '5'.
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        return virtualKey - 0x60 + '0';
    // Two keys may share a character, as 0xDC and 0xE2 both give a backslash, so the mapping
    // cannot be inverted.
    for (const auto& [key, character] : kOemCharacters) {
        if (key == virtualKey)
            return character;
    }
    return 0;
}

// Symbols for printable Latin-1 characters have the code point as their value; the gap from 0x7F
// to 0x9F leaves out control codes.
std::uint32_t characterForKeysym(std::uint32_t keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        return keysym;
    // X encodes other Unicode characters as 0x01000000 plus the code point: 0x010020AC gives
    // 0x20AC, the euro sign.
    if ((keysym & 0xFF000000u) == 0x01000000u)
        return keysym & 0x00FFFFFFu;
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return keysym - XK_KP_0 + '0';
    // These symbols have values that are not code points: XK_BackSpace is 0xFF08 but types 0x08.
    // Keys that type nothing, such as arrows and modifiers, reach the default.
    switch (keysym) {
    case XK_BackSpace: return 0x08;
    case XK_Tab: case XK_ISO_Left_Tab: return 0x09;
    case XK_Return: case XK_KP_Enter: return 0x0D;
    case XK_Escape: return 0x1B;
    case XK_Delete: return 0x7F;
    case XK_KP_Space: return ' ';
    case XK_KP_Multiply: return '*';
    case XK_KP_Add: return '+';
    case XK_KP_Subtract: return '-';
    case XK_KP_Decimal: return '.';
    case XK_KP_Divide: return '/';
    case XK_KP_Equal: return '=';
    case XK_EuroSign: return 0x20AC;
    default: return 0;
    }
}

// The range is inclusive at both ends, from XK_dead_grave (0xFE50) to 0xFE8F.
bool isDeadKeysym(std::uint32_t keysym) { return keysym >= XK_dead_grave && keysym <= 0xFE8F; }

} // namespace window_shell
