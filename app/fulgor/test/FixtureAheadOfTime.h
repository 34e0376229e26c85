#pragma once

// The fixtures compiled ahead of time by llc-14 (library fulgor_fixtures_aot): the references the JIT's code is
// compared with.

#include <cstdint>

extern "C" {
uint64_t gain_sizeof(void);
void gain_construct(void*, void*);
int32_t gain_process(void*, const float* const*, uint64_t, float* const*, uint64_t*, const void*, void*);
uint64_t one_pole_sizeof(void);
void one_pole_construct(void*, void*);
void one_pole_start(void*);
int32_t one_pole_process(void*, const float* const*, uint64_t, float* const*, uint64_t*, const void*, void*);
uint64_t sine_sizeof(void);
uint64_t sine_mono_sizeof(void);
void sine_mono_construct(void*);
void sine_construct(void*, void*);
int32_t sine_process(void*, const float* const*, uint64_t, float* const*, uint64_t*, const void*, void*);
uint64_t svf_sizeof(void);
void svf_construct(void*, void*);
int32_t svf_process(void*, const float* const*, uint64_t, float* const*, uint64_t*, const void*, void*);
}
