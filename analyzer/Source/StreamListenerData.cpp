#include "analyzer/Source/StreamListenerData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ASIO/public/InterfaceSelectors.h"
#include "ASIO/public/LostPeriods.h"

namespace {

// The host's preferred period when the driver's own can be bettered.
constexpr std::int32_t kPreferredPeriod = 1024;

}  // namespace

StreamListener::Data::Data(StreamListener* owner) : listener_(owner) {}

StreamListener::Data::~Data() { TakeDown(); }

bool StreamListener::Data::Load(const UString& name) {
  if (!InstalledAsioDrivers::Get().LoadByName(name.c_str(), connection_)) return false;
  state_ = kLoaded;
  return true;
}

bool StreamListener::Data::Initialise(std::string* message) {
  driverInfo_.asioVersion = 2;
  driverInfo_.sysRef = nullptr;
  if (connection_.Init(&driverInfo_) != ASE_OK) {
    *message = driverInfo_.errorMessage;
    return false;
  }
  state_ = kInitialised;
  return true;
}

void StreamListener::Data::PreferInterfaces(const std::vector<std::string>& identifiers) {
  std::string list;
  for (auto identifier = identifiers.begin(); identifier != identifiers.end(); ++identifier) {
    if (identifier->empty() || std::find(identifiers.begin(), identifier, *identifier) != identifier) continue;
    if (!list.empty()) list += asio_driver::kInterfaceSeparator;
    list += *identifier;
  }
  // A driver without the selector answers it not present and takes its first interface.
  if (connection_.driver && list.size() < asio_driver::kInterfaceListSize) {
    connection_.driver->future(asio_driver::kPreferInterfacesSelector, list.data());
  }
}

std::string StreamListener::Data::InterfaceInUse() {
  char identifier[asio_driver::kInterfaceIdentifierSize] = {};
  if (!connection_.driver ||
      connection_.driver->future(asio_driver::kInterfaceInUseSelector, identifier) != ASE_SUCCESS) {
    return "";
  }
  return std::string(identifier, strnlen(identifier, sizeof identifier));
}

bool StreamListener::Data::Register() {
  registered_ = ASIODispatch::Instance().Register(this, &callbacks_);
  return registered_;
}

bool StreamListener::Data::Start(bool afterReset) {
  lastPosition_ = kNoPosition;
  lostAtLastSwitch_.reset();
  held_.Prepare(preferredSize_);
  resetAfter_.reset();
  if (afterReset && lastSwitch_.came > 0) resetAfter_ = lastSwitch_;
  if (!afterReset) lostAtStop_.store(0, std::memory_order_relaxed);
  if (!connection_.driver || connection_.driver->start() != ASE_OK) return false;
  state_ = kStarted;
  return true;
}

void StreamListener::Data::ForgetDriverRequests() {
  rateChanged_.store(false);
  resetRequested_.store(false);
}

std::int32_t StreamListener::Data::PreferredSize(std::int32_t minimum, std::int32_t maximum, std::int32_t preferred,
                                                 std::int32_t granularity) {
  if (granularity <= 0 || minimum == maximum) return preferred;
  std::int32_t size = (kPreferredPeriod / granularity) * granularity;
  if (size <= minimum) return preferred;
  while (size > maximum) size -= granularity;
  return size;
}

std::int32_t StreamListener::Data::QueryDriver() {
  IASIO* driver = connection_.driver;
  if (!driver) {
    inputChannels_ = 0;
    return -1;
  }
  std::int32_t outputChannels = 0;
  if (driver->getChannels(&inputChannels_, &outputChannels) != ASE_OK) return -1;
  if (driver->getBufferSize(&minimumSize_, &maximumSize_, &preferredSize_, &granularity_) != ASE_OK) return -2;
  preferredSize_ = PreferredSize(minimumSize_, maximumSize_, preferredSize_, granularity_);
  if (driver->getSampleRate(&sampleRate_) != ASE_OK) return -3;
  const double rate = sampleRate_ > 0.0 && sampleRate_ < 4294967296.0 ? sampleRate_ : 0.0;
  SampleRateChanged(rate);
  rateChanged_.store(false);
  outputReady_ = driver->outputReady() == ASE_OK;
  countsLostPeriods_ = DriverLostPeriods().has_value();
  return 0;
}

