// String building and UTF-8 conversion throughput.
//
// The builder benchmarks count appended items; the codec benchmarks report MB/s of UTF-8 bytes, next to a plain
// memcpy of the same bytes as the ceiling. Two texts: pure ASCII and a mix of one- to four-byte characters.

#include "base/core/MemoryStreams.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace base::core;

constexpr int kItemsPerRound = 1000;
constexpr size_t kTextBytes = 64 * 1024;

/// About kTextBytes of UTF-8: ASCII only (kind 0) or mixed widths (kind 1).
const std::string& sampleText(int64_t kind) {
    static const std::string texts[2] = {
        [] {
            std::string text;
            while (text.size() < kTextBytes)
                text += "The quick brown fox jumps over the lazy dog. ";
            return text;
        }(),
        [] {
            std::string text;
            while (text.size() < kTextBytes)
                text += "Caf\xC3\xA9 \xE2\x82\xAC"
                        "12 \xF0\x9F\x8E\xB5 na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC ";
            return text;
        }(),
    };
    return texts[kind];
}

void BM_StringBuilderAppendChars(benchmark::State& state) {
    StringBuilder builder;
    for (auto _ : state) {
        builder.clear();
        for (int i = 0; i < kItemsPerRound; ++i)
            builder.append(static_cast<char32>('a' + i % 26));
        benchmark::DoNotOptimize(builder.data());
    }
    state.SetItemsProcessed(state.iterations() * kItemsPerRound);
}
BENCHMARK(BM_StringBuilderAppendChars);

void BM_StringBuilderAppendInts(benchmark::State& state) {
    StringBuilder builder;
    for (auto _ : state) {
        builder.clear();
        for (int32 i = 0; i < kItemsPerRound; ++i)
            builder.append(i * 7919 - 500000);
        benchmark::DoNotOptimize(builder.data());
    }
    state.SetItemsProcessed(state.iterations() * kItemsPerRound);
}
BENCHMARK(BM_StringBuilderAppendInts);

void BM_StringBuilderAppendDoubles(benchmark::State& state) {
    StringBuilder builder;
    for (auto _ : state) {
        builder.clear();
        for (int i = 0; i < kItemsPerRound; ++i)
            builder.append(i * 0.37 - 100.0);
        benchmark::DoNotOptimize(builder.data());
    }
    state.SetItemsProcessed(state.iterations() * kItemsPerRound);
}
BENCHMARK(BM_StringBuilderAppendDoubles);

void BM_StringBuilderAppendStrings(benchmark::State& state) {
    const String pieces[] = {String("track"), String("/"), String("Grosse Trommel"), String("\xC3\xA9t\xC3\xA9")};
    StringBuilder builder;
    for (auto _ : state) {
        builder.clear();
        for (int i = 0; i < kItemsPerRound; ++i)
            builder.append(pieces[i % 4]);
        benchmark::DoNotOptimize(builder.data());
    }
    state.SetItemsProcessed(state.iterations() * kItemsPerRound);
}
BENCHMARK(BM_StringBuilderAppendStrings);

/// String to UTF-8 through the encoder onto a byte vector.
void BM_Utf8EncodeToVector(benchmark::State& state) {
    const std::string& utf8 = sampleText(state.range(0));
    const String text(utf8);
    std::vector<uint8> bytes;
    bytes.reserve(utf8.size());
    for (auto _ : state) {
        bytes.clear();
        VectorOutputStream out(&bytes, BigEndian);
        TextEncoding::utf8().encode(text, out);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(BM_Utf8EncodeToVector)->Arg(0)->Arg(1);

/// String::toStdString(), the conversion every platform call takes.
void BM_Utf8EncodeToStdString(benchmark::State& state) {
    const std::string& utf8 = sampleText(state.range(0));
    const String text(utf8);
    for (auto _ : state) {
        std::string result = text.toStdString();
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(BM_Utf8EncodeToStdString)->Arg(0)->Arg(1);

/// UTF-8 bytes to a String through String(const std::string&).
void BM_Utf8DecodeToString(benchmark::State& state) {
    const std::string& utf8 = sampleText(state.range(0));
    for (auto _ : state) {
        String text(utf8);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(BM_Utf8DecodeToString)->Arg(0)->Arg(1);

/// UTF-8 bytes decoded character by character from a memory stream (the path of readLine and friends).
void BM_Utf8DecodeFromStream(benchmark::State& state) {
    const std::string& utf8 = sampleText(state.range(0));
    for (auto _ : state) {
        MemoryInputStream in(utf8.data(), utf8.size());
        String text = TextEncoding::utf8().decode(in, -1);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(BM_Utf8DecodeFromStream)->Arg(0)->Arg(1);

/// The ceiling: copying the same bytes.
void BM_MemcpySameBytes(benchmark::State& state) {
    const std::string& utf8 = sampleText(state.range(0));
    std::vector<char> target(utf8.size());
    for (auto _ : state) {
        std::memcpy(target.data(), utf8.data(), utf8.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Arg(0)->Arg(1);

} // namespace
