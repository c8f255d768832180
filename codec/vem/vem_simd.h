// Builds the few hot loops of the codec twice on x86-64 (baseline and AVX2) and picks
// one at load time, so a generic build still uses the wider vectors where present.
// Each loop stays out of line either way: inlined into its caller, the compiler loses
// the no-alias facts and falls back to scalar code.
#pragma once

#if defined(__x86_64__) && defined(__ELF__) && defined(__clang__)
#define VEM_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define VEM_HOT_LOOP __attribute__((target_clones("avx2", "default"), noinline))
#else
#define VEM_HOT_LOOP [[gnu::noinline]]
#endif