ASIOError StreamListener::Data::CreateBuffers() {
  inputBuffers_ = std::clamp(inputChannels_, 0, kMaxInputBuffers);
  const std::int32_t count = inputBuffers_;
  for (std::int32_t k = 0; k < count; ++k) bufferInfos_[k] = ASIOBufferInfo{ASIOTrue, k, {nullptr, nullptr}};
  IASIO* driver = connection_.driver;
  lastCall_ = "createBuffers";
  if (!driver) return ASE_NotPresent;
  buffersAsked_ = true;
  if (ASIOError error = driver->createBuffers(bufferInfos_.data(), count, preferredSize_, &callbacks_);
      error != ASE_OK) {
    return error;
  }
  for (std::int32_t k = 0; k < count; ++k) {
    channelInfos_[k] = ASIOChannelInfo{};
    channelInfos_[k].channel = bufferInfos_[k].channelNum;
    channelInfos_[k].isInput = bufferInfos_[k].isInput;
    lastCall_ = "getChannelInfo";
    if (ASIOError error = driver->getChannelInfo(&channelInfos_[k]); error != ASE_OK) return error;
  }
  lastCall_ = "getLatencies";
  if (ASIOError error = driver->getLatencies(&inputLatency_, &outputLatency_); error != ASE_OK) return error;
  state_ = kBuffersCreated;
  return ASE_OK;
}

void StreamListener::Data::TakeDown() {
  IASIO* driver = connection_.driver;
  if (state_ == kStarted && driver) driver->stop();
  // The driver has stopped calling: the period held is lost with the rest of a reset.
  lostAtStop_.fetch_add(held_.Drop(), std::memory_order_relaxed);
  if (registered_) ASIODispatch::Instance().Unregister(this);
  registered_ = false;
  if (buffersAsked_ && driver) driver->disposeBuffers();
  buffersAsked_ = false;
  inputBuffers_ = 0;
  if (connection_.index != -1) InstalledAsioDrivers::Get().Close(connection_);
  connection_.driver = nullptr;
  state_ = kClosed;
}

void StreamListener::Data::UseBuffers(std::int32_t left, std::int32_t right) {
  leftBuffer_.store(left, std::memory_order_relaxed);
  rightBuffer_.store(right, std::memory_order_relaxed);
}

const std::int32_t* StreamListener::Data::InputBuffer(std::int32_t buffer, std::int32_t half) const {
  if (buffer < 0 || buffer >= inputBuffers_ || channelInfos_[buffer].type != ASIOSTInt32LSB) return nullptr;
  return static_cast<const std::int32_t*>(bufferInfos_[buffer].buffers[half & 1]);
}

std::int64_t StreamListener::Data::FramesPassedOver(std::int64_t position, const SwitchTime& now) {
  // The driver's position moves on over periods it never handed over.
  std::int64_t passedOver = 0;
  if (position != kNoPosition) {
    if (lastPosition_ != kNoPosition) passedOver = std::max<std::int64_t>(position - lastPosition_ - preferredSize_, 0);
    lastPosition_ = position;
  }
  // A reset starts the driver's position afresh: the time from the last
  // period before holds the frames lost, and those lost at the stop come
  // before them. The interface's inputs ran on for all of that time, not for
  // a whole number of periods of either length, so it is counted to the
  // frame: rounded to periods, the tools' pictures would shift by up to half
  // a period at every reset.
  if (const std::optional<SwitchTime> before = std::exchange(resetAfter_, std::nullopt)) {
    passedOver += FramesBetween(*before, now) + lostAtStop_.exchange(0, std::memory_order_relaxed);
  }
  return passedOver;
}

