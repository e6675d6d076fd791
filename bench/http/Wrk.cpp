/*
 * Runs the wrk load generator as a command and turns its text report into figures. A request other
 * than a plain GET is first written as a Lua script, which has to exist until the command has
 * returned and is then removed. The report is read line by line, each line recognised by its first
 * words, so figures whose lines are missing stay at zero.
 */
#include "Wrk.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/httpapi/testing/CommandOutput.h"

namespace {

// "1.23ms", "850.00us", "1.02s" in milliseconds.
double Milliseconds(const std::string& text) {
  // atof stops at the unit. "us" and "ms" are tested before the bare "s" that both contain:
  // "850.00us" gives 0.85 and "1.02s" gives 1020.
  const double value = std::atof(text.c_str());
  if (text.find("us") != std::string::npos) return value / 1000;
  if (text.find("ms") != std::string::npos) return value;
  if (text.find('s') != std::string::npos) return value * 1000;
  return value;
}

// A Lua string literal of `text`, every byte escaped.
std::string LuaString(const std::string& text) {
  std::string literal = "\"";
  // Unsigned, so that bytes above 127 give 128 to 255 and not negative numbers. "GET" becomes
  // \71\69\84; a backslash or the closing quote follows each number, so no digit of the text can
  // run into it.
  for (unsigned char c : text) {
    literal += '\\';
    literal += std::to_string(c);
  }
  return literal + "\"";
}

// wrk's script for the request, in a file of its own; none for a plain GET.
std::filesystem::path WriteScript(const WrkRequest& request) {
  // The empty path tells `RunWrk` to leave out the -s option.
  if (request.method == "GET" && request.headers.empty() && request.body.empty()) return {};
  const std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("wrk-request-" + std::to_string(::getpid()) + ".lua");
  std::ofstream lua(script);
  lua << "wrk.method = " << LuaString(request.method) << "\nwrk.body = " << LuaString(request.body) << "\n";
  for (const auto& [name, value] : request.headers)
    lua << "wrk.headers[" << LuaString(name) << "] = " << LuaString(value) << "\n";
  // The stream closes on return, so the script is complete on disk before wrk opens it.
  return script;
}

}  // namespace

WrkFigures RunWrk(const std::string& url, int connections, int seconds, const WrkRequest& request) {
  // wrk refuses to run with fewer connections than threads: 2 connections get 2 threads, 100 get
  // 4.
  const int threads = std::min(connections, 4);
  const std::filesystem::path script = WriteScript(request);
  const std::string output = platform::httpapi::testing::CommandOutput(
      "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
      "s --latency " + (script.empty() ? "" : "-s " + script.string() + " ") + url + " 2>&1");
  if (!script.empty()) {
    std::error_code ignored;
    std::filesystem::remove(script, ignored);
  }
  WrkFigures figures;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "Requests/sec:") {
      figures.requestsPerSecond = std::atof(second.c_str());
      // Set only by this line of the report, so a wrk that failed before its summary leaves `ok`
      // false.
      figures.ok = true;
    } else if (first == "Latency" && second != "Distribution") {
      // The thread statistics give average, deviation and maximum; the average is already in
      // `second`. The heading "Latency Distribution" is kept out by the condition.
      std::string deviation, slowest;
      words >> deviation >> slowest;
      figures.maxMilliseconds = Milliseconds(slowest);
    } else if (first == "50%") {
      figures.p50Milliseconds = Milliseconds(second);
    } else if (first == "90%") {
      figures.p90Milliseconds = Milliseconds(second);
    } else if (first == "99%") {
      figures.p99Milliseconds = Milliseconds(second);
    } else if (second == "requests") {
      figures.requests = std::atof(first.c_str());
    } else if (first == "Non-2xx") {
      // "Non-2xx or 3xx responses: N"
      std::string word, count;
      while (words >> word) count = word;
      figures.errors += std::atof(count.c_str());
    } else if (first == "Socket" && second == "errors:") {
      // "connect 0, read 12, write 0, timeout 3" is split at the commas, and the number after each
      // part's last space is added: 15 in all.
      for (std::string part; std::getline(words, part, ',');) {
        const size_t space = part.find_last_of(' ');
        figures.errors += std::atof(part.substr(space + 1).c_str());
      }
    }
  }
  return figures;
}
