/*
 * Brings captured audio from an ASIO driver to the analysis. Open takes the driver from loading to
 * its start; DrainCaptureRings, paced by a 1/60 s timer, then moves frames from the capture ring
 * into blocks for the processor and acts on the driver's reset requests and rate changes. Reopen
 * wraps Open and deals with its failures, also when an interface comes or goes. wanted_ records
 * whether capture is meant to be on, which lets a failed open be tried again, and CloseDriver
 * clears it.
 */
#include "analyzer/Source/StreamListener.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/StreamListenerData.h"
#include "analyzer/Source/Value.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/Warning.h"
#include "platform/clock/Clock.h"
#include "platform/debug/DebugOutput.h"

namespace {

constexpr double kDrainPeriod = 1.0 / 60.0;
// What is pending beyond a block goes in the next, a 1/60 s later: the
// analysis catches up after a hold-up of the GUI thread in a few ticks.
constexpr std::int32_t kLargestBlock = 32767;
// Blocks hold at least this many seconds of frames.
constexpr std::uint32_t kBlocksPerSecond = 15;
constexpr char kUsableDriverName[] = "Tessaro";
// How long a notice of what happened to the interfaces stays up.
constexpr double kNoticeSeconds = 10.0;

UString Widened(const char* text) {
  UString wide;
  for (const char* c = text; *c; ++c) wide.push_back(static_cast<unsigned char>(*c));
  return wide;
}

// To the program's log (the terminal too with --verbose), as one line.
void LogLine(const std::string& text) { OutputDebugStringA((text + "\n").c_str()); }

}  // namespace

// What went wrong in an open: the step and the driver's own words.
struct StreamListener::OpenFailure {
  // Worded to follow "failed while"; empty when no listed driver has the name.
  std::string step;
  std::string detail;
  // The driver found no interface to initialise: the notice says so.
  bool noInterface = false;
};

StreamListener::StreamListener(Device* device)
    : device_(device),
      blockLeft_(std::make_unique<float[]>(kLargestBlock)),
      blockRight_(std::make_unique<float[]>(kLargestBlock)),
      block_{blockLeft_.get(), blockRight_.get()},
      warn_([](const UString& text) { Grandel::ShowWarning(text, Grandel::LocalizedString("Quvo Audio")); }),
      data_(std::make_unique<Data>(this)),
      watch_(std::make_unique<ConnectedInterfacesWatch>([this] { InterfacesChanged(); })) {
  interfaces_.Refresh();
  ListDrivers();
  if (!drivers_.empty()) {
    current_ = drivers_.front();
    ListInputChannels();
    PublishInputNames();
  }
}

StreamListener::~StreamListener() {
  // The watch goes first, so that no interface change can reopen the driver during the teardown.
  watch_.reset();
  removeLock_.TryAcquire();
  // DeliverBlock holds the same lock round ProcessBlock; it is settled before the driver and the
  // listeners go.
  removeLock_.ReleaseAndWait();
  CloseDriver();
  if (boundLeft_) boundLeft_->RemoveListener(this);
  if (boundRight_) boundRight_->RemoveListener(this);
}

void StreamListener::SetAudioProcessor(AudioProcessor* processor) {
  processor_ = processor;
  // DriverRateChanged passes on later rates only, so a processor set now needs the present one.
  if (processor_) processor_->SetRateMultipleFor(SampleRate());
}

// Fills drivers_ with the installed drivers whose name contains kUsableDriverName. The result is
// that list: the return value is false either way.
bool StreamListener::ListDrivers() {
  drivers_.clear();
  if (!data_) return false;
  InstalledAsioDrivers& installed = InstalledAsioDrivers::Get();
  std::vector<std::array<char16_t, InstalledAsioDrivers::kNameBuffer>> names(installed.Count());
  std::vector<char16_t*> buffers;
  for (auto& name : names) buffers.push_back(name.data());
  const std::int32_t count = installed.GetNames(buffers.data(), static_cast<std::int32_t>(buffers.size()));
  const UString usable = Widened(kUsableDriverName);
  for (std::int32_t i = 0; i < count; ++i) {
    UString name(buffers[i]);
    if (name.find(usable) == UString::npos) continue;
    drivers_.push_back(DeviceInfo{name, name, -1, 0});
  }
  return false;
}

void StreamListener::SetSelector(Selector* selector) {
  selector_ = selector;
  if (selector_ && noticeText_) selector_->InterfaceNoticeChanged(*noticeText_);
}

bool StreamListener::OpenDriver(const DeviceInfo& driver) {
  // Opening again would cost the audio of a close and an open for nothing.
  if (data_->State() == Data::kStarted && driver.name == current_.name) {
    wanted_ = true;
    return true;
  }
  return Reopen(driver);
}