std::int64_t StreamListener::Data::FramesBetween(const SwitchTime& before, const SwitchTime& now) const {
  const double rate = std::max(sampleRate_, 1.0);
  const auto frames = [rate](platform::Ticks span) {
    return std::llround(static_cast<double>(span) / platform::kTicksPerSecond * rate);
  };
  // By the interface's clock where the driver tells when both periods began:
  // the switches themselves come as late as the driver's thread woke, which
  // would put the frames after the reset up to a quarter of a millisecond off.
  if (before.began > 0 && now.began > before.began) {
    return std::max<std::int64_t>(frames(now.began - before.began) - before.frames, 0);
  }
  // Else by the switches, each as late as the other: the one after came as
  // its own period ended.
  if (now.came <= before.came) return 0;
  return std::max<std::int64_t>(frames(now.came - before.came) - now.frames, 0);
}

std::optional<std::uint64_t> StreamListener::Data::DriverLostPeriods() {
  std::uint64_t lost = 0, playedLate = 0;
  IASIO* driver = connection_.driver;
  if (!driver || driver->future(asio_driver::kLostPeriodsSelector, &lost) != ASE_SUCCESS) return std::nullopt;
  if (driver->future(asio_driver::kPlayedLatePeriodsSelector, &playedLate) != ASE_SUCCESS) playedLate = 0;
  return lost - std::min(lost, playedLate);
}

bool StreamListener::Data::HeldPeriodWrittenOver(std::int64_t passedOver) {
  if (!countsLostPeriods_) return false;
  const std::optional<std::uint64_t> lost = DriverLostPeriods();
  const bool writtenOver =
      lost && lostAtLastSwitch_ && *lost - *lostAtLastSwitch_ > static_cast<std::uint64_t>(passedOver / preferredSize_);
  lostAtLastSwitch_ = lost;
  return writtenOver;
}

void StreamListener::Data::MoveHeldPeriodToRing() {
  const platform::Ticks came = held_.MoveTo(ring_);
  if (came == 0) return;
  platform::Ticks none = 0;
  firstPeriodTime_.compare_exchange_strong(none, came, std::memory_order_relaxed);
  lastPeriodTime_.store(came, std::memory_order_relaxed);
}

void StreamListener::Data::BufferSwitch(std::int32_t index, std::int64_t position, double rate, platform::Ticks began) {
  const platform::Ticks now = platform::ProcessClock().Now();
  lastSwitch_ = SwitchTime{now, began, preferredSize_};
  std::int64_t lostBefore = FramesPassedOver(position, lastSwitch_);
  if (HeldPeriodWrittenOver(lostBefore)) {
    lostBefore += held_.Drop();
  } else {
    MoveHeldPeriodToRing();
  }
  const std::int32_t left = leftBuffer_.load(std::memory_order_relaxed);
  const std::int32_t right = rightBuffer_.load(std::memory_order_relaxed);
  if (left >= 0 && right >= 0) {
    // The period's own rate where the driver says it, else the one it told last.
    const std::uint32_t periodRate =
        rate > 0.0 && rate < 4294967296.0 ? static_cast<std::uint32_t>(rate) : listener_->SampleRate();
    held_.Hold(InputBuffer(left, index), InputBuffer(right, index), lostBefore, periodRate, now);
    // A driver that does not count its periods lost never tells: nothing to wait for.
    if (!countsLostPeriods_) MoveHeldPeriodToRing();
  }
  if (outputReady_ && connection_.driver) connection_.driver->outputReady();
}

void StreamListener::Data::SampleRateChanged(double rate) {
  const auto whole = static_cast<std::uint32_t>(rate > 0.0 && rate < 4294967296.0 ? rate : 0.0);
  listener_->DriverRateChanged(whole);
  rateChanged_.store(true, std::memory_order_release);
}

void StreamListener::Data::ResetRequested() { resetRequested_.store(true, std::memory_order_release); }
