/*
 * Designs and runs the filter of a fixed-ratio sample rate change. ResamplerGetSize and
 * ResamplerInit derive the same layout from the same rates and length, so the caller sizes the
 * block with the first and fills it with the second. Init designs the prototype in doubles,
 * normalises it, then spreads it as floats over the phase tables and works out the steps between
 * them. Resample keeps no state of its own: it starts at the caller's cursor, walks tables and
 * steps, and hands back the cursor for the next call.
 */
#include "WDM/Resampler.h"

#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr std::int64_t kLargestSpecBytes = 0x7FFFFFFF;
// The header is counted with room for the spare double after the prototype.
constexpr std::int64_t kHeaderBytes = 48;

struct SpecLayout {
  std::int32_t inStep;
  std::int32_t phases;
  std::int32_t length;  // N, a multiple of 4
  std::int32_t half;
  std::int32_t prototypeCount;  // P
  std::int64_t bytes;

  // The tables take half taps per phase and the edge; a count that single
  // precision rounded elsewhere would leave them short or overrun the block.
  bool Consistent() const { return prototypeCount - 1 == std::int64_t{phases} * half; }
  // Rounded up to 8 entries, 16 bytes, so the pointers that follow the steps stay aligned; 147
  // phases take 152 entries.
  std::int64_t StepCount() const { return (phases + 7) / 8 * 8; }
  // At least one entry more than there are phases, in multiples of 4: 147 gives 148, and 148 gives
  // 152.
  std::int64_t PointerCount() const { return (phases + 4) / 4 * 4; }
  // Phase 0 uses length + 1 taps, the other phases length; the padding keeps each table a multiple
  // of 16 bytes.
  std::int64_t TableFloats() const { return length + 4; }
};

// Divides both rates by their smallest common factor and starts again until none is left. 48000
// and 44100 lose 2, 2, 3, 5 and 5 and end as 160 and 147.
void ReduceRates(std::int32_t& in, std::int32_t& out) {
  std::int32_t limit = std::min(in, out);
  for (bool reduced = true; reduced;) {
    reduced = false;
    for (std::int32_t i = 2; i <= limit; ++i) {
      if (in % i == 0 && out % i == 0) {
        in /= i;
        out /= i;
        limit /= i;
        reduced = true;
        break;
      }
    }
  }
}

SpecLayout Layout(int inRate, int outRate, int length) {
  SpecLayout layout{};
  layout.inStep = inRate;
  layout.phases = outRate;
  ReduceRates(layout.inStep, layout.phases);
  layout.length = (length + 3) / 4 * 4;
  layout.half = layout.length / 2;
  // Single precision on purpose: the prototype count the design relies on.
  float ratio = static_cast<float>(layout.phases) / static_cast<float>(layout.inStep);
  float n = static_cast<float>(layout.length);
  // Both branches aim at half x phases + 1 coefficients. The small addend keeps a product that
  // rounds just below a whole number from being truncated to one less. With 64 taps and 160 to
  // 147, the result is 32 x 147 + 1 = 4705.
  if (ratio >= 1.0f) {
    layout.prototypeCount = static_cast<std::int32_t>((n + 1e-5f) * 0.5f * static_cast<float>(layout.phases)) + 1;
  } else {
    layout.prototypeCount =
        static_cast<std::int32_t>((n * ratio + 1e-5f) * 0.5f * static_cast<float>(layout.inStep)) + 1;
  }
  layout.bytes = kHeaderBytes + 2 * layout.StepCount() + 4 * std::int64_t{layout.phases} * layout.TableFloats() +
                 8 * (layout.PointerCount() + layout.prototypeCount);
  return layout;
}

struct SpecParts {
  std::int16_t* steps;
  float** pointers;
  float* tables;
  double* prototype;
};

