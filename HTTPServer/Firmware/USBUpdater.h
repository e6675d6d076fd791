#pragma once
// What the firmware-update URLs ask of the updater of interfaces in USB update
// mode: whether an identifier is such an interface, its model, the progress of
// its update, and the start of an update with an image.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace USBUpdater {

enum Error : int {
  kSuccess = 0,       // done, or update started
  kNotFound = 1,      // no update-mode interface with that identifier, or its link is not open
  kFailed = 2,        // the update failed, or the interface took one already while it stays
  kBadSignature = 3,  // the image's signature check failed
  kWrongModel = 4,    // the image is not for the interface's model
  kInProgress = 5,    // an update of that interface is under way
};

struct Progress {
  std::string op;  // the phase: "Preparing..." to "Success", or "Error"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool failed = false;
};

// Reports the end of an update. Shared by the one who waits and the update's
// thread, so neither can leave the other with a dangling promise; one that is
// dropped unset reads as a failed update.
using Completion = std::shared_ptr<std::promise<Error>>;

// Called from any request thread at once.
class Updater {
 public:
  virtual ~Updater() = default;
  // kSuccess when an open update-mode interface has the identifier.
  virtual Error IsUpdateDevice(const std::string& uid) = 0;
  virtual Error GetModelName(const std::string& uid, std::string& modelName) = 0;
  virtual Error GetProgress(const std::string& uid, Progress& progress) = 0;
  // kSuccess: the update has started and sets `completion` when it ends;
  // anything else: nothing was started and `completion` is left alone.
  virtual Error Update(const std::string& uid, const std::string& image, Completion completion) = 0;
  // The checks an update makes first, without an interface: the signature,
  // then the model when `modelName` is known (kSuccess, kBadSignature or kWrongModel).
  virtual Error CheckImage(const std::string& image, const std::optional<std::string>& modelName) = 0;
  // kSuccess once an open update-mode interface has the identifier; kNotFound
  // when `within` passes first or the updater stops.
  virtual Error WaitForUpdateDevice(const std::string& uid, std::chrono::milliseconds within) = 0;
};

// Answers as the updater does before it has started: no interface in update mode.
class NoUpdater : public Updater {
 public:
  Error IsUpdateDevice(const std::string&) override { return kNotFound; }
  Error GetModelName(const std::string&, std::string&) override { return kNotFound; }
  Error GetProgress(const std::string&, Progress&) override { return kNotFound; }
  Error Update(const std::string&, const std::string&, Completion) override { return kNotFound; }
  Error CheckImage(const std::string&, const std::optional<std::string>&) override { return kNotFound; }
  Error WaitForUpdateDevice(const std::string&, std::chrono::milliseconds) override { return kNotFound; }
};

}  // namespace USBUpdater
