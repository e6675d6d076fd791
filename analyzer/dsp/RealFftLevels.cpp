/*
 * Gathers the per-level real FFT functions into one constant table, a row per level.
 */
#include "analyzer/dsp/RealFftSpec.h"

namespace SignalKernels {

// Initialisers are positional, so their order must follow RealFftLevelMembers; with L = Sse2,
// RealFftInit_##L becomes RealFftInit_Sse2.
#define SIGNALKERNELS_FFT_LEVEL_MEMBERS(L)                                                    \
  {RealFftGetSize_##L,     RealFftGetSizeWide_##L,  RealFftInit_##L,                          \
   RealFftGetBufferSize_##L, RealFftInverse_##L,    FftZeroInit_##L,                          \
   CrossCorrelateFft_##L,  PackedMulConj_##L,       VecReverseInPlace_##L}

// Row order fixes each level's index: Generic is 0, Sse41 is 5.
const RealFftLevelMembers kRealFftLevelMembers[6] = {
    SIGNALKERNELS_FFT_LEVEL_MEMBERS(Generic), SIGNALKERNELS_FFT_LEVEL_MEMBERS(Sse),
    SIGNALKERNELS_FFT_LEVEL_MEMBERS(Sse2),    SIGNALKERNELS_FFT_LEVEL_MEMBERS(Sse3),
    SIGNALKERNELS_FFT_LEVEL_MEMBERS(Ssse3),   SIGNALKERNELS_FFT_LEVEL_MEMBERS(Sse41)};

#undef SIGNALKERNELS_FFT_LEVEL_MEMBERS

}  // namespace SignalKernels
