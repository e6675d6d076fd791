#pragma once

#include <map>
#include <string>

// One wrk run against a URL on this machine.
struct WrkFigures {
  bool ok = false;
  double requestsPerSecond = 0;
  double p50Milliseconds = 0;
  double p90Milliseconds = 0;
  double p99Milliseconds = 0;
  double maxMilliseconds = 0;  // the slowest request
  double errors = 0;           // socket errors and non-2xx answers
  double requests = 0;         // answered in the whole run
};

// What each request of a run sends other than a plain GET.
struct WrkRequest {
  std::string method = "GET";
  std::map<std::string, std::string> headers;
  std::string body;
};

WrkFigures RunWrk(const std::string& url, int connections, int seconds, const WrkRequest& request = {});
