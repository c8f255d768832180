// Builds the few hot loops of the codec three times on x86-64 (baseline, AVX2 and
// AVX-512) and picks one at load time, so a generic build still uses the wider vectors
// where present. The variants give the same results only because the library is built
// without fused multiply-adds (codec/vem/CMakeLists.txt).
// Each loop stays out of line either way: inlined into its caller, the compiler loses
// the no-alias facts and falls back to scalar code.
//
// WATCHOUT: the load-time choice runs a resolver before any sanitizer runtime has
// started; an instrumented resolver crashes the program at start (ThreadSanitizer) or
// breaks the checks. Sanitizer builds therefore build the default loop only.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEM_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEM_SANITIZED_BUILD 1
#endif

// Compilers without the attribute (Clang before 14) build the default loop only.
#if defined(__has_attribute)
#if __has_attribute(target_clones)
#define VEM_HAS_TARGET_CLONES 1
#endif
#endif

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(VEM_SANITIZED_BUILD) && \
    defined(VEM_HAS_TARGET_CLONES)
#if defined(__clang__)
// Clang never inlines a multiversioned function and refuses noinline beside it.
#define VEM_HOT_LOOP __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VEM_HOT_LOOP __attribute__((target_clones("avx512f", "avx2", "default"), noinline))
#endif
#else
#define VEM_HOT_LOOP [[gnu::noinline]]
#endif
