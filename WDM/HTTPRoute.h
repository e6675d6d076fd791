#pragma once
// How an interface's HTTP answer finds the client that asked for it. Any
// program may open clients of any type, so a type names no one client: the
// driver puts the sending client's stamp (its connection handle) in place of
// its type in the route tag of every proxy packet it sends, the interface
// echoes the tag in its answer, and the driver routes the answer by the stamp
// and gives it back the client's type as it copies it into that client's
// ring, so the program sees the tag it wrote.

#include "platform/base/WindowsTypes.h"

// What became of an answer packet given to the client its stamp names.
enum class HTTPRouteResult {
  kDelivered,
  kNoRoom,   // the client's reader has not read far enough; the packet may be given again
  kDropped,  // no such client, no ring, a packet too long, or a reader given up on
};

// Whether an answer may wait for its client's reader to make room.
enum class HTTPRoomWait { kMayWait, kGiveUp };

// Stamps the route tag of a proxy packet a client sends: the client's own
// `clientType` becomes `stamp`; any other four-character code stays (its
// answer reaches no client). False, with the packet unchanged, for a tag that
// is no four-character code: such a tag could name another client's stamp. A
// packet too short for a tag is left alone.
bool StampHTTPRoute(UCHAR* packet, ULONG length, ULONG clientType, ULONG stamp);

// Four printable characters, as every client type and route tag programs write.
bool IsFourCharacterCode(ULONG tag);
