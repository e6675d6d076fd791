#pragma once
// Second-order filter sections: the holders of an equaliser band's designed
// coefficients, each with its per-sample operation and stability test.

#include <cstdint>

// Gives a type != from its ==.
template <typename T>
class EqualityComparable {
 public:
  friend bool operator!=(const T& left, const T& right) { return !(left == right); }
};

class FilterBase {
 public:
  virtual ~FilterBase() = default;
  virtual std::int32_t NumeratorOrder() const = 0;
  virtual std::int32_t DenominatorOrder() const = 0;
  virtual std::int32_t StateCount() const = 0;
  virtual bool IsStable() const = 0;
};

template <typename T>
class DirectFormSOSFilter;

template <>
class DirectFormSOSFilter<float> : public FilterBase, public EqualityComparable<DirectFormSOSFilter<float>> {};

template <typename T>
class DirectForm2TransposeSOS;

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2); the identity when built.
template <>
class DirectForm2TransposeSOS<float> : public DirectFormSOSFilter<float> {
 public:
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

  std::int32_t NumeratorOrder() const override { return 2; }
  std::int32_t DenominatorOrder() const override { return 2; }
  std::int32_t StateCount() const override { return 2; }
  bool IsStable() const override;
  // Transposed direct form II in double, the two state words kept as floats.
  virtual float ProcessSample(float input, float* state) const;

  friend bool operator==(const DirectForm2TransposeSOS& left, const DirectForm2TransposeSOS& right) {
    return left.b0 == right.b0 && left.b1 == right.b1 && left.b2 == right.b2 && left.a1 == right.a1 &&
           left.a2 == right.a2;
  }
};

template <typename T>
class AllPassLatticeSOS;

// c0 + c1 A(z), A the second-order all-pass of reflection coefficients k1, k2;
// the identity when built.
template <>
class AllPassLatticeSOS<float> : public FilterBase, public EqualityComparable<AllPassLatticeSOS<float>> {
 public:
  float k1 = 0.0f, k2 = 0.0f, c0 = 1.0f, c1 = 0.0f;

  std::int32_t NumeratorOrder() const override { return 2; }
  std::int32_t DenominatorOrder() const override { return 2; }
  std::int32_t StateCount() const override { return 2; }
  bool IsStable() const override;
  virtual float ProcessSample(float input, float* state) const;

  friend bool operator==(const AllPassLatticeSOS& left, const AllPassLatticeSOS& right) {
    return left.k1 == right.k1 && left.k2 == right.k2 && left.c0 == right.c0 && left.c1 == right.c1;
  }
};