// Runs Open and settles what follows. On failure the half-open driver is taken down and both
// inputs are cleared, yet wanted_ is set so that InterfacesChanged can try again once an interface
// is there.
bool StreamListener::Reopen(const DeviceInfo& driver, bool afterReset) {
  std::unique_ptr<OpenFailure> failure = Open(driver, afterReset);
  if (!failure) {
    wanted_ = true;
    // After a success the next failure of this driver warns again.
    warnedDrivers_.erase(driver.name);
    UpdateNotice();
    return true;
  }
  TakeDriverDown();
  UseInput(left_, ChannelEntry::None());
  UseInput(right_, ChannelEntry::None());
  // A name no installed driver has is no failed open (the ghost device's own).
  if (failure->step.empty()) return false;
  wanted_ = true;
  ReportFailure(*failure);
  UpdateNotice();
  return false;
}

// Returns null on success, else the step that failed; what was set up until then is left for
// Reopen to take down. The steps build on each other: the buffers must exist before the channels
// can be listed, and the channels before inputs are chosen.
std::unique_ptr<StreamListener::OpenFailure> StreamListener::Open(const DeviceInfo& driver, bool afterReset) {
  auto fail = [](std::string step, std::string detail = {}) {
    return std::make_unique<OpenFailure>(OpenFailure{std::move(step), std::move(detail)});
  };
  TakeDriverDown();
  UseInput(left_, ChannelEntry::None());
  UseInput(right_, ChannelEntry::None());
  auto found =
      std::find_if(drivers_.begin(), drivers_.end(), [&](const DeviceInfo& d) { return d.name == driver.name; });
  if (found == drivers_.end()) return fail("");
  current_ = *found;
  Data& data = *data_;
  if (!data.Load(current_.name)) return fail("creating it");
  // The interface chosen first, else the one measured until now: a reset
  // never moves the capture to another while either is there.
  data.PreferInterfaces({chosenInterface_, measuredInterface_});
  measuredInterface_.clear();
  std::string message;
  if (!data.Initialise(&message)) {
    auto failure = fail("initialising it", message);
    failure->noInterface = true;
    return failure;
  }
  measuredInterface_ = InterfaceIdentifier(data.InterfaceInUse());
  // The first interface measured becomes the chosen one, so that later opens ask for it first.
  if (chosenInterface_.empty()) chosenInterface_ = measuredInterface_;
  if (std::int32_t query = data.QueryDriver(); query != 0) {
    static const char* const kQueries[] = {"reading its channel counts", "reading its buffer sizes",
                                           "reading its sample rate"};
    // The negated result picks the text, -2 giving "reading its buffer sizes"; the clamp keeps
    // other values inside the array.
    return fail(kQueries[std::clamp(-query, 1, 3) - 1]);
  }
  if (data.PeriodFrames() <= 0 || data.PeriodFrames() > kLargestPeriod) {
    return fail("choosing its buffer size",
                "a period of " + std::to_string(data.PeriodFrames()) + " frames does not fit the capture ring");
  }
  if (!data.Register()) return fail("registering its callbacks", "every callback slot is taken");
  if (ASIOError created = data.CreateBuffers(); created != ASE_OK) {
    return fail(std::string("creating its buffers (") + data.LastCall() + ")", "error " + std::to_string(created));
  }
  ListInputChannels();
  ChooseInputs();
  if (selector_) selector_->ChannelsChanged(inputs_);
  // The driver has just been read anew, so earlier requests are dropped; the rate is therefore
  // handed over here and not left to the next drain.
  data.ForgetDriverRequests();
  TakeSampleRate(SampleRate());
  PublishInputNames();
  // A reset goes on with the frames captured before it, the time it took lost between.
  if (!afterReset) data.Ring().Discard();
  SetPeriod(kDrainPeriod);
  // The timer runs before the driver starts; should that start fail, Reopen stops the timer
  // through TakeDriverDown.
  Start(false);
  if (!data.Start(afterReset)) return fail("starting it");
  return nullptr;
}

void StreamListener::ReportFailure(const OpenFailure& failure) {
  std::string text = "Opening the driver \"" + current_.name.ToUTF8() + "\" failed while " + failure.step;
  if (!failure.detail.empty()) text += ": " + failure.detail;
  LogLine(text);
  // The order matters: a missing interface returns before the insert, so it does not use up the
  // driver's one warning.
  if (failure.noInterface || !warnedDrivers_.insert(current_.name).second) return;
  if (warn_) warn_(UString(text.c_str(), UString::kUTF8));
}

