#pragma once
// One plot's point set. Every array holds four spare floats beyond the count
// so that vector kernels may read in groups of four.

#include <cstdint>
#include <memory>

class GraphDataFunc {
 public:
  virtual ~GraphDataFunc() = default;
  virtual float Evaluate(float x) const = 0;
};

class ConstantGraphDataFunc : public GraphDataFunc {
 public:
  explicit ConstantGraphDataFunc(float value) : value_(value) {}
  float Evaluate(float) const override { return value_; }

 private:
  float value_;
};

class GraphData {
 public:
  static constexpr std::uint32_t kSpareFloats = 4;

  virtual ~GraphData() = default;

  // Both replace the arrays and end exactly at x1. A count whose arrays
  // cannot be had leaves the data empty, without arrays.
  void FillLinear(float x0, float x1, std::uint32_t count, const GraphDataFunc& f);
  // A bound not above 0 is replaced: x1 by 1, x0 by x1 / 1000.
  void FillLogarithmic(float x0, float x1, std::uint32_t count, const GraphDataFunc& f);
  // Takes both arrays, each of count + 4 floats; z stays.
  void Adopt(std::uint32_t count, float* x, float* y);
  // New arrays (z too when the dimension is 3); the contents are not kept.
  void Resize(std::uint32_t count, std::int32_t dimension);

  std::uint32_t count = 0;
  std::unique_ptr<float[]> x;
  std::unique_ptr<float[]> y;
  std::unique_ptr<float[]> z;

 private:
  template <typename Step>
  void Fill(float first, float last, std::uint32_t count, const GraphDataFunc& f, Step position);
};
