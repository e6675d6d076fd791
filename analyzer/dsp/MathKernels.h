#pragma once

// What the math family offers besides its dispatched members (declared in KernelDispatch.h).

namespace SignalKernels {

// The scalar arctangent of level 1, in double precision, for the elements whose group fails its
// vector test: special values by the table of atan2, NaN as y + x.
float VecAtan2Special(float y, float x);

}  // namespace SignalKernels
