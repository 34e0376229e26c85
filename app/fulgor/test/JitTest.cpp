// The compiler: failures end in state 3 with a reason, modules that reach outside the host table are refused, the
// Descriptor takes the entry's rates, entry points and ports.

#include "app/fulgor/HostSymbols.h"
#include "app/fulgor/Jit.h"
#include "app/fulgor/test/JitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace fulgor::test {
namespace {

/// A minimal atom "k": 8 bytes of state, a constructor that writes 42 to it, process returning the state word.
std::string minimalIr(const std::string& extraBody = "", const std::string& extraTop = "") {
    // extraTop lands before the definitions, where declarations and globals can go. extraBody
    // opens k_process, ahead of the lines that load the state, so it can use the parameters but
    // must not define %p, %v or %r again.
    return extraTop + R"(
define i64 @k_sizeof() {
  ret i64 8
}
define void @k_construct(i8* %s, i8* %m) {
  %p = bitcast i8* %s to i64*
  store i64 42, i64* %p
  ret void
}
define void @k_destruct(i8* %s) {
  ret void
}
define i32 @k_process(i8* %s, i8** %i, i64 %c, i8** %o, i64* %oc, i8* %ei, i8* %eo) {
)" + extraBody + R"(
  %p = bitcast i8* %s to i64*
  %v = load i64, i64* %p
  %r = trunc i64 %v to i32
  ret i32 %r
}
)";
}

// Without ports, and with a k_process that reads only its state, an instance can be run with empty
// arguments.
JitEntry minimalEntry(const std::string& ir) {
    JitEntry entry = kernelEntry("k", ir);
    entry.audioInputs.clear();
    entry.audioOutputs.clear();
    return entry;
}