// Splits the block in a fixed order: steps, pointers, tables, prototype. The sizes stepped over
// here must stay equal to the terms summed in Layout, or the last part runs past the end of the
// caller's allocation.
SpecParts PartsOf(ResamplerSpec* spec, const SpecLayout& layout) {
  auto* bytes = reinterpret_cast<unsigned char*>(spec) + sizeof(ResamplerSpec);
  SpecParts parts{};
  parts.steps = reinterpret_cast<std::int16_t*>(bytes);
  bytes += 2 * layout.StepCount();
  parts.pointers = reinterpret_cast<float**>(bytes);
  bytes += 8 * layout.PointerCount();
  parts.tables = reinterpret_cast<float*>(bytes);
  bytes += 4 * std::int64_t{layout.phases} * layout.TableFloats();
  parts.prototype = reinterpret_cast<double*>(bytes);
  return parts;
}

// The windowed prototype in phase order: centre, phase 0's taps, each further
// phase's taps, the edge. Returns the sum that normalises it.
double DesignPrototype(double* h, const SpecLayout& layout, double rollOff, double alpha) {
  const std::int64_t L = layout.phases;
  const std::int64_t half = layout.half;
  const std::int64_t P = layout.prototypeCount;
  const double ratio = static_cast<double>(static_cast<float>(L) / static_cast<float>(layout.inStep));
  // D is the larger of the two reduced rates, which puts the cutoff at rollOff times half the
  // lower sample rate, so that converting down filters out what the output rate can't carry.
  const std::int64_t D = ratio >= 1.0 ? L : layout.inStep;
  const std::int64_t M = P - 1;
  const double w = rollOff * std::numbers::pi / static_cast<double>(D);
  const double windowScale = 1.0 / BesselI0(alpha);
  double sum = 0.0;
  auto tap = [&](std::int64_t k) {
    double x = static_cast<double>(k);
    double value = std::sin(w * x) / (x * std::numbers::pi / static_cast<double>(D));
    double ratioToEdge = x / static_cast<double>(M);
    // Reaches 0 at the edge tap, where k equals M; the test below keeps a rounding error from
    // putting a negative number under the root.
    double inside = 1.0 - ratioToEdge * ratioToEdge;
    value *= BesselI0(alpha * (inside > 0.0 ? std::sqrt(inside) : 0.0)) * windowScale;
    // Sums one side of the prototype at multiples of D. Converting up, these are phase 0's taps,
    // so normalising gives that phase unity gain at DC. Converting down, a phase then sums to
    // about inStep / phases, which Resample cancels with its own gain.
    if (k % D == 0) sum += value;
    return value;
  };
  std::int64_t index = 0;
  // The sinc formula would divide by zero at the centre, so its limit there, rollOff, is stored
  // directly.
  h[index++] = rollOff;
  for (std::int64_t j = 1; j < half; ++j) h[index++] = tap(j * L);
  for (std::int64_t p = 1; p < L; ++p) {
    for (std::int64_t j = 0; j < half; ++j) h[index++] = tap(p + j * L);
  }
  h[index] = tap(M);
  return sum;
}

void FillSteps(std::int16_t* steps, std::int64_t I, std::int64_t L) {
  for (std::int64_t j = 0; j < L; ++j) {
    std::int64_t a = j * I;
    steps[a % L] = static_cast<std::int16_t>((a + I) / L - a / L);
  }
  // Phase 0 has one more tap and its table begins one input sample earlier. The step into phase 0
  // is therefore one shorter and the step out of it one longer. For 160 to 147, steps[0] becomes 2
  // instead of 1 and steps[134] becomes 1 instead of 2. With a single phase the two corrections
  // cancel.
  steps[0] = static_cast<std::int16_t>(steps[0] + 1);
  std::int64_t beforeZero = ((L - 1) * I) % L;
  steps[beforeZero] = static_cast<std::int16_t>(steps[beforeZero] - 1);
}

