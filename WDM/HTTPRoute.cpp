/*
 * Swaps a client's type for its stamp in outgoing packets and refuses tags outside printable
 * ASCII.
 */
#include "WDM/HTTPRoute.h"

#include "WDM/CommandPacket.h"

bool IsFourCharacterCode(ULONG tag) {
  for (int shift = 0; shift < 32; shift += 8) {
    const auto character = static_cast<UCHAR>(tag >> shift);
    // Tag 0x41424344 passes; 0x00000012 fails at its lowest byte, 0x12.
    if (character < 0x20 || character > 0x7E) return false;
  }
  return true;
}

bool StampHTTPRoute(UCHAR* packet, ULONG length, ULONG clientType, ULONG stamp) {
  if (length < kHTTPProxyRouteOffset + sizeof(ULONG)) return true;
  const ULONG tag = ReadPacketU32(packet + kHTTPProxyRouteOffset);
  if (tag == clientType) {
    WritePacketU32(packet + kHTTPProxyRouteOffset, stamp);
    return true;
  }
  return IsFourCharacterCode(tag);
}
