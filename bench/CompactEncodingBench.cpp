// The compact encoding on a generated document of 100,000 objects of the test module (a group holding 49,999
// groups, each with its own circle): encoding into a reused buffer and decoding it, in objects and bytes per second,
// beside a memcpy of the same bytes; freeing the decoded tree is measured apart from decoding it.

#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/core/test/TestModule.h"

// The test module is test code without a library of its own; a benchmark program is one source file.
#include "solvane/lib/core/test/TestModule.cpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using base::core::SmartPtr;
using base::core::uint8;
using solvane::core::ModelObject;
using solvane::test::Circle;
using solvane::test::Colour;
using solvane::test::Group;
using solvane::test::TestModule;

constexpr int OBJECT_COUNT = 100000;

/// A circle with every attribute kind set to something other than its default.
SmartPtr<Circle> makeCircle(int index) {
    SmartPtr<Circle> circle(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
    circle->setVisible(index % 2 == 0);
    circle->setCount(index % 10);
    circle->setOffset(index * 1000LL);
    circle->setGain(0.25F * static_cast<float>(index % 4));
    circle->setLevel(1.5);
    circle->setLabel(index % 3 == 0 ? "Lead vocal" : "Drums");
    circle->setColour(index % 2 == 0 ? &Colour::BLUE : &Colour::RED);
    circle->getClassDefinition()->getTintDefinition()->set(circle.get(), &Colour::GREEN);
    circle->setInts({index, index + 1, index + 2});
    circle->setFloats({0.5F, 0.25F});
    circle->setFlags({true, false, true, true});
    circle->setRadius(2.0);
    return circle;
}

/// A group with its circle.
SmartPtr<Group> makeGroup(int index) {
    SmartPtr<Group> group(static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance()));
    group->bindRelationships();
    group->getClassDefinition()->getTitleDefinition()->set(group.get(), "Track");
    group->setMain(makeCircle(index).get());
    return group;
}

/// The document: built once, kept for the whole program.
Group& document() {
    static SmartPtr<Group> root = [] {
        SmartPtr<Group> group = makeGroup(0);
        for (int i = 0; i < OBJECT_COUNT / 2 - 1; ++i)
            group->insertChild(makeGroup(i + 1).get(), i);
        return group;
    }();
    return *root;
}

/// The document's encoding.
const std::vector<uint8>& documentBytes() {
    static const std::vector<uint8> bytes = [] {
        std::vector<uint8> encoded;
        solvane::core::writeObjectToBuffer(&document(), encoded, solvane::core::messageWriteOptions());
        return encoded;
    }();
    return bytes;
}

void setRates(benchmark::State& state, std::size_t bytes) {
    state.SetItemsProcessed(state.iterations() * OBJECT_COUNT);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_CompactEncode(benchmark::State& state) {
    Group& root = document();
    std::vector<uint8> buffer;
    buffer.reserve(documentBytes().size());
    for (auto _ : state) {
        buffer.clear();
        solvane::core::writeObjectToBuffer(&root, buffer, solvane::core::messageWriteOptions());
        benchmark::DoNotOptimize(buffer.data());
    }
    setRates(state, documentBytes().size());
}
BENCHMARK(BM_CompactEncode)->Unit(benchmark::kMillisecond);

void BM_CompactDecode(benchmark::State& state) {
    const std::vector<uint8>& bytes = documentBytes();
    const solvane::core::ClassDefinition& groupClass = *TestModule::get().getGroupClass();
    for (auto _ : state) {
        SmartPtr<ModelObject> result;
        solvane::core::readObjectFromData(groupClass, result, bytes, solvane::core::messageReadOptions());
        benchmark::DoNotOptimize(result.get());
        // Freeing the decoded tree is not decoding: it is timed on its own below.
        state.PauseTiming();
        result = nullptr;
        state.ResumeTiming();
    }
    setRates(state, bytes.size());
}
BENCHMARK(BM_CompactDecode)->Unit(benchmark::kMillisecond);

void BM_FreeDecodedDocument(benchmark::State& state) {
    const std::vector<uint8>& bytes = documentBytes();
    const solvane::core::ClassDefinition& groupClass = *TestModule::get().getGroupClass();
    for (auto _ : state) {
        state.PauseTiming();
        SmartPtr<ModelObject> result;
        solvane::core::readObjectFromData(groupClass, result, bytes, solvane::core::messageReadOptions());
        state.ResumeTiming();
        result = nullptr;
    }
    setRates(state, bytes.size());
}
BENCHMARK(BM_FreeDecodedDocument)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheEncoding(benchmark::State& state) {
    const std::vector<uint8>& bytes = documentBytes();
    std::vector<uint8> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    setRates(state, bytes.size());
}
BENCHMARK(BM_MemcpyOfTheEncoding)->Unit(benchmark::kMillisecond);

} // namespace
