#include "tests/WebDriverSession.h"

#include <jansson.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/httpapi/testing/LoopbackClient.h"
#include "testing/FolderEvents.h"

namespace tessaro_testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kPatience{20};
constexpr int kDriverStarts = 3;
// A driver that gives up announces it only by ending, which no folder event shows.
constexpr std::chrono::milliseconds kDriverEndCheck{100};
// A page that goes away while a script waits in it takes the script's answer
// with it; the driver then only ends the script at its timeout. So one look
// at a condition lasts at most this long before it is asked again (of the
// page that followed).
constexpr std::chrono::milliseconds kLookAtMost{1000};

// The browser's options: no sandbox (tests run as root), nothing that reaches
// out to the network on its own, a profile of its own.
const char* const kBrowserArguments[] = {
    "--headless",           "--no-sandbox",
    "--disable-gpu",        "--disable-quic",
    "--no-first-run",       "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage",    "--window-size=1000,700",
};

fs::path OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Owns one jansson value.
using Json = std::unique_ptr<json_t, decltype(&json_decref)>;
Json Own(json_t* value) { return Json(value, json_decref); }

std::string Dump(const json_t* value) {
  char* text = json_dumps(value, JSON_ENCODE_ANY | JSON_COMPACT);
  std::string dumped = text ? text : "";
  std::free(text);
  return dumped;
}

std::vector<unsigned char> DecodeBase64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string::npos) {
      continue;  // padding and line breaks
    }
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace

void WebDriverSession::StartDriver(const fs::path& log, const fs::path& workFolder) {
  driver_ = std::make_unique<ChildProcess>(OnPath("chromedriver"), std::vector<std::string>{"--port=0"}, log);
  const std::string marker = "started successfully on port ";
  FolderEvents events(workFolder);
  events.WaitUntil(
      [&] {
        const std::string text = ReadFile(log);
        if (const std::size_t at = text.find(marker); at != std::string::npos && text.find('.', at) != std::string::npos) {
          port_ = std::atoi(text.c_str() + at + marker.size());
        }
        return port_ != 0 || driver_->HasEnded();
      },
      kPatience, kDriverEndCheck);
}

std::string WebDriverSession::MissingBrowser() {
  if (OnPath("chromium").empty()) {
    return "chromium is not installed (Debian package chromium)";
  }
  if (OnPath("chromedriver").empty()) {
    return "chromedriver is not installed (Debian package chromium-driver)";
  }
  return {};
}

WebDriverSession::WebDriverSession(const fs::path& workFolder) {
  std::error_code ignored;
  fs::remove_all(workFolder / "profile", ignored);
  fs::create_directories(workFolder / "profile");
  const fs::path log = workFolder / "chromedriver.log";
  // With a free port asked for, the driver takes one on IPv6 and then the
  // same number on IPv4, which another program may hold: it gives up, and a
  // new start picks another.
  for (int attempt = 0; attempt < kDriverStarts && port_ == 0; ++attempt) StartDriver(log, workFolder);
  if (port_ == 0) {
    error_ = "chromedriver did not start: " + ReadFile(log);
    return;
  }
  Json arguments = Own(json_array());
  for (const char* argument : kBrowserArguments) {
    json_array_append_new(arguments.get(), json_string(argument));
  }
  json_array_append_new(arguments.get(), json_string(("--user-data-dir=" + (workFolder / "profile").string()).c_str()));
  // The first tab opens on a blank page. The browser's own start page asks the
  // search engine's site on the network, then falls back to a heavy page of
  // its own, and the driver answers nothing until that has loaded: half a
  // minute and more on a loaded machine.
  Json preferences =
      Own(json_pack("{s:i, s:[s]}", "session.restore_on_startup", 4, "session.startup_urls", "about:blank"));
  Json request = Own(json_pack("{s:{s:{s:s, s:{s:I}, s:{s:s, s:O, s:O}}}}", "capabilities", "alwaysMatch",
                               "browserName", "chrome", "timeouts", "script",
                               static_cast<json_int_t>(kLookAtMost.count()), "goog:chromeOptions", "binary",
                               OnPath("chromium").c_str(), "args", arguments.get(), "prefs", preferences.get()));
  if (const std::optional<std::string> session = Command("POST", "/session", Dump(request.get()))) {
    Json value = Own(json_loads(session->c_str(), JSON_DECODE_ANY, nullptr));
    const char* id = json_string_value(json_object_get(value.get(), "sessionId"));
    sessionId_ = id ? id : "";
  }
}

