#pragma once

#include <string>

// One wrk run against a URL on this machine.
struct WrkFigures {
    bool ok = false;
    double requestsPerSecond = 0;
    double p50Milliseconds = 0;
    double p90Milliseconds = 0;
    double p99Milliseconds = 0;
    double maxMilliseconds = 0;  // the slowest request
    double errors = 0;  // socket errors and non-2xx answers
    double requests = 0;  // answered in the whole run
};

WrkFigures RunWrk(const std::string& url, int connections, int seconds);
