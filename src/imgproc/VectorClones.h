#pragma once

// Builds a function for AVX-512 (x86-64-v4: its 32 vector registers hold the band's lane sums
// without spilling), for AVX2 and for the baseline, the loader picking the best the CPU runs. The
// band's and window's loops use it; each clone gives the same values but for the order of float
// rounding within lanes (about 1e-6 px in a centre).
#define NATIVE64_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
