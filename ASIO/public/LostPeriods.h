#pragma once
// What a host learns from this driver of the periods its interface lost.
//
// Every period the interface's clock runs moves the sample position on by a
// period, whether or not the host is called for it: a position that moved on
// by more than a period between two buffer switches says how many periods
// the host never had (their input never came, or the driver was held up past
// them, or the host took too long over an earlier one). Periods the host had
// but whose output reached the interface too late to play move it on as any
// other; `future` with kLostPeriodsSelector counts them too, with those the
// host never had: the periods lost since the host's last start, written to
// the 64-bit count its options point to (ASE_SUCCESS). kPlayedLatePeriodsSelector
// answers, the same way, how many of them were lost only by being played
// late; a host that made no output buffers has none.

#include <cstdint>

namespace asio_driver {

inline constexpr std::int32_t kLostPeriodsSelector = 0x544C5350;        // 'TLSP'
inline constexpr std::int32_t kPlayedLatePeriodsSelector = 0x544C504C;  // 'TLPL'

}  // namespace asio_driver
