// JNI entry points of com.ostrel.host.services.NativeMath, NativeMemoryBlock, NativeUTF8String and
// NativeSearchTerm: sample conversion, waveform pairs, raw memory, and byte-level text comparison and search.
// Buffer sizes and array ranges come from Java: a call that does not fit them raises IllegalArgumentException
// before any memory is touched.

#include "host/services/SampleConversion.h"
#include "host/services/SearchTerm.h"
#include "host/services/Utf8Compare.h"
#include "host/services/jni/JniSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using host::services::DirectBuffer;
using host::services::fromHandle;
using host::services::SampleFormat;
using host::services::SearchTerm;
using host::services::toHandle;

namespace {

// Written with slashes, the form that FindClass takes in throwJava.
constexpr const char* kIllegalArgument = "java/lang/IllegalArgumentException";

/// Converts `count` samples of the direct buffer into the array from `offset`, in chunks of 1,024 samples.
void convert(JNIEnv* env, SampleFormat format, jobject source, jshortArray target, jint offset, jint count) {
    const DirectBuffer from(env, source);
    const jsize length = target != nullptr ? env->GetArrayLength(target) : 0;
    // A negative count is taken as 0 here, since the cast to size_t would turn it into a huge
    // number. The product is formed in size_t, so that large counts of wide samples do not
    // overflow an int.
    const std::size_t bytes = static_cast<std::size_t>(count < 0 ? 0 : count) * host::services::bytesPerSample(format);
    // The range test subtracts rather than adds, because offset + count could overflow. With a
    // length of 10 and a count of 4 the last accepted offset is 6. The sign of count is tested
    // first, which keeps length - count in range. A count of 0 passes even without a usable
    // source, but the target must still exist.
    if (count < 0 || offset < 0 || target == nullptr || offset > length - count ||
        (count > 0 && (from.address == nullptr || bytes > from.bytes))) {
        host::services::throwJava(env, kIllegalArgument, "sample conversion: count does not fit source or target");
        return;
    }
    // The samples go through a small stack array, so the Java array is never held or pinned during
    // the conversion, and the extra memory stays the same for any count.
    constexpr jint kChunk = 1024;
    jshort chunk[kChunk];
    const auto* bytesIn = static_cast<const std::uint8_t*>(from.address);
    for (jint done = 0; done < count; done += kChunk) {
        // The last chunk takes the rest: 2,500 samples go as 1,024, 1,024 and 452.
        const jint n = std::min(kChunk, count - done);
        // The source advances in bytes and the target in samples, so only the source position is
        // scaled by the sample size.
        host::services::convertToShort(format, bytesIn + done * host::services::bytesPerSample(format), chunk,
                                       static_cast<std::size_t>(n));
        env->SetShortArrayRegion(target, offset + done, n, chunk);
    }
}

/// One search of the record's term in a native string; a negative length counts as none.
template <typename Search>
jboolean search(jlong record, jlong text, jint length, Search search) {
    // The record must come from NativeSearchTerm_create and not be disposed yet, as it is
    // dereferenced without a test.
    const auto* term = fromHandle<SearchTerm>(record);
    // The member pointer picks the kind of search, so the three entry points share the handle and
    // length treatment. With a length of 0 the loops in SearchTerm do not run, and only an empty
    // term is found.
    return (term->*search)(fromHandle<const std::uint8_t>(text), length < 0 ? 0 : length);
}

} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_ostrel_host_services_NativeMath_convertF32LEToShort(JNIEnv* env, jclass,
                                                                                   jobject source,
                                                                                   jshortArray target, jint offset,
                                                                                   jint count) {
    convert(env, SampleFormat::Float32, source, target, offset, count);
}

// Only the upper half of each sample survives: 0x12345678 becomes 0x1234.
JNIEXPORT void JNICALL Java_com_ostrel_host_services_NativeMath_convertI32LEToShort(JNIEnv* env, jclass,
                                                                                   jobject source,
                                                                                   jshortArray target, jint offset,
                                                                                   jint count) {
    convert(env, SampleFormat::Int32, source, target, offset, count);
}

JNIEXPORT void JNICALL Java_com_ostrel_host_services_NativeMath_convertI24LEToShort(JNIEnv* env, jclass,
                                                                                   jobject source,
                                                                                   jshortArray target, jint offset,
                                                                                   jint count) {
    convert(env, SampleFormat::Int24, source, target, offset, count);
}

JNIEXPORT void JNICALL Java_com_ostrel_host_services_NativeMath_convertI16LEToShort(JNIEnv* env, jclass,
                                                                                   jobject source,
                                                                                   jshortArray target, jint offset,
                                                                                   jint count) {
    convert(env, SampleFormat::Int16, source, target, offset, count);
}

// The bytes are read as unsigned, whatever the name suggests: 0 becomes -32,768, 128 becomes 0 and
// 255 becomes 32,512.
JNIEXPORT void JNICALL Java_com_ostrel_host_services_NativeMath_convertI8ToShort(JNIEnv* env, jclass, jobject source,
                                                                                jshortArray target, jint offset,
                                                                                jint count) {
    convert(env, SampleFormat::UInt8, source, target, offset, count);
}

