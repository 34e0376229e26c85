// JNI entry points of com.ostrel.graphics.Bitmap. Buffers and sizes come from Java: a call whose geometry does not
// fit its buffers raises IllegalArgumentException before any memory is touched.

#include "bitmap-kernels/BitmapKernels.h"

#include <jni.h>

namespace {

/// The direct buffer's memory and size in bytes; null for a null or non-direct buffer.
struct DirectBuffer {
    void* address = nullptr;
    std::size_t bytes = 0;

    // Leaves address null and bytes 0 for a null buffer, so callers need only test address.
    DirectBuffer(JNIEnv* env, jobject buffer) {
        if (buffer == nullptr)
            return;
        address = env->GetDirectBufferAddress(buffer);
        const jlong capacity = env->GetDirectBufferCapacity(buffer);
        // JNI reports a capacity of -1 when it has none to give; cast straight to size_t, that
        // would become a huge size and pass every fit check.
        bytes = address != nullptr && capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    }
};

// ThrowNew only marks the exception as pending and control comes back here, so callers must return
// straight after. If FindClass fails, its own exception is left pending instead.
void throwIllegalArgument(JNIEnv* env, const char* message) {
    jclass type = env->FindClass("java/lang/IllegalArgumentException");
    if (type != nullptr)
        env->ThrowNew(type, message);
}

} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_ostrel_graphics_Bitmap_convolute(JNIEnv* env, jclass, jobject target, jobject source,
                                                                 jint width, jint height, jint stride,
                                                                 jint kernelWidth, jint kernelHeight, jint shift,
                                                                 jshortArray kernel, jint mode, jint anchorX,
                                                                 jint anchorY, jfloat gamma) {
    // Filled by position: the arguments must follow the field order of Convolution, and a swap
    // among the integers would still compile.
    const graphics::Convolution c{width, height, stride, kernelWidth, kernelHeight, shift, mode, anchorX, anchorY,
                                  gamma};
    const DirectBuffer to(env, target);
    const DirectBuffer from(env, source);
    // A null kernel counts as length 0. The fit check refuses that, since it needs at least one
    // weight, so GetShortArrayElements below never receives null.
    const jsize kernelLength = kernel != nullptr ? env->GetArrayLength(kernel) : 0;
    // The last row needs only its width: 100 x 50 pixels with stride 128 take 49 * 128 + 100 =
    // 6372 bytes in each buffer.
    if (to.address == nullptr || from.address == nullptr ||
        !graphics::fitsConvolution(c, to.bytes, from.bytes, static_cast<std::size_t>(kernelLength))) {
        throwIllegalArgument(env, "convolute: the geometry does not fit the buffers or the kernel");
        return;
    }
    jshort* weights = env->GetShortArrayElements(kernel, nullptr);
    if (weights == nullptr)
        return; // OutOfMemoryError is pending
    graphics::convolute(static_cast<graphics::uint8*>(to.address), static_cast<const graphics::uint8*>(from.address),
                        weights, c);
    // JNI_ABORT releases the elements without copying them back, which is enough because the
    // weights are only read.
    env->ReleaseShortArrayElements(kernel, weights, JNI_ABORT);
}

JNIEXPORT void JNICALL Java_com_ostrel_graphics_Bitmap_shiftArea(JNIEnv* env, jclass, jobject pixels, jint dx,
                                                                 jint dy, jint width, jint height, jint stride,
                                                                 jint rows) {
    const graphics::AreaShift s{dx, dy, width, height, stride, rows};
    const DirectBuffer buffer(env, pixels);
    // Checks the whole buffer, not the shift: 50 rows of stride 100 need 20000 bytes. shiftArea
    // itself trims dx and dy, so with stride 100 a dx of 120 gives a negative segment and moves
    // nothing.
    if (buffer.address == nullptr || !graphics::fitsAreaShift(s, buffer.bytes)) {
        throwIllegalArgument(env, "shiftArea: the area does not fit the buffer");
        return;
    }
    graphics::shiftArea(static_cast<graphics::uint32*>(buffer.address), s);
}

} // extern "C"
