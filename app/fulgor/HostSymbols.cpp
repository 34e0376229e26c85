#include "app/fulgor/HostSymbols.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Compiler helpers of libgcc the code generator may call (128-bit division, integer powers).
extern "C" {
__int128 __divti3(__int128, __int128);
unsigned __int128 __udivti3(unsigned __int128, unsigned __int128);
__int128 __modti3(__int128, __int128);
unsigned __int128 __umodti3(unsigned __int128, unsigned __int128);
double __powidf2(double, int);
float __powisf2(float, int);
}

namespace fulgor {

namespace {

// The maths functions, each with its arity: 1 (x), 2 (x, y), 3 (x, y, z) or I (x returning int).
#define FULGOR_MATHS(X)                                                                                              \
    X(acos, 1) X(acosh, 1) X(asin, 1) X(asinh, 1) X(atan, 1) X(atan2, 2) X(atanh, 1) X(cbrt, 1) X(ceil, 1)           \
    X(copysign, 2) X(cos, 1) X(cosh, 1) X(exp, 1) X(exp2, 1) X(expm1, 1) X(fabs, 1) X(fdim, 2) X(floor, 1)          \
    X(fma, 3) X(fmax, 2) X(fmin, 2) X(fmod, 2) X(hypot, 2) X(ilogb, I) X(log, 1) X(log10, 1) X(log2, 1)             \
    X(log1p, 1) X(logb, 1) X(nearbyint, 1) X(pow, 2) X(remainder, 2) X(rint, 1) X(round, 1) X(sin, 1) X(sinh, 1)    \
    X(sqrt, 1) X(tan, 1) X(tanh, 1) X(trunc, 1)

// Typed wrappers pick the C library's overload of each name; the "l" forms take and return double, as long double
// is double for generated code.
#define FULGOR_SIGNATURES_1(T) T (*)(T)
#define FULGOR_SIGNATURES_2(T) T (*)(T, T)
#define FULGOR_SIGNATURES_3(T) T (*)(T, T, T)
#define FULGOR_SIGNATURES_I(T) int (*)(T)

#define FULGOR_FORWARD_1(name) extern "C" double name##l_forward(double x) { return ::name(x); }
#define FULGOR_FORWARD_2(name) extern "C" double name##l_forward(double x, double y) { return ::name(x, y); }
#define FULGOR_FORWARD_3(name)                                                                                       \
    extern "C" double name##l_forward(double x, double y, double z) { return ::name(x, y, z); }
#define FULGOR_FORWARD_I(name) extern "C" int name##l_forward(double x) { return ::name(x); }
#define FULGOR_FORWARD(name, arity) FULGOR_FORWARD_##arity(name)

} // namespace

FULGOR_MATHS(FULGOR_FORWARD)

namespace {

extern "C" double hypotl_direct(double x, double y) {
    return std::sqrt(x * x + y * y);
}

/// Whether `x` converts to a 64-bit integer without overflow (false for NaN).
bool fitsInt64(double x) {
    return x > -9223372036854775808.0 && x < 9223372036854775808.0;
}

extern "C" double floorl_direct(double x) {
    if (!fitsInt64(x))
        return x;
    double truncated = double(std::int64_t(x));
    return truncated > x ? truncated - 1.0 : truncated;
}

extern "C" double ceill_direct(double x) {
    if (!fitsInt64(x))
        return x;
    double truncated = double(std::int64_t(x));
    return truncated < x ? truncated + 1.0 : truncated;
}

void* longDoubleReplacement(const char* name) {
    if (std::strcmp(name, "hypotl") == 0)
        return reinterpret_cast<void*>(&hypotl_direct);
    if (std::strcmp(name, "floorl") == 0)
        return reinterpret_cast<void*>(&floorl_direct);
    if (std::strcmp(name, "ceill") == 0)
        return reinterpret_cast<void*>(&ceill_direct);
    return nullptr;
}

#define FULGOR_ROW(name, arity)                                                                                      \
    {#name, reinterpret_cast<void*>(static_cast<FULGOR_SIGNATURES_##arity(double)>(&::name))},                       \
        {#name "f", reinterpret_cast<void*>(static_cast<FULGOR_SIGNATURES_##arity(float)>(&::name##f))},             \
        {#name "l", reinterpret_cast<void*>(&name##l_forward)},

struct Table {
    HostSymbol rows[136];
    std::size_t size = 0;

    Table() {
        const HostSymbol all[] = {
            FULGOR_MATHS(FULGOR_ROW)
            {"memset", reinterpret_cast<void*>(static_cast<void* (*)(void*, int, std::size_t)>(&std::memset))},
            {"memcpy", reinterpret_cast<void*>(static_cast<void* (*)(void*, const void*, std::size_t)>(&std::memcpy))},
            {"memmove",
             reinterpret_cast<void*>(static_cast<void* (*)(void*, const void*, std::size_t)>(&std::memmove))},
            {"sincos", reinterpret_cast<void*>(static_cast<void (*)(double, double*, double*)>(&::sincos))},
            {"sincosf", reinterpret_cast<void*>(static_cast<void (*)(float, float*, float*)>(&::sincosf))},
            {"ldexp", reinterpret_cast<void*>(static_cast<double (*)(double, int)>(&::ldexp))},
            {"ldexpf", reinterpret_cast<void*>(static_cast<float (*)(float, int)>(&::ldexpf))},
            {"exp10", reinterpret_cast<void*>(static_cast<double (*)(double)>(&::exp10))},
            {"exp10f", reinterpret_cast<void*>(static_cast<float (*)(float)>(&::exp10f))},
            {"__powidf2", reinterpret_cast<void*>(&__powidf2)},
            {"__powisf2", reinterpret_cast<void*>(&__powisf2)},
            {"__divti3", reinterpret_cast<void*>(&__divti3)},
            {"__udivti3", reinterpret_cast<void*>(&__udivti3)},
            {"__modti3", reinterpret_cast<void*>(&__modti3)},
            {"__umodti3", reinterpret_cast<void*>(&__umodti3)},
        };
        static_assert(sizeof(all) / sizeof(all[0]) <= sizeof(rows) / sizeof(rows[0]));
        for (const HostSymbol& row : all) {
            rows[size] = row;
            if (void* replacement = longDoubleReplacement(row.name))
                rows[size].address = replacement;
            ++size;
        }
    }
};

const Table& table() {
    static const Table instance;
    return instance;
}

} // namespace

std::span<const HostSymbol> hostSymbols() {
    return {table().rows, table().size};
}

void* findHostSymbol(std::string_view name) {
    for (const HostSymbol& row : hostSymbols()) {
        if (name == row.name)
            return row.address;
    }
    return nullptr;
}

} // namespace fulgor
