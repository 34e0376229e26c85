/*
 * Keeps one list of kernel names and expands it into a struct of function pointers, so that both
 * instruction sets can be called through the same type. AudiobufferKernelBodies.h expands the same
 * list again, inside each set's namespace, to fill that set's kKernels with the addresses of its
 * own functions. A new kernel needs a public declaration, an entry in the list and a body in
 * AudiobufferKernelBodies.h. Each kernel source must include this header before defining its
 * table: a namespace-scope const is internal to its source file by default, and the extern
 * declarations here are what make the two tables visible to other files.
 */
#pragma once

// The kernels of AudiobufferOperations that exist once per instruction set, and the table that holds one set.
//
// The two sets (AudiobufferKernelsSse2.cpp, AudiobufferKernelsAvx2.cpp) compile the same bodies
// (AudiobufferKernelBodies.h) on their own vector width; the public functions call through the table chosen at
// run time. Each entry has the type of the public function of its name.

#include "engine/core/target/dsppp/AudiobufferOperations.h"

// Every dispatched kernel, by name: X(name).
#define ENGINE_AUDIOBUFFER_KERNELS(X)                                                                                  \
    X(addBuffers)                                                                                                      \
    X(maxBuffers)                                                                                                      \
    X(multiplyAddBuffers)                                                                                              \
    X(scaleAddBuffers)                                                                                                 \
    X(addBuffersDoubled)                                                                                               \
    X(multiplyBuffersMixed)                                                                                            \
    X(select)                                                                                                          \
    X(compare)                                                                                                         \
    X(addMono)                                                                                                         \
    X(addStereo)                                                                                                       \
    X(addStereoMono)                                                                                                   \
    X(subtractMono)                                                                                                    \
    X(subtractStereo)                                                                                                  \
    X(subtractStereoMono)                                                                                              \
    X(multiplyBuffers)                                                                                                 \
    X(multiplyStereo)                                                                                                  \
    X(minMono)                                                                                                         \
    X(minStereo)                                                                                                       \
    X(minStereoMono)                                                                                                   \
    X(maxMono)                                                                                                         \
    X(maxStereo)                                                                                                       \
    X(maxStereoMono)                                                                                                   \
    X(addInPlace)                                                                                                      \
    X(multiplyInPlace)                                                                                                 \
    X(minInPlace)                                                                                                      \
    X(multiplyAddInPlace)                                                                                              \
    X(multiplyAdd)                                                                                                     \
    X(crossfadeInPlace)                                                                                                \
    X(multiplyAddStereoMono)                                                                                           \
    X(multiplyAddMono)                                                                                                 \
    X(multiplyAddEightMono)                                                                                            \
    X(addScalar)                                                                                                       \
    X(subtractScalar)                                                                                                  \
    X(subtractFromScalar)                                                                                              \
    X(multiplyScalar)                                                                                                  \
    X(multiplyEightMono)                                                                                               \
    X(clampToTenth)                                                                                                    \
    X(semitonesToLogRatio)                                                                                             \
    X(reciprocal)                                                                                                      \
    X(pow)                                                                                                             \
    X(copy)                                                                                                            \
    X(andScalarBits)                                                                                                   \
    X(addScalarInPlace)                                                                                                \
    X(multiplyScalarInPlace)                                                                                           \
    X(minScalarInPlace)                                                                                                \
    X(maxScalarInPlace)                                                                                                \
    X(clampInPlace)                                                                                                    \
    X(scaleOffsetInPlace)                                                                                              \
    X(oneMinusInPlace)                                                                                                 \
    X(reciprocalInPlace)                                                                                               \
    X(rsqrtInPlace)                                                                                                    \
    X(powInPlace)

namespace engine::AudiobufferOperations {

/// One instruction set's kernels. pow and powInPlace entries handle the supported exponents only; the public
/// functions report the others.
struct KernelTable {
// Turns a name into a pointer member of the same name: X(addMono) becomes a field addMono whose
// type is taken from the public addMono, without calling it. The qualified name makes the lookup
// find the public function and not the member being declared. Because the type is deduced from a
// bare name, each public function in the list must have exactly one overload. Where noexcept is
// part of the function type, as from C++17, a kernel that lacks it cannot fill an entry whose
// public function has it, so pow and powInPlace, whose bodies are not noexcept, need public
// declarations without it.
#define ENGINE_KERNEL_ENTRY(name) decltype(&AudiobufferOperations::name) name;
    // The fields come out in list order, addBuffers first and powInPlace last, and each kKernels
    // is initialised by position from the same list, so entry n of the struct always receives
    // kernel n. Reordering the list moves both sides together. A field added by hand would break
    // this: minScalarInPlace and maxScalarInPlace both take a buffer, a float and a frame count,
    // so a shift by one place there would still compile and call the wrong kernel. The initialiser
    // writes plain &name, which finds the set's own function first; if a body were left out, it
    // would find the public function of the same type instead.
    ENGINE_AUDIOBUFFER_KERNELS(ENGINE_KERNEL_ENTRY)
#undef ENGINE_KERNEL_ENTRY
};

namespace sse2 {
/// The SSE2 set: 4 floats per step, any x86-64 processor.
extern const KernelTable kKernels;
} // namespace sse2

namespace avx2 {
/// The AVX2 set: 8 floats per step; only for processors with AVX2 and operating-system AVX support.
extern const KernelTable kKernels;
} // namespace avx2

} // namespace engine::AudiobufferOperations
