// The DPI hook: the trap and the thread contexts at each level, scale answers with and without the platform
// layer, and the six exports under their C++ names in the built library.

#include "dpi-hook/DpiAwareness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <dlfcn.h>

namespace dpihook {
namespace {

// Counts resolver calls. It has to be a global because Resolver is a plain function pointer, which
// cannot carry a capture; the tests that check it zero it first.
int gResolutions = 0;

// 144 over 96 gives a scale of 1.5, so odd coordinates land on a half and exercise the rounding.
Platform hiDpi() {
    ++gResolutions;
    return Platform{true, 144};
}

Platform none() {
    ++gResolutions;
    return Platform{};
}

// A fresh thread has no context record yet, so this shows what the trap hands out. The join orders
// the write to `context` before it is read.
int contextOfNewThread(DpiAwareness& awareness) {
    int context = 0;
    std::thread([&] { context = awareness.threadContext(); }).join();
    return context;
}

TEST(DpiAwarenessTest, ArmingMakesTheCallerAndLaterThreadsAwareUntilDisarmed) {
    DpiAwareness awareness(&hiDpi);
    gResolutions = 0;
    EXPECT_TRUE(awareness.supportsDpiAware());
    // The body runs on its own thread because the context record belongs to a thread, not to the
    // DpiAwareness object; set on the test runner's thread, it would still be there for later
    // tests.
    std::thread([&] {
        EXPECT_EQ(awareness.threadContext(), kUnaware);
        awareness.setThreadToDpiAwareAndInstallCreateThreadTrap();
        EXPECT_TRUE(awareness.isArmed());
        EXPECT_EQ(awareness.threadContext(), kPerMonitorAwareV2);
        // This thread never calls the arming function, so it can only get its context from the
        // armed trap.
        EXPECT_EQ(contextOfNewThread(awareness), kPerMonitorAwareV2);
        awareness.setThreadToDpiUnawareAndUninstallCreateThreadTrap();
        EXPECT_FALSE(awareness.isArmed());
        EXPECT_EQ(awareness.threadContext(), kUnaware);
        EXPECT_EQ(contextOfNewThread(awareness), kUnaware);
    }).join();
    EXPECT_EQ(gResolutions, 1); // resolved once
}

TEST(DpiAwarenessTest, WithoutThePlatformLayerNothingIsArmedAndAnswersAreTheDefaults) {
    DpiAwareness awareness(&none);
    gResolutions = 0;
    EXPECT_FALSE(awareness.supportsDpiAware());
    std::thread([&] {
        awareness.setThreadToDpiAwareAndInstallCreateThreadTrap();
        EXPECT_FALSE(awareness.isArmed());
        EXPECT_EQ(awareness.threadContext(), kUnaware);
        awareness.setThreadToDpiUnawareAndUninstallCreateThreadTrap();
    }).join();
    // Any nonzero id does here: 7 is not a real window, and the resolver never looks at it.
    EXPECT_EQ(awareness.getDPIForWindow(7), 96);
    int x = 10, y = 20;
    EXPECT_FALSE(awareness.logicalToPhysical(7, x, y));
    EXPECT_FALSE(awareness.physicalToLogical(7, x, y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(gResolutions, 1); // a failed resolution is not tried again
}

TEST(DpiAwarenessTest, PointsScaleByTheDisplaysDpi) {
    DpiAwareness awareness(&hiDpi);
    gResolutions = 0;
    // The first export called resolves the layer, whichever it is.
    int x = 10, y = -21;
    EXPECT_TRUE(awareness.logicalToPhysical(7, x, y));
    EXPECT_EQ(gResolutions, 1);
    EXPECT_EQ(x, 15);
    // -21 × 1.5 is -31.5 and is expected as -32, so truncating toward zero would fail. On the way
    // back -32 / 1.5 is about -21.33, which gives -21 again.
    EXPECT_EQ(y, -32);
    EXPECT_TRUE(awareness.physicalToLogical(7, x, y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, -21);
    EXPECT_EQ(awareness.getDPIForWindow(7), 144);
    // No window, or a result beyond int: unchanged and false.
    EXPECT_FALSE(awareness.logicalToPhysical(0, x, y));
    x = 2000000000;
    // 2000000000 × 1.5 is 3000000000, above the int maximum of 2147483647. One coordinate that
    // does not fit fails the whole call, even though y would fit.
    EXPECT_FALSE(awareness.logicalToPhysical(7, x, y));
    EXPECT_EQ(x, 2000000000);
}

TEST(DpiHookLibraryTest, TheSixExportsCarryTheirCppNames) {
    // RTLD_NOW binds every function at load, so an unresolved symbol fails here with a message and
    // not at a first call.
    void* library = ::dlopen(DPI_HOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // The mangled names include the parameter types, so changing a signature breaks this lookup
    // just as renaming the function does.
    for (const char* name : {"_Z16supportsDpiAwarev", "_Z45setThreadToDpiAwareAndInstallCreateThreadTrapv",
                             "_Z49setThreadToDpiUnawareAndUninstallCreateThreadTrapv",
                             "_Z15getDPIForWindowP6HWND__", "_Z17logicalToPhysicalP6HWND__RiS1_",
                             "_Z17physicalToLogicalP6HWND__RiS1_"}) {
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    }
    // Only the six: the layer behind them stays hidden.
    EXPECT_EQ(::dlsym(library, "_ZN7dpihook10resolveX11Ev"), nullptr);
    using GetDpi = int (*)(void*);
    auto getDpi = reinterpret_cast<GetDpi>(::dlsym(library, "_Z15getDPIForWindowP6HWND__"));
    ASSERT_NE(getDpi, nullptr);
    // This goes through the library's real resolver, so the answer depends on the machine: 96
    // without a display, otherwise its own setting. Hence a range is checked, not a value.
    const int dpi = getDpi(nullptr);
    EXPECT_GE(dpi, 24);
    EXPECT_LE(dpi, 1200);
}

#ifdef DPI_HOOK_32_LIBRARY
TEST(DpiHookLibraryTest, The32BitBuildIsAnI386LibraryWithTheSameExports) {
    // The file is read as bytes because a 64-bit process cannot load a 32-bit library with dlopen.
    std::ifstream file(DPI_HOOK_32_LIBRARY, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Stops the test before the fixed offsets below, up to byte 18, could index past the end of a
    // short or missing file.
    ASSERT_GT(bytes.size(), 20u);
    // The literal is split because E is a hex digit and would otherwise be taken into the \x7f
    // escape.
    EXPECT_EQ(bytes.substr(0, 4), "\x7f" "ELF");
    EXPECT_EQ(bytes[4], 1); // 32-bit class
    EXPECT_EQ(static_cast<unsigned char>(bytes[18]), 3); // EM_386
    // The i386 decoration of these signatures is the same Itanium mangling.
    for (const char* name : {"_Z16supportsDpiAwarev", "_Z45setThreadToDpiAwareAndInstallCreateThreadTrapv",
                             "_Z49setThreadToDpiUnawareAndUninstallCreateThreadTrapv",
                             "_Z15getDPIForWindowP6HWND__", "_Z17logicalToPhysicalP6HWND__RiS1_",
                             "_Z17physicalToLogicalP6HWND__RiS1_"}) {
        // Including the terminating zero byte keeps a longer symbol that merely begins with this
        // name from matching.
        EXPECT_NE(bytes.find(std::string(name) + '\0'), std::string::npos) << name;
    }
}
#endif

} // namespace
} // namespace dpihook