JNIEXPORT void JNICALL Java_com_ostrel_host_services_NativeMath_calculateWaveformMinMaxPairsMono(
    JNIEnv* env, jclass, jfloatArray samples, jint pairCount, jobject target, jdouble start, jdouble step) {
    const DirectBuffer to(env, target);
    // A pair is two floats of 4 bytes, so 100 pairs need 800 bytes in the target. The product is
    // taken in size_t because pairCount * 8 could pass the int range. No pairs at all are accepted
    // without a usable target.
    if (samples == nullptr || pairCount < 0 ||
        (pairCount > 0 && (to.address == nullptr || static_cast<std::size_t>(pairCount) * 8 > to.bytes))) {
        host::services::throwJava(env, kIllegalArgument, "waveform pairs: the target holds fewer pairs");
        return;
    }
    const jsize count = env->GetArrayLength(samples);
    // The elements may be a copy or the array's own memory, as the virtual machine decides. Either
    // way they have to be released below once the pairs are written.
    jfloat* values = env->GetFloatArrayElements(samples, nullptr);
    if (values == nullptr)
        return; // OutOfMemoryError is pending
    host::services::waveformMinMaxPairs(values, count, pairCount, static_cast<float*>(to.address), start, step);
    // JNI_ABORT frees a possible copy without writing it back, which is enough because the samples
    // are only read.
    env->ReleaseFloatArrayElements(samples, values, JNI_ABORT);
}

// The memory starts zero-filled. A size of 0 still gets one byte, so that a 0 answer stands for a
// negative size or a failed allocation and not for an empty block.
JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_NativeMemoryBlock_allocateMemory(JNIEnv*, jclass, jint size) {
    if (size < 0)
        return 0;
    return toHandle(std::calloc(size == 0 ? 1 : static_cast<std::size_t>(size), 1));
}

// The buffer is a view and does not own the memory: collecting it frees nothing, and it must not
// be used after the block is freed. The capacity is passed on as given, so it has to match the
// size the block was allocated with.
JNIEXPORT jobject JNICALL Java_com_ostrel_host_services_NativeMemoryBlock_allocateByteBuffer(JNIEnv* env, jclass,
                                                                                            jlong address,
                                                                                            jlong capacity) {
    return env->NewDirectByteBuffer(fromHandle<void>(address), capacity);
}

// Takes addresses from allocateMemory, each once. An address of 0 is accepted, as std::free
// ignores null.
JNIEXPORT void JNICALL Java_com_ostrel_host_services_NativeMemoryBlock_free(JNIEnv*, jclass, jlong address) {
    std::free(fromHandle<void>(address));
}

// Copies the bytes into native memory, independent of the Java array afterwards. No length is
// stored and no terminating zero added, so the caller keeps the length and passes it to each
// comparison or search. A null array is treated as an empty one.
JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_NativeUTF8String_create(JNIEnv* env, jclass, jbyteArray bytes) {
    const jsize length = bytes != nullptr ? env->GetArrayLength(bytes) : 0;
    // One byte is taken even for an empty string, which gives it a handle other than 0; 0 then
    // means that the allocation failed.
    void* memory = std::malloc(length == 0 ? 1 : static_cast<std::size_t>(length));
    if (memory != nullptr && length > 0)
        env->GetByteArrayRegion(bytes, 0, length, static_cast<jbyte*>(memory));
    return toHandle(memory);
}

// Pairs with the malloc in create, so the address must not come from anywhere else.
JNIEXPORT void JNICALL Java_com_ostrel_host_services_NativeUTF8String_dispose(JNIEnv*, jclass, jlong address) {
    std::free(fromHandle<void>(address));
}

// The result is a difference and not just -1, 0 or 1, so callers should look at its sign only.
JNIEXPORT jint JNICALL Java_com_ostrel_host_services_NativeUTF8String_compare(JNIEnv*, jclass, jlong a, jint lengthA,
                                                                             jlong b, jint lengthB) {
    return host::services::compareUtf8(fromHandle<const std::uint8_t>(a), lengthA, fromHandle<const std::uint8_t>(b),
                                       lengthB);
}

JNIEXPORT jint JNICALL Java_com_ostrel_host_services_NativeUTF8String_compareIgnoreCase(JNIEnv*, jclass, jlong a,
                                                                                       jint lengthA, jlong b,
                                                                                       jint lengthB) {
    return host::services::compareUtf8IgnoreCase(fromHandle<const std::uint8_t>(a), lengthA,
                                                 fromHandle<const std::uint8_t>(b), lengthB);
}

// The case forms are made on the Java side, and SearchTerm fits them to the term's length. An
// empty form thereby becomes the term itself.
JNIEXPORT jlong JNICALL Java_com_ostrel_host_services_NativeSearchTerm_create(JNIEnv* env, jclass, jstring term,
                                                                             jstring upper, jstring lower) {
    const std::string t = host::services::toString(env, term).toStdString();
    const std::string u = host::services::toString(env, upper).toStdString();
    const std::string l = host::services::toString(env, lower).toStdString();
    // SearchTerm keeps its own strings, so the three locals may end here. The object belongs to
    // the Java side until dispose.
    return toHandle(new SearchTerm(t, u, l));
}

// No search may be running on the record or follow this call. A record of 0 is ignored, as
// deleting null does nothing.
JNIEXPORT void JNICALL Java_com_ostrel_host_services_NativeSearchTerm_dispose(JNIEnv*, jclass, jlong record) {
    delete fromHandle<SearchTerm>(record);
}

JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_NativeSearchTerm_isContainedIn(JNIEnv*, jclass, jlong record,
                                                                                       jlong text, jint length) {
    return search(record, text, length, &SearchTerm::isContainedIn);
}

JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_NativeSearchTerm_isContainedInIgnoreCase(
    JNIEnv*, jclass, jlong record, jlong text, jint length) {
    return search(record, text, length, &SearchTerm::isContainedInIgnoreCase);
}

JNIEXPORT jboolean JNICALL Java_com_ostrel_host_services_NativeSearchTerm_isContainedAsWordIn(JNIEnv*, jclass,
                                                                                             jlong record, jlong text,
                                                                                             jint length) {
    return search(record, text, length, &SearchTerm::isContainedAsWordIn);
}

} // extern "C"
