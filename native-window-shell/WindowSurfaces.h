#pragma once

// Drawing for the window shell: 32-bit bitmaps the application renders into and copies to windows (plain, or
// with per-pixel alpha for popups), and the mouse cursors.
//
// Notes: a bitmap is top-down BGRA in memory (0xAARRGGBB words), which is the pixel layout of X's 24- and 32-bit
// TrueColor visuals, so a copy to a window is an XPutImage of the bitmap's memory. Every rectangle from Java is
// clipped to the bitmap before it is read.

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace window_shell {

class ShellDisplay;

/// A bitmap owned by the library; its handle is this record's address.
struct BitmapBlock {
    int width = 0;
    int height = 0;
    std::uint32_t* pixels = nullptr;
};

/// A zero-filled bitmap, or null for sizes outside 1 to 16,384 or without memory.
BitmapBlock* createBitmapBlock(int width, int height);
void releaseBitmapBlock(BitmapBlock* block);

/// Copies groups of four ints (x, y, width, height) from the bitmap to the same place in the window; a trailing
/// incomplete group is ignored.
void blitBitmap(ShellDisplay& display, const BitmapBlock& block, Window window, const int* rectangles, int count);

/// Makes the popup `window` show the bitmap's area at (x, y) of size (width, height), resizing the window to it.
void blitBitmapWithAlpha(ShellDisplay& display, const BitmapBlock& block, Window window, int x, int y, int width,
                         int height);

/// Cursors: the system's cross (1) and arrow (other indices below 3), files registered in call order from 3 on.
class CursorSet {
public:
    explicit CursorSet(ShellDisplay& display);
    ~CursorSet();

    /// Loads a .cur file; a file that fails occupies its index with no cursor (a line on standard error).
    void registerFile(const std::string& path);
    /// Chooses the cursor for every window of ours; an index beyond the list hides the pointer.
    void select(int index);
    /// The display counter of ShowCursor: below 0 hides the pointer.
    void show(bool show);
    /// Gives a new window the current cursor.
    void applyTo(Window window);

private:
    Cursor current() const;
    void applyToAll();

    ShellDisplay& mDisplay;
    std::vector<Cursor> mRegistered;
    Cursor mCross = 0;
    Cursor mArrow = 0;
    Cursor mBlank = 0;
    int mIndex = 0;
    int mShowCount = 0;
};

} // namespace window_shell