// The prototype is symmetric, so one half of it fills whole tables. Phase 0 is centred on a tap
// and mirrors itself around index half. For the rest, the coefficient at distance p + j * L goes
// to the left side of table p and to the right side of table L - p.
void FillTables(float* const* tables, const double* h, const SpecLayout& layout) {
  const std::int32_t L = layout.phases;
  const std::int32_t half = layout.half;
  const std::int32_t N = layout.length;
  float* zero = tables[0];
  zero[half] = static_cast<float>(h[0]);
  for (std::int32_t t = 0; t + 1 < half; ++t) {
    zero[half + 1 + t] = static_cast<float>(h[1 + t]);
    zero[half - 1 - t] = static_cast<float>(h[1 + t]);
  }
  zero[0] = zero[N] = static_cast<float>(h[layout.prototypeCount - 1]);
  // Skips the centre and phase 0's half - 1 taps; phase 1 begins here.
  const double* next = h + half;
  for (std::int32_t p = 1; p < L; ++p) {
    for (std::int32_t j = 0; j < half; ++j, ++next) {
      tables[p][half - 1 - j] = static_cast<float>(*next);
      tables[L - p][half + j] = static_cast<float>(*next);
    }
  }
}

// The dot products behind DotFloats and DotFloatsDouble, unchecked, so the
// resampling loop calls them without a status per output sample.
inline float SingleDot(const float* a, const float* b, int count) {
  // Sixteen floats per step in four accumulators of four lanes, summed at the end.
  __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps(), sum2 = _mm_setzero_ps(), sum3 = _mm_setzero_ps();
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    sum2 = _mm_add_ps(sum2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
    sum3 = _mm_add_ps(sum3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_add_ps(_mm_add_ps(sum0, sum1), _mm_add_ps(sum2, sum3)));
  float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  // Adds the taps left over after the last group of sixteen, such as the extra tap of phase 0.
  for (; i < count; ++i) sum += a[i] * b[i];
  return sum;
}

inline double DoubleDot(const float* a, const float* b, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return sum;
}

// Where a Resample call starts, in 1/L input samples, and how many outputs it
// makes; 64-bit throughout, as L x (count + g) may pass 2^31.
struct ResampleStart {
  std::int64_t whole;
  double fraction;
  std::int64_t phase;
  std::int64_t position;
  std::int64_t outputs;
};

// Splits the cursor into a whole sample and the nearest of L phases, then counts the outputs that
// fall before the end of the input, rounding up. With 160 to 147, 100 samples from cursor 0 span
// 14700 units, and steps of 160 units give 92 outputs.
ResampleStart StartOf(int count, double cursor, std::int64_t I, std::int64_t L) {
  ResampleStart start{};
  start.whole = static_cast<std::int64_t>(cursor);
  start.fraction = cursor - static_cast<double>(start.whole);
  start.phase = static_cast<std::int64_t>(static_cast<double>(L) * start.fraction + 0.5);
  start.position = start.whole * L + start.phase;
  const std::int64_t end = (count + start.whole) * L;
  start.outputs = start.position < end ? (end - start.position + I - 1) / I : 0;
  return start;
}

ResamplerStatus CheckRates(int inRate, int outRate, int length) {
  return inRate < 1 || outRate < 1 || length < 1 ? kResamplerBadSize : kResamplerOk;
}

}  // namespace

ResamplerStatus ResamplerGetSize(int inRate, int outRate, int length, int* specBytes, int* roundedLength, int* phases) {
  if (!specBytes || !roundedLength || !phases) return kResamplerNullPointer;
  if (ResamplerStatus status = CheckRates(inRate, outRate, length); status != kResamplerOk) return status;
  SpecLayout layout = Layout(inRate, outRate, length);
  // The size is handed back as an int, so a larger block is refused before the conversion.
  if (layout.bytes >= kLargestSpecBytes || !layout.Consistent()) return kResamplerBadArgument;
  *specBytes = static_cast<int>(layout.bytes);
  *roundedLength = layout.length;
  *phases = layout.phases;
  return kResamplerOk;
}

