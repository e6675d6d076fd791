/*
 * Serves the update URLs of interfaces. Handle checks a POST's origin and password; then the
 * method, the last path segment and whether the interface is in update mode choose the answer. An
 * upload to an interface in update mode goes straight to the updater; one to a running interface
 * is first checked, then restarts it and waits for its return. Restarts and model questions go as
 * requests through the processor chain to whichever processor serves the interface. Update results
 * come back through a promise whose future the upload's handler waits on.
 */
#include "HTTPServer/Firmware/UpdateProcessor.h"

#include <future>
#include <utility>

#include "DriverCommon/Log/Log.h"
#include "HTTP/CachingRequestBodyHandler.h"
#include "HTTP/ErrorResponse.h"
#include "HTTP/IgnoredRequestBodyHandler.h"
#include "HTTP/StreamableReader.h"
#include "HTTPServer/ConnectedUids.h"
#include "HTTPServer/InterfaceForwarder.h"
#include "HTTPServer/InterfaceWrites.h"

namespace {

constexpr char kImageField[] = "image";
constexpr char kRestartPath[] = "/update/servicetype";
constexpr std::size_t kUpdateSegmentLength = 7;  // "/update"
// Where a running interface names its model, as its update mode does in "/update/model_name".
constexpr char kModelPath[] = "/model_name";
// Longer than any model name: an answer past it names none.
constexpr std::size_t kMaxModelNameBytes = 256;

std::unique_ptr<HTTP::RequestBodyHandler> Answer(HTTP::Response response) {
  return std::make_unique<HTTP::IgnoredRequestBodyHandler>(std::move(response));
}

std::unique_ptr<HTTP::RequestBodyHandler> Text(std::string text) {
  return Answer(HTTP::Response(200, {}, std::make_unique<quvo::FullStringStreamable>(std::move(text)), {}));
}

std::unique_ptr<HTTP::RequestBodyHandler> Error(int status, const HTTP::Request& request, std::string message = {}) {
  return Answer(HTTP::MakeErrorResponse(status, request.headers, std::move(message)));
}

constexpr char kInProgressMessage[] = "There is an update in progress. Please wait until it is finished.";

std::unique_ptr<HTTP::RequestBodyHandler> UpdateInProgressResponse(const HTTP::Request& request) {
  return Error(409, request, kInProgressMessage);
}

// The update's result; one that does not come within the deadline, or whose
// promise was dropped unset, is a failure.
USBUpdater::Error AwaitUpdate(std::future<USBUpdater::Error> result, std::chrono::milliseconds deadline,
                              const std::string& uid) {
  // Giving up doesn't end the update: the promise is the updater's, and the future of a promise
  // doesn't block when it is destroyed, so a late result is simply not read.
  if (result.wait_for(deadline) != std::future_status::ready) {
    TESSARO_LOG(kLogInfo, "Update of %s did not end within %lld ms\n", uid.c_str(),
                static_cast<long long>(deadline.count()));
    return USBUpdater::kFailed;
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    TESSARO_LOG(kLogInfo, "Update of %s ended without a result\n", uid.c_str());
    return USBUpdater::kFailed;
  }
}

HTTP::Response UpdateResponse(USBUpdater::Error result, const HTTP::HeaderMap& requestHeaders) {
  switch (result) {
    case USBUpdater::kSuccess:
      return HTTP::Response(204, {}, std::make_unique<quvo::EmptyStreamable>(), {});
    case USBUpdater::kBadSignature:
      TESSARO_LOG(kLogInfo, "Signature is invalid or image is malformed.\n");
      return HTTP::MakeErrorResponse(403, requestHeaders,
                                     "Update was not properly signed or incomplete. Please re-download and try again.");
    case USBUpdater::kWrongModel:
      TESSARO_LOG(kLogInfo, "uploadeed file is not for device\n");
      return HTTP::MakeErrorResponse(403, requestHeaders, "The update does not apply to your device.");
    case USBUpdater::kInProgress:
      TESSARO_LOG(kLogInfo, "Another update of the device is under way\n");
      return HTTP::MakeErrorResponse(409, requestHeaders, kInProgressMessage);
    default:
      TESSARO_LOG(kLogInfo, "Error performing update\n");
      return HTTP::MakeErrorResponse(403, requestHeaders, "Update failed to upload into device. Please try again");
  }
}

// The image the form carried; empty when it had no such field.
const std::string& ImageIn(const std::map<std::string, std::string>& fields) {
  // Static because a reference to it is returned. Otherwise the reference points into `fields`,
  // which must outlive its use.
  static const std::string kNoImage;
  const auto image = fields.find(kImageField);
  return image == fields.end() ? kNoImage : image->second;
}

// Keeps only the image, and only up to the limit: the handler answers 413
// past it without calling `finish`.
std::unique_ptr<HTTP::RequestBodyHandler> ImageBodyHandler(std::size_t maxImageBytes,
                                                           HTTP::CachingRequestBodyHandler::FinishFunction finish) {
  // The 5 bytes of the name "image" come on top of the image's limit: 1000 allowed image bytes
  // make a limit of 1005.
  return std::make_unique<HTTP::CachingRequestBodyHandler>(std::move(finish), std::vector<std::string>{kImageField},
                                                           maxImageBytes + sizeof kImageField - 1);
}

// The answer `handler` gives without a body; none when the exchange broke off.
std::optional<HTTP::Response> FinishWithoutBody(HTTP::RequestBodyHandler& handler) {
  try {
    return handler.Finish();
  } catch (const std::exception& error) {
    TESSARO_LOG(kLogInfo, "The restart's answer broke off: %s\n", error.what());
    return std::nullopt;
  } catch (...) {
    TESSARO_LOG(kLogInfo, "The restart's answer broke off\n");
    return std::nullopt;
  }
}

HTTP::Response HandleImageUpload(USBUpdater::Updater& updater, std::chrono::milliseconds deadline,
                                 const std::string& uid, const HTTP::HeaderMap& requestHeaders,
                                 const std::map<std::string, std::string>& fields) {
  auto completion = std::make_shared<std::promise<USBUpdater::Error>>();
  std::future<USBUpdater::Error> result = completion->get_future();
  // Handed over whole: a promise the updater drops unset then breaks the wait.
  USBUpdater::Error error = updater.Update(uid, ImageIn(fields), std::move(completion));
  // A refusal from Update comes back at once and nothing is waited for; the wait is only for an
  // update that has started.
  if (error == USBUpdater::kSuccess) {
    error = AwaitUpdate(std::move(result), deadline, uid);
  }
  return UpdateResponse(error, requestHeaders);
}

}  // namespace

