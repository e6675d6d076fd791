#pragma once

// Kernel benchmarks are named "<Primitive>/<Level>/<length>", where <Level> is one of the level
// suffixes (Generic, Sse, ..., Sse41) or the name of a peer (glibc, ...). After the usual report,
// the shared main prints, for every primitive and length, each level's and peer's speed-up over
// the Generic level measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "analyzer/dsp/SimdLevel.h"

namespace SignalKernels::Bench {

// Registers body for every level this processor can run, as "<primitive>/<Level>", for the
// lengths 64, 256, 1024, 4096, 16384 and 65536. body(state, level) runs the timed loop with
// state.range(0) elements.
template <typename Body>
void RegisterEveryLevel(const std::string& primitive, Body body) {
  for (std::int32_t level = 0; level < kLevelCount; ++level) {
    if (!ProcessorSupportsLevel(level)) continue;
    const std::string name = primitive + "/" + std::string(kLevelSuffixes[level]);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [body, level](benchmark::State& state) { body(state, level); })
        ->RangeMultiplier(4)
        ->Range(64, 65536);
  }
}

// Registers a peer (for example the C library's scalar function) under "<primitive>/<peer>".
template <typename Body>
void RegisterPeer(const std::string& primitive, const std::string& peer, Body body) {
  const std::string name = primitive + "/" + peer;
  benchmark::RegisterBenchmark(name.c_str(), body)->RangeMultiplier(4)->Range(64, 65536);
}

// Called once at start-up by the shared main; each benchmark file defines its registrations
// with a static initialiser such as:
//   const bool registered = (RegisterEveryLevel("VecAdd", ...), true);

}  // namespace SignalKernels::Bench
