#pragma once

// The JNI entry names of the window-shell classes.

#define SHELL_NATIVE(result, type, name)                                                                            \
    extern "C" JNIEXPORT result JNICALL Java_com_ostrel_native_1window_1shell_##type##_##name
