#pragma once
// What a host that follows one interface among several asks of this driver
// through `future`: before init it names the interfaces it wants, and after
// init it asks which one the driver took. Both answer ASE_SUCCESS.

#include <cstddef>
#include <cstdint>

namespace asio_driver {

// options: the identifiers (serial numbers, in any case) of the interfaces
// the host wants, most wanted first, separated by kInterfaceSeparator, as a
// NUL-terminated text of at most kInterfaceListSize bytes; or null for none.
// Each later init takes the first of them that is present, and the first
// interface the driver knows when none is.
inline constexpr std::int32_t kPreferInterfacesSelector = 0x54495046;  // 'TIPF'
inline constexpr std::size_t kInterfaceListSize = 256;
inline constexpr char kInterfaceSeparator = ',';
// options: kInterfaceIdentifierSize bytes, which get the identifier of the
// interface the last init took, NUL-terminated; empty when it took none.
inline constexpr std::int32_t kInterfaceInUseSelector = 0x54495553;  // 'TIUS'
inline constexpr std::size_t kInterfaceIdentifierSize = 64;

}  // namespace asio_driver
