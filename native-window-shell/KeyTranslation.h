#pragma once

// Keyboard and pointer vocabulary shared with the Java application: the modifier bit set, Windows virtual-key codes
// (the application still thinks in them) and the application's key codes. X11 key symbols and evdev key codes are
// mapped onto virtual keys here, so the window code never sees a keysym table.

#include <cstdint>

namespace window_shell {

/// Modifier bits sent with every input event.
enum ModifierFlag : int {
    kShift = 0x1,
    kControl = 0x2,
    kLeftAlt = 0x8,
    kRightAlt = 0x10,
    kLeftButton = 0x400,
    kMiddleButton = 0x800,
    kRightButton = 0x1000,
    kExtraButton1 = 0x2000,
    kExtraButton2 = 0x4000,
};

/// The modifier bit of mouse button 1 (left) to 5 (second extra); 0 for any other number.
int modifierForButton(int button);

/// The application's key code for a virtual-key code; 0 for codes it has none for.
int keyCodeForVirtualKey(int virtualKey);

/// The virtual key of an X key symbol (the unshifted symbol of the pressed key); 0 when there is none.
int virtualKeyForKeysym(std::uint32_t keysym);

/// The virtual key that the key at this X key code (evdev numbering: scan code + 8) has on the United States
/// layout, whatever layout is active; 0 for unknown keys.
int usVirtualKeyForKeycode(unsigned keycode);

/// The unshifted character of a virtual key as the system maps it (capital letters, digits, punctuation of the
/// United States layout, control characters of Return, Tab, Backspace and Escape); 0 for keys without one.
int mappedCharacterForVirtualKey(int virtualKey);

/// The character (a Unicode code point) an X key symbol types; 0 for keys that type none.
std::uint32_t characterForKeysym(std::uint32_t keysym);

/// True for X's dead-key symbols, which produce no key event of their own.
bool isDeadKeysym(std::uint32_t keysym);

} // namespace window_shell
