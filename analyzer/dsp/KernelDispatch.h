#pragma once

// The dispatch tables and entries of every public primitive of SignalKernels.
//
// How to add a primitive
// ----------------------
// 1. Its row is already below (rows follow the table order of the library): the function type
//    `<Name>Fn`, the members of the levels, and the table `<Name>Table` with six slots indexed
//    by level. A member that serves several levels is named after the lowest one and repeated in
//    the higher slots. If your primitive's signature or slot sharing differs, change only its row.
// 2. Write the members in your own files, one per family and level, e.g. `Spectrum_Generic.cpp`,
//    `Spectrum_Sse.cpp`, ... `Spectrum_Sse41.cpp`, in namespace SignalKernels. The file name's
//    suffix decides how the file is compiled (see analyzer/dsp/CMakeLists.txt); no CMake edit is
//    needed. Code shared by several levels goes into a header included by each level's file; put
//    it in an unnamed namespace (or a template on the level) so that every level keeps its own
//    copy compiled for its own instruction set.
// 3. Callers use the entry `<Name>(...)`, which jumps through the table at `SimdLevel`. Tests and
//    benchmarks reach every level through `<Name>Table[level]`. Helpers without a table
//    (VecZero, ZeroBytes, CopyBytes, ...) are declared in their family's header and called by
//    members of the same level directly.
// 4. Tests go in tests/<family>/ (one binary per family), benchmarks in bench/<family>/; see
//    tests/support/LevelTesting.h and bench/support/LevelBenchmark.h.
//
// A table row is only emitted where its entry or table is used, so a primitive whose members
// have not been written yet does not break the link of the others.

#include <array>
#include <cstdint>

#include "analyzer/dsp/KernelStatus.h"
#include "analyzer/dsp/SimdLevel.h"