// The block must be at least as large as ResamplerGetSize reported for the same rates and length.
// The finished specification holds pointers into its own block, so a byte copy of it elsewhere
// would still refer to the first one.
ResamplerStatus ResamplerInit(int inRate, int outRate, int length, double rollOff, double alpha, ResamplerSpec* spec,
                              int hint) {
  if (!spec) return kResamplerNullPointer;
  if (ResamplerStatus status = CheckRates(inRate, outRate, length); status != kResamplerOk) return status;
  // Written as negated tests so that NaN, which fails every comparison, is rejected as well.
  if (!(rollOff > 0.0 && rollOff <= 1.0) || !(alpha >= 1.0)) return kResamplerBadArgument;
  SpecLayout layout = Layout(inRate, outRate, length);
  if (layout.bytes >= kLargestSpecBytes || !layout.Consistent()) return kResamplerBadArgument;

  SpecParts parts = PartsOf(spec, layout);
  std::int64_t P = layout.prototypeCount;
  std::memset(parts.prototype, 0, static_cast<std::size_t>(P + 1) * sizeof(double));
  double sum = DesignPrototype(parts.prototype, layout, rollOff, alpha);
  // The sum covers one side without the centre, hence twice the sum plus the centre tap. This must
  // come before FillTables, which copies the coefficients.
  double scale = 1.0 / (parts.prototype[0] + 2.0 * sum);
  if (parts.prototype[0] < 0.0) scale = -scale;
  ScaleDoubles(scale, parts.prototype, static_cast<int>(P));

  std::memset(parts.steps, 0, static_cast<std::size_t>(layout.StepCount()) * sizeof(std::int16_t));
  FillSteps(parts.steps, layout.inStep, layout.phases);
  std::memset(parts.pointers, 0, static_cast<std::size_t>(layout.PointerCount()) * sizeof(float*));
  for (std::int32_t p = 0; p < layout.phases; ++p) parts.pointers[p] = parts.tables + layout.TableFloats() * p;
  std::memset(parts.tables, 0, static_cast<std::size_t>(layout.phases * layout.TableFloats()) * sizeof(float));
  FillTables(parts.pointers, parts.prototype, layout);

  spec->inStep = layout.inStep;
  spec->phases = layout.phases;
  spec->gain = 1.0f;
  spec->half = layout.half;
  spec->mode = hint == kResamplerHintDouble ? kResamplerModeDouble : kResamplerModeSingle;
  spec->steps = parts.steps;
  spec->tables = parts.pointers;
  return kResamplerOk;
}

std::int64_t ResampleOutputCount(int count, double cursor, const ResamplerSpec* spec) {
  if (!spec || count < 1) return 0;
  return StartOf(count, cursor, spec->inStep, spec->phases).outputs;
}

