#pragma once
// A headless Chromium driven through chromedriver on loopback, for end-to-end
// tests of web pages: open an address, run a script in the page, take a
// screenshot. Only the few WebDriver commands the tests need.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "testing/ChildProcess.h"

namespace tessaro_testing {

class WebDriverSession {
 public:
  // Why browser tests cannot run here (empty when they can).
  static std::string MissingBrowser();

  // Starts chromedriver and one browser with an empty profile in `workFolder`;
  // Error() tells what failed.
  explicit WebDriverSession(const std::filesystem::path& workFolder);
  // Ends the browser session, then chromedriver.
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  bool IsReady() const { return !sessionId_.empty(); }
  const std::string& Error() const { return error_; }

  bool Navigate(const std::string& url);
  // Runs `body` as a function in the page; its result as JSON text (nullopt
  // when the script failed: Error() says why).
  std::optional<std::string> Execute(const std::string& body);
  // Waits until `condition` (an expression in the page) is true, looking at it
  // again whenever the page changes; false after 20 s.
  bool WaitFor(const std::string& condition);
  // Chooses `file` in the file input `selector` (CSS) as a user would in the
  // browser's file dialog.
  bool ChooseFile(const std::string& selector, const std::filesystem::path& file);
  // The visible page as a PNG file.
  bool Screenshot(const std::filesystem::path& file);

 private:
  // One WebDriver command; the "value" member of its answer as JSON text.
  std::optional<std::string> Command(const std::string& method, const std::string& path, const std::string& body);

  // Starts the driver and waits for its port; port_ stays 0 when it ended first.
  void StartDriver(const std::filesystem::path& log, const std::filesystem::path& workFolder);

  std::unique_ptr<ChildProcess> driver_;
  int port_ = 0;
  std::string sessionId_;
  std::string error_;
  // The WebDriver error of the last command ("script timeout", ...); empty when it succeeded.
  std::string errorCode_;
};

}  // namespace tessaro_testing
