#pragma once
// The driver's own selectors of IASIO::future, for a host that follows one
// interface among several: before init it names the interfaces it wants, and
// after init it asks which one the driver took. Both answer ASE_SUCCESS; the
// driver answers any other selector ASE_NotPresent.

#include <cstddef>
#include <cstdint>

namespace tessaro_asio {

// options: the identifiers (serial numbers, in any case) of the interfaces
// the host wants, most wanted first, separated by commas, as a NUL-terminated
// text of at most kInterfaceListSize bytes; or null for none. Each later init
// takes the first of them that is present, and the first interface the
// driver knows when none is.
inline constexpr std::int32_t kSelectorPreferInterfaces = 0x54530001;
inline constexpr std::size_t kInterfaceListSize = 256;
// options: kInterfaceIdentifierSize bytes, which get the identifier of the
// interface the last init took, NUL-terminated; empty when it took none.
inline constexpr std::int32_t kSelectorInterfaceInUse = 0x54530002;
inline constexpr std::size_t kInterfaceIdentifierSize = 64;
inline constexpr char kInterfaceSeparator = ',';

}  // namespace tessaro_asio