// The first two channels are the defaults, and saved device values override them where they name a
// listed channel. `notify` is false so that the choice is not written back to those values. With
// fewer than two channels both sides stay as they are.
void StreamListener::ChooseInputs() {
  if (inputs_.size() < 2) return;
  SetLeftInput(inputs_[0], false);
  SetRightInput(inputs_[1], false);
  auto saved = [this](std::int32_t param, bool left) {
    Value* value = device_ ? device_->GetGlobalValue(param) : nullptr;
    if (!value) return;
    const float display = value->GetDisplay();
    // Written as a negation so that NaN is refused too; 2.0 picks the third channel.
    if (!(display >= 0.0f) || display >= static_cast<float>(inputs_.size())) return;
    const ChannelEntry& entry = inputs_[static_cast<std::size_t>(display)];
    left ? SetLeftInput(entry, false) : SetRightInput(entry, false);
  };
  saved(DeviceGhost::kLeftInput, true);
  saved(DeviceGhost::kRightInput, false);
}

// Clearing wanted_ sets this apart from TakeDriverDown: InterfacesChanged then no longer reopens
// the driver, and UpdateNotice shows nothing.
bool StreamListener::CloseDriver() {
  wanted_ = false;
  TakeDriverDown();
  return false;
}

void StreamListener::TakeDriverDown() {
  Stop();
  data_->TakeDown();
}

void StreamListener::UpdateNotice() {
  // Capture closed on purpose shows nothing about interfaces.
  if (!wanted_) return;
  // The driver may know an interface before the list's watch has told of it.
  if (!measuredInterface_.empty() && !interfaces_.Find(measuredInterface_)) interfaces_.Refresh();
  const auto notice = notice_.Update(data_->State() == Data::kStarted, measuredInterface_, interfaces_);
  if (!notice) return;
  ShowNotice(notice->text);
  // What happened is told for a while; that none is there, while it holds.
  noticeExpiry_.Stop();
  if (notice->lasting) return;
  noticeExpiry_.SetPeriod(kNoticeSeconds);
  noticeExpiry_.Start(true);
}

void StreamListener::ShowNotice(const UString& text) {
  noticeText_ = text;
  LogLine(text.empty() ? std::string("Interface notice gone") : "Interface notice: " + text.ToUTF8());
  if (selector_) selector_->InterfaceNoticeChanged(text);
}

void StreamListener::InterfacesChanged() {
  interfaces_.Refresh();
  // The driver's own watch resets an open driver, and takes the interface
  // chosen when it came again; a closed one has no watch. A reset that came
  // while the driver was being opened is not lost either.
  const bool closed = data_->State() < Data::kStarted;
  // The driver is open on another interface although the chosen one is in the list.
  const bool chosenAway = !closed && !chosenInterface_.empty() && interfaces_.Find(chosenInterface_) &&
                          measuredInterface_ != chosenInterface_;
  if (wanted_ && ((closed && !interfaces_.Empty()) || chosenAway)) {
    Reopen(current_);
    return;
  }
  UpdateNotice();
}

bool StreamListener::ListInputChannels() {
  inputs_.clear();
  if (data_->State() < Data::kBuffersCreated) return false;
  for (const ASIOChannelInfo& info : data_->Channels()) {
    // One character longer than the field and zeroed, so a name that fills the field still ends.
    char name[sizeof info.name + 1] = {};
    std::memcpy(name, info.name, sizeof info.name);
    inputs_.push_back(ChannelEntry{info.channelGroup, info.channelGroup, info.channel, info.channel,
                                   UString(name, UString::kLatin1), false});
  }
  return !inputs_.empty();
}

// `side` has to be left_ or right_ itself: both are read again after the assignment, and the
// driver data gets the pair each time, with -1 for a side without input.
void StreamListener::UseInput(ChannelEntry& side, const ChannelEntry& entry) {
  side = entry;
  data_->UseBuffers(left_.none ? -1 : left_.bufferIndex, right_.none ? -1 : right_.bufferIndex);
}

bool StreamListener::SetLeftInput(const ChannelEntry& entry, bool notify) {
  UseInput(left_, entry);
  if (notify) SelectInput(entry, true);
  return true;
}

bool StreamListener::SetRightInput(const ChannelEntry& entry, bool notify) {
  UseInput(right_, entry);
  if (notify) SelectInput(entry, false);
  return true;
}

bool StreamListener::SelectInputByName(const UString& name, bool left) {
  auto found = std::find_if(inputs_.begin(), inputs_.end(), [&](const ChannelEntry& e) { return e.name == name; });
  if (found == inputs_.end()) return false;
  UseInput(left ? left_ : right_, *found);
  SelectInput(*found, left);
  return true;
}

