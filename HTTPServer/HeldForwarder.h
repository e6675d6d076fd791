#pragma once

#include <memory>
#include <string>

#include "HTTPServer/ForwardedPlaces.h"
#include "HTTPServer/InterfaceForwarder.h"

// An interface's forwarder as the web server serves it. The interface may hold
// a request (a datastore poll waits for its next change) and the server's
// thread waits all that while, so every forwarded request takes places until
// its answer has gone, and is answered 503 at once when one is missing:
//  - a datastore poll takes one of this interface's poll places and one of
//    all interfaces' (SharedForwardedPlaces), so the watchers of one interface
//    never take the places of another, nor of any page load or write;
//  - any other request takes one of the places all interfaces share. One whose
//    body is still to come holds it while the body comes, which takes no thread
//    and may take long: a settings write (a body of at most kSettingsWriteBytes)
//    leaves a quarter of those places to requests without a body, an upload
//    (a larger body) takes at most a quarter and at most kUploadsPerInterface
//    of this interface's, so clients that send their bodies slowly leave the
//    pages and the settings writes of every interface places of their own.
//    (Page loads hold their places for a few milliseconds each: a quarter
//    serves thousands a second.)
// A client's request that changes the interface is refused from its head,
// before any place is taken for its body, when a page of another origin sent
// it (403) or it lacks the interface's password (401). No client may send the
// mark that restarts the interface into its update mode (400).
class HeldForwarder : public InterfaceForwarder {
 public:
  static constexpr std::size_t kPollsPerInterface = 32;
  static constexpr std::size_t kUploadsPerInterface = 16;
  static constexpr std::size_t kSettingsWriteBytes = 16 * 1024;

  // `prefix` is the forwarder's: "/" + the interface's identifier.
  HeldForwarder(std::shared_ptr<HTTP::Processor> forwarder, const std::string& prefix,
                std::shared_ptr<SharedForwardedPlaces> shared);

  bool CanHandle(const HTTP::Request& request) override { return forwarder_->CanHandle(request); }
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> RestartIntoUpdateMode(HTTP::Request request) override;

  // This interface's own places, with what all interfaces share; handlers
  // keep them until their answers have gone, even when the interface has.
  struct Places;

 private:
  std::unique_ptr<HTTP::RequestBodyHandler> Forward(HTTP::Request request);

  std::shared_ptr<HTTP::Processor> forwarder_;
  const std::string pollPath_;
  std::shared_ptr<Places> places_;
};
