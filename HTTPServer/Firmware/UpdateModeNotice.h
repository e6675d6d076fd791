#pragma once
// The pages of an interface that waits in USB update mode: it has no
// forwarder then, and without this its link on the control pages would answer
// a bare 404. Every path under its identifier says where it is and how it
// comes back instead; the update URLs stay the update processor's.

#include <memory>

#include "HTTP/Processor.h"
#include "HTTPServer/Firmware/USBUpdater.h"

class UpdateModeNotice : public HTTP::Processor {
 public:
  explicit UpdateModeNotice(std::shared_ptr<USBUpdater::Updater> updater);

  // "/" + identifier and everything below it, while that interface waits in update mode.
  bool CanHandle(const HTTP::Request& request) override;
  // 503 with the notice, whatever the method.
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

 private:
  std::shared_ptr<USBUpdater::Updater> updater_;
};
