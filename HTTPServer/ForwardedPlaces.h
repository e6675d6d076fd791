#pragma once

#include <cstddef>

#include "HTTP/HeldRequestLimit.h"

// The places that requests forwarded to the interfaces take from all
// interfaces' share while they wait for their answers, each keeping one of
// the server's threads: the datastore polls, which an interface holds until
// its settings change, apart from every other request, so however many pages
// watch the interfaces, the pages and the settings writes keep theirs.
struct SharedForwardedPlaces {
  explicit SharedForwardedPlaces(std::size_t maximum) : requests(maximum), polls(maximum) {}

  HTTP::HeldRequestLimit requests;  // page loads, settings writes and uploads
  HTTP::HeldRequestLimit polls;
};
