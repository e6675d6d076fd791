#pragma once
// The firmware-update URLs: "/" + identifier + "/update/..." for any interface,
// and GET "/" + identifier + "/servicetype" for one in USB update mode. A
// running interface is sent into its update mode through its forwarder; an
// interface in update mode takes an uploaded image through the updater, and
// the upload is answered when the update has ended. An image uploaded for a
// running interface is checked first and sent only once the interface,
// restarted for it, is back in update mode: a wrong image never stops one.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "HTTP/Processor.h"
#include "HTTP/ProcessorChain.h"
#include "HTTPServer/Firmware/USBUpdater.h"

struct FirmwareUpdateSettings {
  // The largest image taken; a larger upload is answered 413 and goes nowhere.
  std::size_t maxImageBytes = 32 * 1024 * 1024;
  // How long an upload may wait for its update to end before it counts as failed.
  std::chrono::milliseconds deadline = std::chrono::minutes(10);
  // How long a running interface sent an image may take to come back in update mode.
  std::chrono::milliseconds restartDeadline = std::chrono::seconds(30);
};

// The text between the first "/" and the next (the rest of the path when there
// is no second "/", the whole path when there is no "/").
std::string PathSegment(const std::string& path, std::size_t index);
// The text after the last "/"; the whole path when it has none.
std::string LastPathSegment(const std::string& path);
// The five-line JSON object the control pages poll during an update.
std::string ProgressText(const USBUpdater::Progress& progress);

class UpdateProcessor : public HTTP::Processor {
 public:
  // Whether a page of another origin may send this service's update POSTs:
  // the hosts and interfaces the service lists.
  using OriginCheck = std::function<bool(const std::string& origin)>;

  // `chain` finds a running interface's forwarder; it is held weakly, as the
  // chain holds this processor.
  UpdateProcessor(std::weak_ptr<HTTP::ProcessorChain> chain, std::shared_ptr<USBUpdater::Updater> updater,
                  FirmwareUpdateSettings settings, OriginCheck listedOrigin);

  bool CanHandle(const HTTP::Request& request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

 private:
  bool InUpdateMode(const std::string& uid);
  bool FromTrustedOrigin(const HTTP::Request& request);
  std::unique_ptr<HTTP::RequestBodyHandler> HandleGet(const HTTP::Request& request);
  std::unique_ptr<HTTP::RequestBodyHandler> HandlePost(HTTP::Request request);
  std::unique_ptr<HTTP::RequestBodyHandler> RestartIntoUpdateMode(HTTP::Request request, const std::string& uid);
  std::unique_ptr<HTTP::RequestBodyHandler> UploadImage(const HTTP::Request& request, const std::string& uid);
  std::unique_ptr<HTTP::RequestBodyHandler> UploadForRunningInterface(const HTTP::Request& request,
                                                                      const std::string& uid);
  HTTP::Response CheckRestartAndUpdate(const std::string& uid, const HTTP::HeaderMap& requestHeaders,
                                       const std::map<std::string, std::string>& fields);
  // The model a running interface names on its own pages; none when it does not tell.
  std::optional<std::string> RunningInterfaceModel(const std::string& uid);
  bool RestartForUpload(const std::string& uid, HTTP::HeaderMap uploadHeaders);

  std::weak_ptr<HTTP::ProcessorChain> chain_;
  std::shared_ptr<USBUpdater::Updater> updater_;
  FirmwareUpdateSettings settings_;
  OriginCheck listedOrigin_;
};