// Counts what stands between slashes, from 0, so a leading slash makes segment 0 empty: for
// "/abc/update/uid" index 1 gives "abc" and index 2 "update". Past the end the result is empty,
// except that a path without a slash comes back whole for any index.
std::string PathSegment(const std::string& path, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t skipped = 0; skipped < index; ++skipped) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      return skipped == 0 ? path : std::string();
    }
    start = slash + 1;
  }
  const std::size_t end = path.find('/', start);
  return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A trailing slash gives an empty name: "/abc/update/" ends in "", which matches none of the names
// the handlers know.
std::string LastPathSegment(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgressText(const USBUpdater::Progress& progress) {
  // The phase is one of the updater's fixed words and needs no escaping.
  return "{\n\t\"op\": \"" + progress.op + "\",\n\t\"done\": \"" + std::to_string(progress.done) +
         "\",\n\t\"total\": \"" + std::to_string(progress.total) + "\"\n}\n";
}

// The chain holds this processor, so the pointer back is weak: a strong one would make a cycle and
// neither would be freed.
UpdateProcessor::UpdateProcessor(std::weak_ptr<HTTP::ProcessorChain> chain,
                                 std::shared_ptr<USBUpdater::Updater> updater, FirmwareUpdateSettings settings,
                                 OriginCheck listedOrigin)
    : chain_(std::move(chain)),
      updater_(std::move(updater)),
      settings_(settings),
      listedOrigin_(std::move(listedOrigin)) {}

bool UpdateProcessor::InUpdateMode(const std::string& uid) {
  return updater_->IsUpdateDevice(uid) == USBUpdater::kSuccess;
}

// Two kinds of path are taken: anything with the identifier followed by "/update/", whatever the
// method, and a GET of "/abc/servicetype" while abc is in update mode. For a running interface the
// second is left to the other processors in the chain.
bool UpdateProcessor::CanHandle(const HTTP::Request& request) {
  const std::string uid = PathSegment(request.path, 1);
  if (request.method == "GET" && LastPathSegment(request.path) == "servicetype" && InUpdateMode(uid) &&
      request.path.find(uid + "/servicetype") != std::string::npos) {
    return true;
  }
  return request.path.find(uid + "/update/") != std::string::npos;
}

bool UpdateProcessor::FromTrustedOrigin(const HTTP::Request& request) {
  if (FromOwnOrigin(request)) {
    return true;
  }
  // The header is used without a check, so this relies on FromOwnOrigin returning true for a
  // request without an Origin. With no listedOrigin_ set, only the own origin passes.
  return listedOrigin_ && listedOrigin_(*HTTP::FindHeader(request.headers, "Origin"));
}

// Both checks stand before HandlePost, so an upload is refused before a handler for its body
// exists. The restart inside an upload doesn't pass here again; it relies on the checks its own
// POST has passed. GET needs neither, and other methods get 405.
std::unique_ptr<HTTP::RequestBodyHandler> UpdateProcessor::Handle(HTTP::Request request) {
  TESSARO_LOG(kLogInfo, "%s %s\n", request.method.c_str(), request.path.c_str());
  if (request.method == "POST") {
    // A simple cross-origin POST needs no preflight: without this any web page
    // could restart an interface or upload to it.
    if (!FromTrustedOrigin(request)) {
      TESSARO_LOG(kLogInfo, "Refused %s from origin %s\n", request.path.c_str(),
                  HTTP::FindHeader(request.headers, "Origin")->c_str());
      return Error(403, request);
    }
    // A restart takes the interface's audio away and an upload replaces its
    // firmware: both need the password its datastore takes.
    if (!CarriesInterfacePassword(request)) {
      TESSARO_LOG(kLogInfo, "Refused %s without the interface's password\n", request.path.c_str());
      return Answer(PasswordNeededResponse(request.headers));
    }
    return HandlePost(std::move(request));
  }
  if (request.method == "GET") {
    return HandleGet(request);
  }
  return Error(405, request);
}

// servicetype is answered in either mode, so a page can follow an interface through its restart:
// "netiodevice", "offline", then "netiofirmwareupdate". The other names are served only in update
// mode and give 409 outside it. A name whose updater call fails, for instance because the
// interface has just gone, falls through to 404.
std::unique_ptr<HTTP::RequestBodyHandler> UpdateProcessor::HandleGet(const HTTP::Request& request) {
  const std::string uid = PathSegment(request.path, 1);
  const std::string last = LastPathSegment(request.path);
  const bool updateMode = InUpdateMode(uid);
  if (last == "servicetype") {
    if (updateMode) {
      return Text("netiofirmwareupdate");
    }
    return Text(ConnectedUids::Instance().Contains(uid) ? "netiodevice" : "offline");
  }
  if (!updateMode) {
    return UpdateInProgressResponse(request);
  }
  if (last == "uid") {
    return Text(uid);
  }
  std::string modelName;
  if (last == "model_name" && updater_->GetModelName(uid, modelName) == USBUpdater::kSuccess) {
    return Text(std::move(modelName));
  }
  USBUpdater::Progress progress;
  if (last == "progress" && updater_->GetProgress(uid, progress) == USBUpdater::kSuccess) {
    return Text(ProgressText(progress));
  }
  return Error(404, request);
}

// The mode is asked once, so the branches agree even if the interface comes or goes meanwhile.
// servicetype restarts a running interface and is a plain 200 for one already in update mode.
// update takes an image in either mode, but a running interface has to be connected; the rest gets
// 409 outside update mode and 404 in it.
std::unique_ptr<HTTP::RequestBodyHandler> UpdateProcessor::HandlePost(HTTP::Request request) {
  const std::string uid = PathSegment(request.path, 1);
  const std::string last = LastPathSegment(request.path);
  const bool updateMode = InUpdateMode(uid);
  if (last == "servicetype") {
    if (!updateMode) {
      return RestartIntoUpdateMode(std::move(request), uid);
    }
    return Answer(HTTP::Response(200, {}, std::make_unique<quvo::EmptyStreamable>(), {}));
  }
  if (!updateMode) {
    if (last == "update" && ConnectedUids::Instance().Contains(uid)) {
      return UploadForRunningInterface(request, uid);
    }
    return UpdateInProgressResponse(request);
  }
  if (last == "update") {
    return UploadImage(request, uid);
  }
  return Error(404, request);
}

std::unique_ptr<HTTP::RequestBodyHandler> UpdateProcessor::RestartIntoUpdateMode(HTTP::Request request,
                                                                                 const std::string& uid) {
  const std::size_t found = request.path.find(kRestartPath);
  if (found == std::string::npos) {
    return Error(404, request);  // servicetype deeper under the update path names nothing
  }
  // "/abc/update/servicetype" becomes "/abc/servicetype", the path the restart is forwarded under.
  // This processor doesn't take a POST to that path, so the chain's search doesn't lead back here.
  request.path.erase(found, kUpdateSegmentLength);
  const auto chain = chain_.lock();
  // The forwarder pointer below is borrowed from `processor`, which has to stay until the restart
  // call returns. A chain already gone, no processor or another kind of processor all end in 405.
  const auto processor = chain ? chain->FindProcessor(request) : nullptr;
  // Only the interface's forwarder carries the mark of the restart, which it
  // carries for no client.
  auto* forwarder = dynamic_cast<InterfaceForwarder*>(processor.get());
  if (!forwarder) {
    return Error(405, request);
  }
  TESSARO_LOG(kLogInfo, "Forwarding request to UID %s to reboot into update mode\n", uid.c_str());
  return forwarder->RestartIntoUpdateMode(std::move(request));
}

std::unique_ptr<HTTP::RequestBodyHandler> UpdateProcessor::UploadImage(const HTTP::Request& request,
                                                                       const std::string& uid) {
  // The function runs after this call has returned, once the body is in, so it keeps copies of the
  // identifier and headers and a share in the updater instead of references to the request.
  return ImageBodyHandler(settings_.maxImageBytes,
                          [updater = updater_, deadline = settings_.deadline, uid,
                           headers = request.headers](std::map<std::string, std::string> fields) {
                            return HandleImageUpload(*updater, deadline, uid, headers, fields);
                          });
}

std::unique_ptr<HTTP::RequestBodyHandler> UpdateProcessor::UploadForRunningInterface(const HTTP::Request& request,
                                                                                     const std::string& uid) {
  // The server stops before the chain that holds this processor goes, so the
  // processor outlives every request it answers.
  return ImageBodyHandler(settings_.maxImageBytes,
                          [this, uid, headers = request.headers](std::map<std::string, std::string> fields) {
                            return CheckRestartAndUpdate(uid, headers, fields);
                          });
}

// Each step starts only when the one before has succeeded, and the image waits in `fields`
// meanwhile. A badly signed or wrong image gives 403, a refused restart 502, an interface that
// stays away 504. The request may wait up to restartDeadline and then again up to the update's
// deadline.
HTTP::Response UpdateProcessor::CheckRestartAndUpdate(const std::string& uid, const HTTP::HeaderMap& requestHeaders,
                                                      const std::map<std::string, std::string>& fields) {
  // What can be checked without the interface is checked while it still
  // plays: a wrong image leaves it running.
  const USBUpdater::Error refused = updater_->CheckImage(ImageIn(fields), RunningInterfaceModel(uid));
  if (refused != USBUpdater::kSuccess) {
    return UpdateResponse(refused, requestHeaders);
  }
  if (!RestartForUpload(uid, requestHeaders)) {
    TESSARO_LOG(kLogInfo, "%s did not take the restart into update mode\n", uid.c_str());
    return HTTP::MakeErrorResponse(502, requestHeaders,
                                   "The interface did not restart into update mode. Please try again.");
  }
  // Update would find no interface before a scan has opened it, so the upload has to wait for
  // that.
  if (updater_->WaitForUpdateDevice(uid, settings_.restartDeadline) != USBUpdater::kSuccess) {
    TESSARO_LOG(kLogInfo, "%s did not come back in update mode within %lld ms\n", uid.c_str(),
                static_cast<long long>(settings_.restartDeadline.count()));
    return HTTP::MakeErrorResponse(504, requestHeaders,
                                   "The interface restarted but did not come back in update mode.");
  }
  return HandleImageUpload(*updater_, settings_.deadline, uid, requestHeaders, fields);
}

// Asks for "/abc/model_name" as a client would, through the chain, but from within this process. A
// missing chain, processor or answer, a status other than 200, an empty name or one past 256 bytes
// gives no model; CheckImage then checks the signature alone.
std::optional<std::string> UpdateProcessor::RunningInterfaceModel(const std::string& uid) {
  HTTP::Request question{"GET", "/" + uid + kModelPath, {}, {}};
  const auto chain = chain_.lock();
  const auto processor = chain ? chain->FindProcessor(question) : nullptr;
  // The handler lives while its answer's body is read.
  const auto handler = processor ? processor->Handle(std::move(question)) : nullptr;
  const std::optional<HTTP::Response> answer = handler ? FinishWithoutBody(*handler) : std::nullopt;
  if (answer && answer->status == 200 && answer->body) {
    quvo::ReadAllResult model = quvo::ReadAll(*answer->body, kMaxModelNameBytes, kMaxModelNameBytes);
    if (!model.failed && !model.bytes.empty()) {
      return std::move(model.bytes);
    }
  }
  TESSARO_LOG(kLogInfo, "%s does not name its model: the model is checked in update mode\n", uid.c_str());
  return std::nullopt;
}

bool UpdateProcessor::RestartForUpload(const std::string& uid, HTTP::HeaderMap uploadHeaders) {
  // Asked as the uploading page would ask a restart itself, with its password
  // and origin, but without the image's body.
  for (const char* body : {"Content-Length", "Content-Type", "Transfer-Encoding"}) {
    // Left in, these headers would announce a body that the restart request doesn't have.
    uploadHeaders.erase(body);
  }
  const std::unique_ptr<HTTP::RequestBodyHandler> handler =
      RestartIntoUpdateMode(HTTP::Request{"POST", "/" + uid + kRestartPath, {}, std::move(uploadHeaders)}, uid);
  const std::optional<HTTP::Response> answer = FinishWithoutBody(*handler);
  // Only 200 counts: the 405 for an interface without a forwarder and an exchange that broke off
  // both lead the caller to its 502.
  return answer && answer->status == 200;
}
