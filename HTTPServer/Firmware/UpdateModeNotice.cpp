/*
 * Answers requests below the identifier of an interface in update mode with a 503 page: CanHandle
 * asks the updater whether the path's first segment is such an interface, and Handle puts it into
 * the text.
 */
#include "HTTPServer/Firmware/UpdateModeNotice.h"

#include "HTTP/ErrorResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTPServer/Firmware/UpdateProcessor.h"

UpdateModeNotice::UpdateModeNotice(std::shared_ptr<USBUpdater::Updater> updater) : updater_(std::move(updater)) {}

bool UpdateModeNotice::CanHandle(const HTTP::Request& request) {
  const std::string uid = PathSegment(request.path, 1);
  // The list page "/" has an empty segment and is turned down without asking the updater.
  return !uid.empty() && updater_->IsUpdateDevice(uid) == USBUpdater::kSuccess;
}

std::unique_ptr<HTTP::RequestBodyHandler> UpdateModeNotice::Handle(HTTP::Request request) {
  // The identifier is one an interface in update mode reported, not just any text of the path.
  const std::string uid = PathSegment(request.path, 1);
  return std::make_unique<HTTP::IgnoredRequestBodyHandler>(HTTP::MakeErrorResponse(
      503, request.headers,
      "The interface " + uid +
          " waits in update mode for a firmware image: its own pages are back once it has taken one. "
          "Give it one with \"Update firmware\" beside it on the list of interfaces (/)."));
}
