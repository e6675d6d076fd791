#pragma once
// What a client's request that changes an interface (its settings, its mode,
// its firmware) must carry, beyond a "Host" that names this computer.

#include "HTTP/HeaderMap.h"
#include "HTTP/Request.h"
#include "HTTP/Response.h"

// Any method but GET, HEAD and OPTIONS.
bool IsWrite(const HTTP::Request& request);

// Sent by no page at all (no "Origin"), or by a page this service served,
// under whatever name the browser reached it: a page of another site may
// send a simple POST without asking first, and its browser sends its cookies
// and the password the user typed in nowhere, but always its own "Origin".
bool FromOwnOrigin(const HTTP::Request& request);

// "Unsecure-Auth-QUVO" with the interface's password, compared in a time that
// tells nothing of how much of a guess was right.
bool CarriesInterfacePassword(const HTTP::Request& request);

// 401 naming the header the password goes in.
HTTP::Response PasswordNeededResponse(const HTTP::HeaderMap& requestHeaders);