// The device value holds the channel's position in inputs_, the same number that ChooseInputs and
// ValueChanged read back.
void StreamListener::SelectInput(const ChannelEntry& entry, bool left) {
  Value* value = device_ ? device_->GetGlobalValue(left ? DeviceGhost::kLeftInput : DeviceGhost::kRightInput) : nullptr;
  if (!value) return;
  for (std::size_t j = 0; j < inputs_.size(); ++j) {
    if (inputs_[j].SameChannel(entry)) value->SetFromControl(static_cast<float>(j), 0, nullptr);
  }
}

std::int32_t StreamListener::PublishInputNames() {
  if (!device_) return 0;
  const std::int32_t count = device_->GetPublishCount();
  for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(inputs_.size()); ++i) {
    Value* value = device_->FindValue(8, i, 0, 2);
    if (!value) continue;
    value->SetText(inputs_[i].name);
    value->NotifyTextChanged();
  }
  return count;
}

void StreamListener::ValueChanged(Value* value, float display) {
  if (!(display >= 0.0f) || display >= static_cast<float>(inputs_.size())) return;
  const ChannelEntry& entry = inputs_[static_cast<std::size_t>(display)];
  // The null test is needed because an unbound side is null too and would match a null value.
  if (value && value == boundLeft_) UseInput(left_, entry);
  if (value && value == boundRight_) UseInput(right_, entry);
}

std::int64_t StreamListener::LostFrames() const { return data_->Ring().LostFrames(); }

std::int64_t StreamListener::LostFramesHandedOver() const { return data_->Ring().LostFramesRead(); }

std::uint32_t StreamListener::DroppedPeriods() const { return data_->Ring().DroppedPeriods(); }

// Rounded up, so a block holds no less than a fifteenth of a second: 8000 Hz gives 534 frames,
// 48000 Hz gives 3200.
std::int32_t StreamListener::BlockThreshold() const {
  const std::uint32_t rate = SampleRate();
  return static_cast<std::int32_t>((rate + kBlocksPerSecond - 1) / kBlocksPerSecond);
}

// The device's own value is not touched here; DrainCaptureRings sets it when it takes the rate
// change.
void StreamListener::DriverRateChanged(std::uint32_t rate) {
  sampleRate_.store(rate, std::memory_order_relaxed);
  if (processor_) processor_->SetRateMultipleFor(rate);
}

void StreamListener::TakeSampleRate(std::uint32_t rate) {
  Value* value = device_ ? device_->GetGlobalValue(DeviceGhost::kSampleRate) : nullptr;
  if (value) value->SetFromControl(static_cast<float>(rate), 0, nullptr);
}

// Takes at most one block a call. A reset is handled first and ends the call, since Reopen
// replaces the state that the rest would read. Frames wait in the ring until there are
// BlockThreshold of them.
void StreamListener::DrainCaptureRings() {
  Data& data = *data_;
  if (data.TakeResetRequest()) {
    // The driver's channels, period or latency changed: open it anew.
    Reopen(current_, true);
    return;
  }
  if (data.TakeRateChange()) TakeSampleRate(SampleRate());
  const std::int64_t pending = data.Ring().Pending();
  // The first test matters at a rate of 0, where the threshold is 0 as well and an empty ring
  // would pass.
  if (pending <= 0 || pending < BlockThreshold()) return;
  const CaptureRing::Taken taken = data.Ring().Read(block_[0], block_[1], kLargestBlock, gaps_);
  blockGaps_ = taken.gaps;
  blockRate_ = taken.rate != 0 ? taken.rate : SampleRate();
  const platform::Ticks now = platform::ProcessClock().Now();
  const platform::Ticks oldest = data.TakeFirstPeriodTime();
  // The delays are in seconds and taken before the block is processed; a first-period time of 0
  // counts as no delay.
  oldestDelay_ = oldest ? static_cast<double>(now - oldest) / platform::kTicksPerSecond : 0.0;
  newestDelay_ = static_cast<double>(now - data.LastPeriodTime()) / platform::kTicksPerSecond;
  DeliverBlock(taken.frames);
}

// The lock is held until ProcessBlock returns. When it cannot be acquired, or there is no
// processor, the block is dropped, as it has already been read from the ring.
void StreamListener::DeliverBlock(std::int32_t frames) {
  bool enabled[2] = {!left_.none, !right_.none};
  Grandel::RemoveLock::AutoLock lock(removeLock_);
  if (lock.Acquired() && processor_) processor_->ProcessBlock(block_, enabled, 2, 0, frames);
}