// The rows fail at different stages. In the verifier's row, block b is reached from entry without
// passing c, where %x is defined, so the definition does not dominate its use. The puts and errno
// rows are valid IR that names something outside the table. The fp128 row declares nothing
// external: the need for a helper arises only when the conversion is turned into machine code.
TEST(FulgorJit, FailuresEndInStateFailedWithTheirReason) {
    const struct {
        const char* what;
        JitEntry entry;
        const char* reasonPart;
    } cases[] = {
        {"text that does not parse", minimalEntry("define i32 @k_process( {"), "expected"},
        {"a module the verifier rejects",
         minimalEntry(minimalIr() + "define i32 @bad() {\nentry:\n  br label %b\nb:\n  ret i32 %x\nc:\n"
                                    "  %x = add i32 1, 2\n  br label %b\n}\n"),
         "dominate"},
        {"a missing process function",
         [] {
             JitEntry e = minimalEntry(minimalIr());
             // The module itself stays valid, so the failure comes from looking up the name.
             e.processSymbol = "nothing_here";
             return e;
         }(),
         "nothing_here"},
        {"a missing size function",
         [] {
             JitEntry e = minimalEntry(minimalIr());
             e.sizeofSymbol = "";
             return e;
         }(),
         "missing sizeof function"},
        {"a missing mono size function of a polyphonic atom",
         [] {
             JitEntry e = minimalEntry(minimalIr());
             // Makes the mono size function required; without this flag its name is ignored, as
             // the Descriptor test below shows.
             e.isPolyphonic = true;
             e.monoSizeofSymbol = "k_mono_sizeof";
             return e;
         }(),
         "k_mono_sizeof"},
        {"a call outside the host table",
         minimalEntry(minimalIr("  %n = call i32 @puts(i8* %s)\n", "declare i32 @puts(i8*)\n")), "puts"},
        {"a variable of the host process",
         minimalEntry(minimalIr("  %e = load i32, i32* @errno\n  %ep = bitcast i64* %oc to i32*\n  store i32 %e, i32* %ep\n",
                                "@errno = external global i32\n")),
         "errno"},
        {"a helper the code generator adds outside the table",
         minimalEntry(minimalIr("  %q = bitcast i8* %s to fp128*\n  %f = load fp128, fp128* %q\n"
                                "  %u = fptoui fp128 %f to i64\n  store i64 %u, i64* %oc\n")),
         "generated code needs symbols outside the host table"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        base::core::uint64 totalBefore = Jit::getTotalCompileMilliseconds();
        base::core::SmartPtr<JitTask> task = compileNow(row.entry);
        EXPECT_EQ(task->getState(), JitTask::Failed);
        EXPECT_FALSE(task->getErrorText().empty());
        EXPECT_NE(task->getErrorText().find(row.reasonPart), std::string::npos) << task->getErrorText();
        // A failed compilation adds nothing to the total, which is shared by all compilations and
        // therefore compared with its value just before.
        EXPECT_EQ(Jit::getTotalCompileMilliseconds(), totalBefore);
        // Even after a failure the prototype has a Descriptor; its null mProcess shows that there
        // is no code to run.
        ASSERT_NE(task->getPrototype()->getDescriptor(), nullptr);
        EXPECT_EQ(task->getPrototype()->getDescriptor()->mProcess, nullptr);
    }
}

TEST(FulgorJit, DescriptorTakesRatesEntryPointsAndPorts) {
    JitEntry entry = minimalEntry(minimalIr());
    entry.sampleRate = 96000;
    entry.blockSize = 64;
    entry.parallelVoiceProcessing = true;
    entry.monoConstructorSymbol = "k_construct"; // not polyphonic: never looked up
    // Both mono names exist in the module, so a lookup would succeed and give a mono size of 8.
    // The 0 and the null expected below thus prove that the names were ignored.
    entry.monoSizeofSymbol = "k_sizeof";
    // As the checks below show, a port is its index, channel count, double flag and event size.
    // Index 3 before 1 shows that the entry's order is kept, not sorted.
    entry.audioInputs = {{3, 2, true, 0}, {1, 1, false, 0}};
    entry.audioOutputs = {{0, 2, false, 0}};
    entry.eventInputs = {{5, 0, false, 50}};
    entry.eventOutputs = {{6, 0, false, 12}, {7, 0, false, 24}};
    base::core::SmartPtr<JitTask> task = compileNow(entry);
    ASSERT_EQ(task->getState(), JitTask::Done) << task->getErrorText();
    const ComponentInterface::Descriptor& d = *task->getPrototype()->getDescriptor();
    EXPECT_EQ(d.mSampleRate, 96000);
    EXPECT_EQ(d.mBlockSize, 64);
    EXPECT_TRUE(d.mParallelVoiceProcessing);
    EXPECT_EQ(d.mStateSize, 8u);
    EXPECT_EQ(d.mMonoStateSize, 0u);
    EXPECT_EQ(d.mMonoConstructor, nullptr);
    EXPECT_EQ(d.mStartProcessing, nullptr);
    EXPECT_EQ(d.mAudioInputIndices, (std::vector<int32>{3, 1}));
    EXPECT_EQ(d.mAudioInputChannelCounts, (std::vector<int32>{2, 1}));
    EXPECT_EQ(d.mAudioInputIsDouble, (std::vector<bool>{true, false}));
    EXPECT_EQ(d.mAudioOutputIndices, (std::vector<int32>{0}));
    EXPECT_EQ(d.mEventInputIndices, (std::vector<int32>{5}));
    EXPECT_EQ(d.mEventInputSizes, (std::vector<int32>{50}));
    EXPECT_EQ(d.mEventOutputIndices, (std::vector<int32>{6, 7}));
    EXPECT_EQ(d.mEventOutputSizes, (std::vector<int32>{12, 24}));

    base::core::SmartPtr<ComponentInterface> instance(task->getPrototype()->instantiate());
    EXPECT_EQ(instance->getMonoCtx(), nullptr);
    EXPECT_EQ(instance->process({}), 2) << "42 is no valid result: taken as 2";
}

TEST(FulgorJit, SameSymbolNamesInLaterModulesResolveToTheirOwnCode) {
    // Every module defines k_*; each compilation must get its own module's functions.
    for (int value : {7, 1, 0}) {
        std::string ir = minimalIr();
        // 12 is the length of "store i64 42". The values give the results 2, 1 and 0, so a module
        // bound to an earlier one's k_construct or k_process would return the wrong number.
        ir.replace(ir.find("store i64 42"), 12, "store i64 " + std::to_string(value));
        base::core::SmartPtr<JitTask> task = compileNow(minimalEntry(ir));
        ASSERT_EQ(task->getState(), JitTask::Done) << task->getErrorText();
        base::core::SmartPtr<ComponentInterface> instance(task->getPrototype()->instantiate());
        EXPECT_EQ(instance->process({}), value <= 2 ? value : 2);
    }
}

// Each of the 16 digest bytes takes two digits, so a small byte keeps its leading zero, like the
// 01 after 90 in the second digest.
TEST(FulgorJit, ModuleIdentifierIsTheMd5InLowerCaseHex) {
    EXPECT_EQ(Jit::moduleIdentifier(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Jit::moduleIdentifier("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FulgorHostSymbols, MathsNamesComeFirstAndTheLongDoubleFormsAreDoubles) {
    auto table = hostSymbols();
    // Guards the indexing below. Entries 0 to 119 are 120 maths names; the three memory functions
    // bring the minimum to 123.
    ASSERT_GE(table.size(), 123u);
    EXPECT_STREQ(table[0].name, "acos");
    EXPECT_STREQ(table[1].name, "acosf");
    EXPECT_STREQ(table[2].name, "acosl");
    EXPECT_STREQ(table[119].name, "truncl");
    for (const char* name : {"memset", "memcpy", "memmove"})
        EXPECT_NE(findHostSymbol(name), nullptr) << name;
    EXPECT_EQ(findHostSymbol("puts"), nullptr);
    EXPECT_EQ(findHostSymbol("malloc"), nullptr);

    // Calls the entry as a function on doubles, even for names ending in l, whose C library
    // versions take long double.
    auto unary = [](const char* name) { return reinterpret_cast<double (*)(double)>(findHostSymbol(name)); };
    // Negative and positive inputs together tell rounding down from cutting off the fraction,
    // which would turn -2.5 into -2. The ceill pair does the same for rounding up: cutting off
    // would turn 2.25 into 2.
    EXPECT_EQ(unary("floorl")(-2.5), -3.0);
    EXPECT_EQ(unary("floorl")(2.5), 2.0);
    EXPECT_EQ(unary("ceill")(-2.5), -2.0);
    EXPECT_EQ(unary("ceill")(2.25), 3.0);
    EXPECT_EQ(unary("floorl")(1e300), 1e300) << "outside the 64-bit range: unchanged";
    // NaN has no integer value, so it must come through as NaN.
    EXPECT_TRUE(std::isnan(unary("ceill")(std::nan(""))));
    EXPECT_EQ(unary("sqrtl")(9.0), 3.0);
    auto hypotl = reinterpret_cast<double (*)(double, double)>(findHostSymbol("hypotl"));
    EXPECT_EQ(hypotl(3.0, 4.0), 5.0);
}

} // namespace
} // namespace fulgor::test