// The input must be readable for half the filter before the cursor and beyond the counted samples,
// and output must hold ResampleOutputCount values for the same count and cursor. Neither is
// checked here.
ResamplerStatus Resample(const float* input, int count, float* output, double scale, double* cursor, int* produced,
                         const ResamplerSpec* spec) {
  if (!input || !output || !cursor || !produced || !spec) return kResamplerNullPointer;
  if (count < 1) return kResamplerBadSize;
  const std::int64_t L = spec->phases;
  const std::int64_t I = spec->inStep;
  const std::int32_t taps = 2 * spec->half;
  const double gain = std::min(1.0, static_cast<double>(L) / static_cast<double>(I)) * spec->gain * scale;
  const ResampleStart start = StartOf(count, *cursor, I, L);
  const float* at = input + start.whole + 1 - spec->half;
  // Phase 0's longer table begins one sample earlier. If rounding took the phase up to L, the
  // first output uses phase 0 of the next sample, and the pointer already fits it without this
  // step.
  if (start.phase == 0) --at;
  // The phase steps by I modulo L without a division per output sample.
  const std::int64_t phaseStep = I % L;
  // Takes the dot product as a parameter, so the mode is tested once per call instead of once per
  // output.
  auto run = [&](auto dot) {
    std::int64_t p = start.position % L;
    for (std::int64_t k = 0; k < start.outputs; ++k) {
      int n = p == 0 ? taps + 1 : taps;
      output[k] = static_cast<float>(dot(spec->tables[p], at, n) * gain);
      at += spec->steps[p];
      p += phaseStep;
      if (p >= L) p -= L;
    }
  };
  if (spec->mode == kResamplerModeDouble) {
    run([](const float* a, const float* b, int n) { return DoubleDot(a, b, n); });
  } else {
    run([](const float* a, const float* b, int n) { return static_cast<double>(SingleDot(a, b, n)); });
  }
  // The cursor moves by exactly outputs * I / L and keeps its unrounded fraction, so rounding to a
  // phase doesn't build up over calls. In the 92-output case it goes from 0 to 14720 / 147, about
  // 100.14. It still counts from the same input start, so a caller that shifts its buffer must
  // shift the cursor too.
  const std::int64_t next = start.position + start.outputs * I;
  *produced = static_cast<int>(start.outputs);
  *cursor = start.fraction + static_cast<double>(next - start.phase) / static_cast<double>(L);
  return kResamplerOk;
}

// Power series in which each term is the previous one times (x / 2 / k) squared. For x = 2 the sum
// runs 1, 2, 2.25, 2.278 and so on, until a term no longer matters at double precision.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  double k = 1.0;
  do {
    double t = (x / 2.0) / k;
    k += 1.0;
    term *= t * t;
    sum += term;
  } while (term >= 1e-21 * sum);
  return sum;
}

ResamplerStatus CopyFloats(const float* source, float* destination, int count) {
  if (!source || !destination) return kResamplerNullPointer;
  if (count < 1) return kResamplerBadSize;
  std::memcpy(destination, source, static_cast<std::size_t>(count) * sizeof(float));
  return kResamplerOk;
}

// Unlike CopyFloats, allows source and destination to overlap, which shifting a buffer down in
// place needs.
ResamplerStatus MoveFloats(const float* source, float* destination, int count) {
  if (!source || !destination) return kResamplerNullPointer;
  if (count < 1) return kResamplerBadSize;
  std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(float));
  return kResamplerOk;
}

ResamplerStatus ZeroFloats(float* destination, int count) {
  if (!destination) return kResamplerNullPointer;
  if (count < 1) return kResamplerBadSize;
  std::memset(destination, 0, static_cast<std::size_t>(count) * sizeof(float));
  return kResamplerOk;
}

ResamplerStatus ZeroDoubles(double* destination, int count) {
  if (!destination) return kResamplerNullPointer;
  if (count < 1) return kResamplerBadSize;
  std::memset(destination, 0, static_cast<std::size_t>(count) * sizeof(double));
  return kResamplerOk;
}

ResamplerStatus ScaleDoubles(double value, double* data, int count) {
  if (!data) return kResamplerNullPointer;
  if (count < 1) return kResamplerBadSize;
  if (value == 1.0) return kResamplerOk;
  // Stores plain zeros, so an infinity or NaN in the data doesn't survive as it would through a
  // multiplication.
  if (value == 0.0) return ZeroDoubles(data, count);
  for (int i = 0; i < count; ++i) data[i] *= value;
  return kResamplerOk;
}

ResamplerStatus DotFloats(const float* a, const float* b, int count, float* result) {
  if (!a || !b || !result) return kResamplerNullPointer;
  if (count < 1) return kResamplerBadSize;
  *result = SingleDot(a, b, count);
  return kResamplerOk;
}

ResamplerStatus DotFloatsDouble(const float* a, const float* b, int count, double* result) {
  if (!a || !b || !result) return kResamplerNullPointer;
  if (count < 1) return kResamplerBadSize;
  *result = DoubleDot(a, b, count);
  return kResamplerOk;
}