WebDriverSession::~WebDriverSession() {
  if (IsReady()) {
    Command("DELETE", "/session/" + sessionId_, "");
  }
  if (driver_) {
    driver_->Stop();
  }
}

std::optional<std::string> WebDriverSession::Command(const std::string& method, const std::string& path,
                                                     const std::string& body) {
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  const auto answer = platform::httpapi::testing::Exchange(port_, request);
  if (!answer) {
    error_ = "chromedriver gave no answer to " + method + " " + path;
    errorCode_.clear();
    return std::nullopt;
  }
  Json tree = Own(json_loads(answer->body.c_str(), 0, nullptr));
  const json_t* value = json_object_get(tree.get(), "value");
  const char* code = json_string_value(json_object_get(value, "error"));
  errorCode_ = code ? code : "";
  if (answer->status != 200 || !value) {
    const char* message = json_string_value(json_object_get(value, "message"));
    error_ = method + " " + path + ": " + std::to_string(answer->status) + " " + (message ? message : answer->body);
    return std::nullopt;
  }
  return Dump(value);
}

bool WebDriverSession::Navigate(const std::string& url) {
  Json request = Own(json_pack("{s:s}", "url", url.c_str()));
  return Command("POST", "/session/" + sessionId_ + "/url", Dump(request.get())).has_value();
}

std::optional<std::string> WebDriverSession::Execute(const std::string& body) {
  Json request = Own(json_pack("{s:s, s:[]}", "script", body.c_str(), "args"));
  return Command("POST", "/session/" + sessionId_ + "/execute/sync", Dump(request.get()));
}

bool WebDriverSession::WaitFor(const std::string& condition) {
  // The condition is looked at once, then at each change of the page's
  // elements, attributes or texts. A thrown error counts as not yet: the
  // element it reads may still be coming.
  const std::string script =
      "const done = arguments[arguments.length - 1];"
      "const holds = function () { try { return !!(" + condition + "); } catch (notYet) { return false; } };"
      "if (holds()) { done(true); return; }"
      "const observer = new MutationObserver(function () {"
      "  if (holds()) { observer.disconnect(); done(true); }"
      "});"
      "observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});";
  Json request = Own(json_pack("{s:s, s:[]}", "script", script.c_str(), "args"));
  const std::string body = Dump(request.get());
  for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    if (Command("POST", "/session/" + sessionId_ + "/execute/async", body) == "true") {
      return true;
    }
    if (errorCode_ != "script timeout") {
      return false;
    }
  }
  error_ = "still not true after 20 s: " + condition;
  return false;
}

bool WebDriverSession::ChooseFile(const std::string& selector, const fs::path& file) {
  Json find = Own(json_pack("{s:s, s:s}", "using", "css selector", "value", selector.c_str()));
  const std::optional<std::string> found = Command("POST", "/session/" + sessionId_ + "/element", Dump(find.get()));
  if (!found) {
    return false;
  }
  Json element = Own(json_loads(found->c_str(), 0, nullptr));
  // WebDriver names an element reference by this fixed key.
  const char* id = json_string_value(json_object_get(element.get(), "element-6066-11e4-a52e-4f735466cecf"));
  if (!id) {
    error_ = "no element reference for " + selector + ": " + *found;
    return false;
  }
  Json keys = Own(json_pack("{s:s}", "text", file.c_str()));
  return Command("POST", "/session/" + sessionId_ + "/element/" + id + "/value", Dump(keys.get())).has_value();
}

bool WebDriverSession::Screenshot(const fs::path& file) {
  const std::optional<std::string> value = Command("GET", "/session/" + sessionId_ + "/screenshot", "");
  if (!value) {
    return false;
  }
  Json text = Own(json_loads(value->c_str(), JSON_DECODE_ANY, nullptr));
  const char* base64 = json_string_value(text.get());
  if (!base64) {
    return false;
  }
  const std::vector<unsigned char> png = DecodeBase64(base64);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace tessaro_testing
