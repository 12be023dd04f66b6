#pragma once
// Marks a function whose plain loops over pixel rows should also be built for the wider vector
// units of the machine it runs on (the variant is picked once, when the program starts). Without
// SSSE3 the compiler cannot vectorise loops over three-byte colour pixels at all; with AVX2 it
// handles twice the bytes per step. Other compilers and machines get the plain build.

// ThreadSanitizer's runtime cannot take the ifunc resolvers the variants need at start-up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TAVIMO_ROW_LOOP __attribute__((target_clones("avx2", "ssse3", "default")))
#else
#define TAVIMO_ROW_LOOP
#endif