namespace SignalKernels {

template <typename Fn>
using LevelTable = std::array<Fn*, kLevelCount>;

struct RealFftSpec;  // the FFT family's specification block

// 1 VecFill: every element set to value.
using VecFillFn = KernelStatus(float value, float* dst, std::int32_t length);
VecFillFn VecFill_Generic, VecFill_Sse, VecFill_Sse2, VecFill_Sse3, VecFill_Ssse3, VecFill_Sse41;
inline constexpr LevelTable<VecFillFn> VecFillTable = {
    VecFill_Generic, VecFill_Sse, VecFill_Sse2, VecFill_Sse3, VecFill_Ssse3, VecFill_Sse41};
inline KernelStatus VecFill(float value, float* dst, std::int32_t length) {
  return VecFillTable[SimdLevel](value, dst, length);
}

// 2 RealFftCreate (FFT family).
using RealFftCreateFn = KernelStatus(RealFftSpec** outSpec, std::int32_t order, std::int32_t flag,
                                     std::int32_t hint);
RealFftCreateFn RealFftCreate_Generic, RealFftCreate_Sse, RealFftCreate_Sse2, RealFftCreate_Sse3,
    RealFftCreate_Ssse3, RealFftCreate_Sse41;
inline constexpr LevelTable<RealFftCreateFn> RealFftCreateTable = {
    RealFftCreate_Generic, RealFftCreate_Sse,   RealFftCreate_Sse2,
    RealFftCreate_Sse3,    RealFftCreate_Ssse3, RealFftCreate_Sse41};
inline KernelStatus RealFftCreate(RealFftSpec** outSpec, std::int32_t order, std::int32_t flag,
                                  std::int32_t hint) {
  return RealFftCreateTable[SimdLevel](outSpec, order, flag, hint);
}

// 3 KaiserWindowInPlace: multiplies srcdst by a symmetric Kaiser window of parameter alpha.
using KaiserWindowInPlaceFn = KernelStatus(float* srcdst, std::int32_t length, float alpha);
KaiserWindowInPlaceFn KaiserWindowInPlace_Generic, KaiserWindowInPlace_Sse,
    KaiserWindowInPlace_Sse2, KaiserWindowInPlace_Sse3, KaiserWindowInPlace_Ssse3,
    KaiserWindowInPlace_Sse41;
inline constexpr LevelTable<KaiserWindowInPlaceFn> KaiserWindowInPlaceTable = {
    KaiserWindowInPlace_Generic, KaiserWindowInPlace_Sse,   KaiserWindowInPlace_Sse2,
    KaiserWindowInPlace_Sse3,    KaiserWindowInPlace_Ssse3, KaiserWindowInPlace_Sse41};
inline KernelStatus KaiserWindowInPlace(float* srcdst, std::int32_t length, float alpha) {
  return KaiserWindowInPlaceTable[SimdLevel](srcdst, length, alpha);
}

// 4 VecScaleInPlace: vector[i] *= value.
using VecScaleInPlaceFn = KernelStatus(float value, float* vector, std::int32_t length);
VecScaleInPlaceFn VecScaleInPlace_Generic, VecScaleInPlace_Sse, VecScaleInPlace_Sse2,
    VecScaleInPlace_Sse3, VecScaleInPlace_Ssse3, VecScaleInPlace_Sse41;
inline constexpr LevelTable<VecScaleInPlaceFn> VecScaleInPlaceTable = {
    VecScaleInPlace_Generic, VecScaleInPlace_Sse,   VecScaleInPlace_Sse2,
    VecScaleInPlace_Sse3,    VecScaleInPlace_Ssse3, VecScaleInPlace_Sse41};
inline KernelStatus VecScaleInPlace(float value, float* vector, std::int32_t length) {
  return VecScaleInPlaceTable[SimdLevel](value, vector, length);
}

// 5 RealFftFree (FFT family).
using RealFftFreeFn = KernelStatus(RealFftSpec* spec);
RealFftFreeFn RealFftFree_Generic, RealFftFree_Sse;
inline constexpr LevelTable<RealFftFreeFn> RealFftFreeTable = {
    RealFftFree_Generic, RealFftFree_Sse,     RealFftFree_Generic,
    RealFftFree_Generic, RealFftFree_Generic, RealFftFree_Generic};
inline KernelStatus RealFftFree(RealFftSpec* spec) { return RealFftFreeTable[SimdLevel](spec); }

// 6 VecSub: dst[i] = second[i] - first[i].
using VecSubFn = KernelStatus(const float* first, const float* second, float* dst,
                              std::int32_t length);
VecSubFn VecSub_Generic, VecSub_Sse, VecSub_Sse2, VecSub_Sse3, VecSub_Ssse3;
inline constexpr LevelTable<VecSubFn> VecSubTable = {VecSub_Generic, VecSub_Sse,   VecSub_Sse2,
                                                     VecSub_Sse3,    VecSub_Ssse3, VecSub_Ssse3};
inline KernelStatus VecSub(const float* first, const float* second, float* dst,
                           std::int32_t length) {
  return VecSubTable[SimdLevel](first, second, dst, length);
}

// 7 VecDot: *result = sum of first[i] * second[i].
using VecDotFn = KernelStatus(const float* first, const float* second, std::int32_t length,
                              float* result);
VecDotFn VecDot_Generic, VecDot_Sse, VecDot_Sse2, VecDot_Sse3, VecDot_Ssse3, VecDot_Sse41;
inline constexpr LevelTable<VecDotFn> VecDotTable = {VecDot_Generic, VecDot_Sse,   VecDot_Sse2,
                                                     VecDot_Sse3,    VecDot_Ssse3, VecDot_Sse41};
inline KernelStatus VecDot(const float* first, const float* second, std::int32_t length,
                           float* result) {
  return VecDotTable[SimdLevel](first, second, length, result);
}

// 8 CrossCorrelate (FFT family).
using CrossCorrelateFn = KernelStatus(const float* s1, std::int32_t n1, const float* s2,
                                      std::int32_t n2, float* dst, std::int32_t dstLength,
                                      std::int32_t lowLag);
CrossCorrelateFn CrossCorrelate_Generic, CrossCorrelate_Sse, CrossCorrelate_Sse2,
    CrossCorrelate_Sse3, CrossCorrelate_Ssse3, CrossCorrelate_Sse41;
inline constexpr LevelTable<CrossCorrelateFn> CrossCorrelateTable = {
    CrossCorrelate_Generic, CrossCorrelate_Sse,   CrossCorrelate_Sse2,
    CrossCorrelate_Sse3,    CrossCorrelate_Ssse3, CrossCorrelate_Sse41};
inline KernelStatus CrossCorrelate(const float* s1, std::int32_t n1, const float* s2,
                                   std::int32_t n2, float* dst, std::int32_t dstLength,
                                   std::int32_t lowLag) {
  return CrossCorrelateTable[SimdLevel](s1, n1, s2, n2, dst, dstLength, lowLag);
}

// 9 VecAdd: dst[i] = first[i] + second[i].
using VecAddFn = KernelStatus(const float* first, const float* second, float* dst,
                              std::int32_t length);
VecAddFn VecAdd_Generic, VecAdd_Sse, VecAdd_Sse2, VecAdd_Sse3, VecAdd_Ssse3;
inline constexpr LevelTable<VecAddFn> VecAddTable = {VecAdd_Generic, VecAdd_Sse,   VecAdd_Sse2,
                                                     VecAdd_Sse3,    VecAdd_Ssse3, VecAdd_Ssse3};
inline KernelStatus VecAdd(const float* first, const float* second, float* dst,
                           std::int32_t length) {
  return VecAddTable[SimdLevel](first, second, dst, length);
}

// 10 VecMaxIndex: the largest element and the index of its first occurrence.
using VecMaxIndexFn = KernelStatus(const float* src, std::int32_t length, float* max,
                                   std::int32_t* index);
VecMaxIndexFn VecMaxIndex_Generic, VecMaxIndex_Sse, VecMaxIndex_Sse2, VecMaxIndex_Sse3,
    VecMaxIndex_Ssse3, VecMaxIndex_Sse41;
inline constexpr LevelTable<VecMaxIndexFn> VecMaxIndexTable = {
    VecMaxIndex_Generic, VecMaxIndex_Sse,   VecMaxIndex_Sse2,
    VecMaxIndex_Sse3,    VecMaxIndex_Ssse3, VecMaxIndex_Sse41};
inline KernelStatus VecMaxIndex(const float* src, std::int32_t length, float* max,
                                std::int32_t* index) {
  return VecMaxIndexTable[SimdLevel](src, length, max, index);
}

// 11 VecRamp: dst[i] = offset + i * slope.
using VecRampFn = KernelStatus(float* dst, std::int32_t length, float offset, float slope);
VecRampFn VecRamp_Generic, VecRamp_Sse2, VecRamp_Sse3, VecRamp_Ssse3, VecRamp_Sse41;
inline constexpr LevelTable<VecRampFn> VecRampTable = {
    VecRamp_Generic, VecRamp_Generic, VecRamp_Sse2, VecRamp_Sse3, VecRamp_Ssse3, VecRamp_Sse41};
inline KernelStatus VecRamp(float* dst, std::int32_t length, float offset, float slope) {
  return VecRampTable[SimdLevel](dst, length, offset, slope);
}

// 12 VecMul: dst[i] = first[i] * second[i].
using VecMulFn = KernelStatus(const float* first, const float* second, float* dst,
                              std::int32_t length);
VecMulFn VecMul_Generic, VecMul_Sse, VecMul_Sse2, VecMul_Ssse3;
inline constexpr LevelTable<VecMulFn> VecMulTable = {VecMul_Generic, VecMul_Sse,   VecMul_Sse2,
                                                     VecMul_Sse2,    VecMul_Ssse3, VecMul_Ssse3};
inline KernelStatus VecMul(const float* first, const float* second, float* dst,
                           std::int32_t length) {
  return VecMulTable[SimdLevel](first, second, dst, length);
}

// 13 VecAddConstInPlace: vector[i] += value.
using VecAddConstInPlaceFn = KernelStatus(float value, float* vector, std::int32_t length);
VecAddConstInPlaceFn VecAddConstInPlace_Generic, VecAddConstInPlace_Sse, VecAddConstInPlace_Sse2,
    VecAddConstInPlace_Sse3, VecAddConstInPlace_Ssse3;
inline constexpr LevelTable<VecAddConstInPlaceFn> VecAddConstInPlaceTable = {
    VecAddConstInPlace_Generic, VecAddConstInPlace_Sse,   VecAddConstInPlace_Sse2,
    VecAddConstInPlace_Sse3,    VecAddConstInPlace_Ssse3, VecAddConstInPlace_Ssse3};
inline KernelStatus VecAddConstInPlace(float value, float* vector, std::int32_t length) {
  return VecAddConstInPlaceTable[SimdLevel](value, vector, length);
}

// 14 VecScale: dst[i] = src[i] * value.
using VecScaleFn = KernelStatus(const float* src, float value, float* dst, std::int32_t length);
VecScaleFn VecScale_Generic, VecScale_Sse, VecScale_Sse2, VecScale_Sse3, VecScale_Ssse3,
    VecScale_Sse41;
inline constexpr LevelTable<VecScaleFn> VecScaleTable = {
    VecScale_Generic, VecScale_Sse, VecScale_Sse2, VecScale_Sse3, VecScale_Ssse3, VecScale_Sse41};
inline KernelStatus VecScale(const float* src, float value, float* dst, std::int32_t length) {
  return VecScaleTable[SimdLevel](src, value, dst, length);
}

// 15 VecConstMinus: dst[i] = value - src[i].
using VecConstMinusFn = KernelStatus(const float* src, float value, float* dst,
                                     std::int32_t length);
VecConstMinusFn VecConstMinus_Generic, VecConstMinus_Sse, VecConstMinus_Sse2, VecConstMinus_Sse3,
    VecConstMinus_Ssse3;
inline constexpr LevelTable<VecConstMinusFn> VecConstMinusTable = {
    VecConstMinus_Generic, VecConstMinus_Sse,   VecConstMinus_Sse2,
    VecConstMinus_Sse3,    VecConstMinus_Ssse3, VecConstMinus_Ssse3};
inline KernelStatus VecConstMinus(const float* src, float value, float* dst, std::int32_t length) {
  return VecConstMinusTable[SimdLevel](src, value, dst, length);
}

// 16 PolarToCartesian: re[i] = magnitude[i] cos(phase[i]), im[i] = magnitude[i] sin(phase[i]).
using PolarToCartesianFn = KernelStatus(const float* magnitude, const float* phase, float* re,
                                        float* im, std::int32_t length);
PolarToCartesianFn PolarToCartesian_Generic, PolarToCartesian_Sse, PolarToCartesian_Sse2,
    PolarToCartesian_Sse3, PolarToCartesian_Ssse3, PolarToCartesian_Sse41;
inline constexpr LevelTable<PolarToCartesianFn> PolarToCartesianTable = {
    PolarToCartesian_Generic, PolarToCartesian_Sse,   PolarToCartesian_Sse2,
    PolarToCartesian_Sse3,    PolarToCartesian_Ssse3, PolarToCartesian_Sse41};
inline KernelStatus PolarToCartesian(const float* magnitude, const float* phase, float* re,
                                     float* im, std::int32_t length) {
  return PolarToCartesianTable[SimdLevel](magnitude, phase, re, im, length);
}

// 17 VecMean: arithmetic mean; hint 1 selects the fast blocked sum at levels 1 to 5.
using VecMeanFn = KernelStatus(const float* src, std::int32_t length, float* mean,
                               std::int32_t hint);
VecMeanFn VecMean_Generic, VecMean_Sse, VecMean_Sse2, VecMean_Sse3, VecMean_Ssse3, VecMean_Sse41;
inline constexpr LevelTable<VecMeanFn> VecMeanTable = {
    VecMean_Generic, VecMean_Sse, VecMean_Sse2, VecMean_Sse3, VecMean_Ssse3, VecMean_Sse41};
inline KernelStatus VecMean(const float* src, std::int32_t length, float* mean, std::int32_t hint) {
  return VecMeanTable[SimdLevel](src, length, mean, hint);
}

// 18 VecMeanStdDev: mean and sample standard deviation.
using VecMeanStdDevFn = KernelStatus(const float* src, std::int32_t length, float* mean,
                                     float* stdDev, std::int32_t hint);
VecMeanStdDevFn VecMeanStdDev_Generic, VecMeanStdDev_Sse2, VecMeanStdDev_Sse3, VecMeanStdDev_Ssse3,
    VecMeanStdDev_Sse41;
inline constexpr LevelTable<VecMeanStdDevFn> VecMeanStdDevTable = {
    VecMeanStdDev_Generic, VecMeanStdDev_Generic, VecMeanStdDev_Sse2,
    VecMeanStdDev_Sse3,    VecMeanStdDev_Ssse3,   VecMeanStdDev_Sse41};
inline KernelStatus VecMeanStdDev(const float* src, std::int32_t length, float* mean, float* stdDev,
                                  std::int32_t hint) {
  return VecMeanStdDevTable[SimdLevel](src, length, mean, stdDev, hint);
}

// 19 VecCopy: dst[i] = src[i], bit for bit.
using VecCopyFn = KernelStatus(const float* src, float* dst, std::int32_t length);
VecCopyFn VecCopy_Generic, VecCopy_Sse, VecCopy_Sse2, VecCopy_Sse3, VecCopy_Ssse3, VecCopy_Sse41;
inline constexpr LevelTable<VecCopyFn> VecCopyTable = {
    VecCopy_Generic, VecCopy_Sse, VecCopy_Sse2, VecCopy_Sse3, VecCopy_Ssse3, VecCopy_Sse41};
inline KernelStatus VecCopy(const float* src, float* dst, std::int32_t length) {
  return VecCopyTable[SimdLevel](src, dst, length);
}

// 20 VecMin, 21 VecMax: the smallest and the largest element.
using VecExtremumFn = KernelStatus(const float* src, std::int32_t length, float* result);
VecExtremumFn VecMin_Generic, VecMin_Sse, VecMin_Sse2, VecMin_Sse3, VecMin_Ssse3, VecMin_Sse41;
inline constexpr LevelTable<VecExtremumFn> VecMinTable = {
    VecMin_Generic, VecMin_Sse, VecMin_Sse2, VecMin_Sse3, VecMin_Ssse3, VecMin_Sse41};
inline KernelStatus VecMin(const float* src, std::int32_t length, float* min) {
  return VecMinTable[SimdLevel](src, length, min);
}
VecExtremumFn VecMax_Generic, VecMax_Sse, VecMax_Sse2, VecMax_Sse3, VecMax_Ssse3, VecMax_Sse41;
inline constexpr LevelTable<VecExtremumFn> VecMaxTable = {
    VecMax_Generic, VecMax_Sse, VecMax_Sse2, VecMax_Sse3, VecMax_Ssse3, VecMax_Sse41};
inline KernelStatus VecMax(const float* src, std::int32_t length, float* max) {
  return VecMaxTable[SimdLevel](src, length, max);
}

// 22 VecMulInPlace: vector[i] *= src[i].
using VecMulInPlaceFn = KernelStatus(const float* src, float* vector, std::int32_t length);
VecMulInPlaceFn VecMulInPlace_Generic, VecMulInPlace_Sse, VecMulInPlace_Sse2, VecMulInPlace_Ssse3;
inline constexpr LevelTable<VecMulInPlaceFn> VecMulInPlaceTable = {
    VecMulInPlace_Generic, VecMulInPlace_Sse,   VecMulInPlace_Sse2,
    VecMulInPlace_Sse2,    VecMulInPlace_Ssse3, VecMulInPlace_Ssse3};
inline KernelStatus VecMulInPlace(const float* src, float* vector, std::int32_t length) {
  return VecMulInPlaceTable[SimdLevel](src, vector, length);
}

// 23 RealFftForward (FFT family): N samples to the packed half spectrum.
using RealFftForwardFn = KernelStatus(const float* src, float* dst, const RealFftSpec* spec,
                                      std::uint8_t* workBuffer);
RealFftForwardFn RealFftForward_Generic, RealFftForward_Sse, RealFftForward_Sse2,
    RealFftForward_Sse3, RealFftForward_Ssse3, RealFftForward_Sse41;
inline constexpr LevelTable<RealFftForwardFn> RealFftForwardTable = {
    RealFftForward_Generic, RealFftForward_Sse,   RealFftForward_Sse2,
    RealFftForward_Sse3,    RealFftForward_Ssse3, RealFftForward_Sse41};
inline KernelStatus RealFftForward(const float* src, float* dst, const RealFftSpec* spec,
                                   std::uint8_t* workBuffer) {
  return RealFftForwardTable[SimdLevel](src, dst, spec, workBuffer);
}

// 24 PackedToComplex (spectrum family): packed real spectrum to N complex values.
using PackedToComplexFn = KernelStatus(const float* packed, float* complex, std::int32_t length);
PackedToComplexFn PackedToComplex_Generic, PackedToComplex_Sse2, PackedToComplex_Sse3,
    PackedToComplex_Ssse3, PackedToComplex_Sse41;
inline constexpr LevelTable<PackedToComplexFn> PackedToComplexTable = {
    PackedToComplex_Generic, PackedToComplex_Generic, PackedToComplex_Sse2,
    PackedToComplex_Sse3,    PackedToComplex_Ssse3,   PackedToComplex_Sse41};
inline KernelStatus PackedToComplex(const float* packed, float* complex, std::int32_t length) {
  return PackedToComplexTable[SimdLevel](packed, complex, length);
}

// 25 PowerSpectrum (spectrum family): power[k] = re[k]^2 + im[k]^2.
using PowerSpectrumFn = KernelStatus(const float* complex, float* power, std::int32_t count);
PowerSpectrumFn PowerSpectrum_Generic, PowerSpectrum_Sse, PowerSpectrum_Sse2, PowerSpectrum_Sse3,
    PowerSpectrum_Ssse3, PowerSpectrum_Sse41;
inline constexpr LevelTable<PowerSpectrumFn> PowerSpectrumTable = {
    PowerSpectrum_Generic, PowerSpectrum_Sse,   PowerSpectrum_Sse2,
    PowerSpectrum_Sse3,    PowerSpectrum_Ssse3, PowerSpectrum_Sse41};
inline KernelStatus PowerSpectrum(const float* complex, float* power, std::int32_t count) {
  return PowerSpectrumTable[SimdLevel](complex, power, count);
}

// 26 VecMaxEveryInPlace: srcdst[i] = src[i] where src[i] > srcdst[i] (peak hold).
using VecMaxEveryInPlaceFn = KernelStatus(const float* src, float* srcdst, std::int32_t length);
VecMaxEveryInPlaceFn VecMaxEveryInPlace_Generic, VecMaxEveryInPlace_Sse2, VecMaxEveryInPlace_Sse3,
    VecMaxEveryInPlace_Ssse3, VecMaxEveryInPlace_Sse41;
inline constexpr LevelTable<VecMaxEveryInPlaceFn> VecMaxEveryInPlaceTable = {
    VecMaxEveryInPlace_Generic, VecMaxEveryInPlace_Generic, VecMaxEveryInPlace_Sse2,
    VecMaxEveryInPlace_Sse3,    VecMaxEveryInPlace_Ssse3,   VecMaxEveryInPlace_Sse41};
inline KernelStatus VecMaxEveryInPlace(const float* src, float* srcdst, std::int32_t length) {
  return VecMaxEveryInPlaceTable[SimdLevel](src, srcdst, length);
}

// 27 VecLn (math family): natural logarithm; dst must not be src.
using VecLnFn = KernelStatus(const float* src, float* dst, std::int32_t length);
VecLnFn VecLn_Generic, VecLn_Sse, VecLn_Sse2, VecLn_Sse3, VecLn_Ssse3, VecLn_Sse41;
inline constexpr LevelTable<VecLnFn> VecLnTable = {VecLn_Generic, VecLn_Sse,   VecLn_Sse2,
                                                   VecLn_Sse3,    VecLn_Ssse3, VecLn_Sse41};
inline KernelStatus VecLn(const float* src, float* dst, std::int32_t length) {
  return VecLnTable[SimdLevel](src, dst, length);
}

// 28 VecPowScalar (math family): dst[i] = src[i] ^ exponent.
using VecPowScalarFn = KernelStatus(const float* src, float exponent, float* dst,
                                    std::int32_t length);
VecPowScalarFn VecPowScalar_Generic, VecPowScalar_Sse, VecPowScalar_Sse2, VecPowScalar_Sse3,
    VecPowScalar_Ssse3, VecPowScalar_Sse41;
inline constexpr LevelTable<VecPowScalarFn> VecPowScalarTable = {
    VecPowScalar_Generic, VecPowScalar_Sse,   VecPowScalar_Sse2,
    VecPowScalar_Sse3,    VecPowScalar_Ssse3, VecPowScalar_Sse41};
inline KernelStatus VecPowScalar(const float* src, float exponent, float* dst,
                                 std::int32_t length) {
  return VecPowScalarTable[SimdLevel](src, exponent, dst, length);
}

// 29 VecRound (math family): a table without an entry; nothing in the program calls it.
using VecRoundFn = KernelStatus(const float* src, float* dst, std::int32_t length);
VecRoundFn VecRound_Generic, VecRound_Sse, VecRound_Sse2, VecRound_Sse3, VecRound_Ssse3,
    VecRound_Sse41;
inline constexpr LevelTable<VecRoundFn> VecRoundTable = {
    VecRound_Generic, VecRound_Sse, VecRound_Sse2, VecRound_Sse3, VecRound_Ssse3, VecRound_Sse41};

// 30 VecAtan2 (math family): dst[i] = atan2(y[i], x[i]).
using VecAtan2Fn = KernelStatus(const float* y, const float* x, float* dst, std::int32_t length);
VecAtan2Fn VecAtan2_Generic, VecAtan2_Sse, VecAtan2_Sse2, VecAtan2_Sse3, VecAtan2_Ssse3,
    VecAtan2_Sse41;
inline constexpr LevelTable<VecAtan2Fn> VecAtan2Table = {
    VecAtan2_Generic, VecAtan2_Sse, VecAtan2_Sse2, VecAtan2_Sse3, VecAtan2_Ssse3, VecAtan2_Sse41};
inline KernelStatus VecAtan2(const float* y, const float* x, float* dst, std::int32_t length) {
  return VecAtan2Table[SimdLevel](y, x, dst, length);
}

}  // namespace SignalKernels
