/*
 * Moves state both ways between a datastore mirror and a driver client. Driver events enter
 * through OnClientEvent under the gate's lock and go on to HandleEvent, which feeds response
 * blocks to the mirror. Store changes enter through OnDataStoreChanged, which collects the entries
 * since the last stamp, sends channel names and engine properties, then acts on the footswitch and
 * the time-code settings. It does none of this until a bank named "Computer" is known on both the
 * input and the output side. Channel names and time-code settings are rebuilt whole from the
 * mirror, not from the changed entries alone.
 */
#include "AVBAudioService/AudioDeviceClient.h"

#include <algorithm>
#include <cstring>

#include "AVBAudioService/KeyStroke.h"
#include "AVBAudioService/SmpteFormat.h"
#include "DriverCommon/DataStore/DataStorePath.h"
#include "DriverCommon/Log/Log.h"

namespace {

constexpr const char* kBufferSizes = "16:32:64:128:256:512:1024";
constexpr const char* kSafetyOffsets = "16:24:32:48:64:128:256";

// An empty prefix matches nothing, not every text.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// "ext/ibank/0/calcCh" gives "calcCh"; a path without a slash is its own leaf.
std::string Leaf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AnyStartsWith(const AudioDeviceClient::Changes& changed, const std::string& prefix) {
  return std::any_of(changed.begin(), changed.end(),
                     [&](const DataStore::Entry* entry) { return StartsWith(entry->path, prefix); });
}

}  // namespace

// The client is made in the body, once the gate points here and the mirror exists, because it gets
// the gate's address as its callback argument. The factory may leave client_ null; Open and
// ClientOpen both test for that.
AudioDeviceClient::AudioDeviceClient(const NetIOService& service, const NetIOServiceClientFactory& factory,
                                     DataStoreService::Options options)
    : gate_(std::make_unique<CallbackGate>()), mirror_(options) {
  gate_->bridge = this;
  client_ = factory(service, kClientTypeKernel, gate_.get(), &AudioDeviceClient::OnClientEvent,
                    HTTPResponseDelivery::kWorkLoop);
}

AudioDeviceClient::~AudioDeviceClient() {
  if (ClientOpen()) {
    mirror_.RemoveClient(this);
  }
  // Answers still reach the mirror while a write in progress finishes.
  mirror_.Stop();
  {
    // Taking the lock waits for a callback in progress, and later ones find no bridge. It is
    // released before Close, so a callback that arrives during closing can still take it and
    // return.
    std::lock_guard lock(gate_->mutex);
    gate_->bridge = nullptr;
  }
  if (ClientOpen()) {
    client_->Close();
  }
  client_.reset();
}

bool AudioDeviceClient::Open(WorkLoop* mainLoop) {
  if (!client_ || !client_->Open()) {
    return false;
  }
  mirror_.Start(*client_, mainLoop);
  Attach(&mirror_);
  return true;
}

// The lock is held for the whole of HandleEvent, so the bridge cannot go away halfway through an
// event, and events are handled one at a time.
void AudioDeviceClient::OnClientEvent(void* user, std::uint32_t event, const void* data, std::uint32_t size) {
  auto* gate = static_cast<CallbackGate*>(user);
  std::lock_guard lock(gate->mutex);
  if (gate->bridge != nullptr) {
    gate->bridge->HandleEvent(event, data, size);
  }
}

void AudioDeviceClient::HandleEvent(std::uint32_t event, const void* data, std::uint32_t size) {
  // A response block of more than 4096 bytes is dropped.
  if (event == kHTTPResponseBlock && size <= 4096) {
    mirror_.HandleResponse(data, size);
  } else if (event == kSmpteFormatChanged) {
    PublishSmpteFormat();
  } else if (event == kAdapterStopping) {
    mirror_.InterfaceStopping();
  }
}

void AudioDeviceClient::PublishSmpteFormat() {
  SmpteProperties properties{};
  // When the driver cannot be read, the stored format stays as it is.
  if (client_ && client_->GetSmpteProperties(&properties)) {
    mirror_.SetValue("smpte/format", FormatTextOfFrameRate(properties.frameRateTimes1001, properties.dropFrame != 0));
  }
}

// Banks are numbered from 0 without gaps, so the first one without a name ends the search. The
// first match wins: if bank 1 is "Computer", the input side gives "ext/ibank/1/". On failure
// `prefix` is left untouched.
bool AudioDeviceClient::FindComputerBankPrefix(const DataStore& store, bool inputBanks, std::string& prefix) {
  const std::string base = inputBanks ? "ext/ibank/" : "ext/obank/";
  for (int bank = 0;; ++bank) {
    std::string name;
    if (!store.GetString(base + std::to_string(bank) + "/name", name)) {
      TESSARO_LOG(kLogInfo, "Can't get pc bank prefix %s", base.c_str());
      return false;
    }
    if (name == "Computer") {
      prefix = base + std::to_string(bank) + "/";
      return true;
    }
  }
}

// Does not test client_: its callers run only below OnDataStoreChanged, which returns early unless
// the client is open.
bool AudioDeviceClient::ReadBusMode(std::uint32_t& mode) {
  return client_->GetAudioEngineProperty(kSelectorConnectionMode, &mode);
}

void AudioDeviceClient::OnDataStoreChanged() {
  if (!ClientOpen()) {
    return;
  }
  // A prefix is looked up until found and then kept. Returning here leaves lastSeenStamp_ alone,
  // so the changes skipped now are collected again once both banks exist.
  if (inputBankPrefix_.empty() && !FindComputerBankPrefix(mirror_, true, inputBankPrefix_)) {
    return;
  }
  if (outputBankPrefix_.empty() && !FindComputerBankPrefix(mirror_, false, outputBankPrefix_)) {
    return;
  }
  const std::string avbPrefix = "avb/" + client_->GetService().UID() + "/";
  Changes changed;
  mirror_.ForEachChangedSince(this, lastSeenStamp_, changed);
  lastSeenStamp_ = mirror_.GetStamp();
  if (changed.empty()) {
    return;
  }
  // Fields that no changed entry sets keep their value from kUnchangedProperties, apart from those
  // SendProperties fills in itself.
  AudioEngineProperties properties = kUnchangedProperties;
  bool propertiesChanged = false;
  bool namesChanged = false;
  for (const DataStore::Entry* entry : changed) {
    const std::string& path = entry->path;
    const std::string leaf = Leaf(path);
    const std::int32_t value = entry->Type() == DataStore::kTypeInteger ? entry->intValue : 0;
    // Cleared by the branches whose entry has no bearing on the engine properties, so that such a
    // change alone does not cause a send.
    bool sets = true;
    if (StartsWith(path, avbPrefix)) {
      sets = leaf == "current_sampling_rate";
      if (sets) {
        // Only entries under this interface's own UID count here; the branch also keeps its other
        // entries from the leaf tests below.
        properties.fCurrentSamplingRate = value;
      }
    } else if (StartsWith(path, inputBankPrefix_) && (leaf == "calcCh" || leaf == "numCh")) {
      (leaf == "calcCh" ? properties.fComputerOutCalcCh : properties.fComputerOutNumCh) = value;
    } else if (StartsWith(path, outputBankPrefix_) && (leaf == "calcCh" || leaf == "numCh")) {
      (leaf == "calcCh" ? properties.fComputerInCalcCh : properties.fComputerInNumCh) = value;
    } else if (StartsWith(path, inputBankPrefix_) || StartsWith(path, outputBankPrefix_)) {
      // Must follow the two channel-count branches. The entry sets no property but still marks the
      // names as changed below.
      sets = false;
    } else if (leaf == "clockLocked") {
      properties.fClockLocked = value;
    } else if (leaf == "dmaEnabled") {
      properties.fDMAEnabled = value;
    } else if (leaf == "configuredRate") {
      properties.fConfiguredSamplingRate = value;
    } else if (leaf == "current_buffer_size_1x" || leaf == "current_safety_offset_1x" ||
               path == "host/win/enable_interrupts" || path == "host/win/interrupt_capable") {
      // Read again below when the properties are sent.
    } else {
      sets = false;
      if (path == "host/mode") {
        HandleHostMode(*entry);
      }
    }
    propertiesChanged = propertiesChanged || sets;
    // Any bank counts, not just the computer's, because a computer channel can take its name from
    // a channel in another bank.
    namesChanged = namesChanged || StartsWith(path, "ext/ibank") || StartsWith(path, "ext/obank");
  }
  if (namesChanged) {
    UpdateChannelNames();
    SendChannelNames();
  }
  if (propertiesChanged) {
    SendProperties(properties);
  }
  HandleFootswitch(changed);
  ApplySmpteSettings(changed);
}

void AudioDeviceClient::HandleHostMode(const DataStore::Entry& entry) {
  std::uint32_t busMode = 0;
  if (!ReadBusMode(busMode)) {
    return;
  }
  TESSARO_LOG(kLogInfo, "host mode: %s, isocMode %d", entry.text.c_str(), static_cast<int>(busMode));
  // Only "UAC" is replaced, and only when the driver reports mode 2 or 3: mode 2 stores "USB2",
  // mode 3 "USB3".
  if (entry.text == "UAC" && (busMode == 2 || busMode == 3)) {
    mirror_.SetValue("host/mode", busMode == 2 ? "USB2" : "USB3");
  }
}

void AudioDeviceClient::UpdateChannelNames() {
  std::uint32_t busMode = 0;
  // Mode 0 is Thunderbolt; any other mode, or a failed read, counts as USB. The choice only alters
  // the wording for a channel with several routes.
  const BusMode bus = ReadBusMode(busMode) && busMode == 0 ? BusMode::kThunderbolt : BusMode::kUSB;
  std::int32_t recordBank = 0;
  std::int32_t playBank = 0;
  // The bank number is the third part of the prefix: "ext/obank/3/" gives 3. If either does not
  // parse, the tables keep their earlier names.
  if (!ParseDecimal(GetPathComponent(outputBankPrefix_, 2), recordBank) ||
      !ParseDecimal(GetPathComponent(inputBankPrefix_, 2), playBank)) {
    return;
  }
  ChannelNameBuilder(mirror_, bus).Build(recordBank, playBank, inputNames_, outputNames_);
}

void AudioDeviceClient::SendChannelNames() {
  auto names = std::make_unique<ChannelNames>();
  for (std::uint32_t i = 0; i < kChannelNameCount; ++i) {
    CopyChannelName(DisplayName(inputNames_[i]), names->inputs[i]);
    CopyChannelName(DisplayName(outputNames_[i]), names->outputs[i]);
  }
  client_->SetChannelNames(names.get());
}

// Takes the record by value because it fills in the size-dependent fields. Without a stored buffer
// size and rate nothing is sent.
void AudioDeviceClient::SendProperties(AudioEngineProperties properties) {
  std::int32_t bufferSize = 0;
  std::int32_t rate = 0;
  if (!mirror_.GetInt("host/win/current_buffer_size_1x", bufferSize) || !mirror_.GetInt("ext/configuredRate", rate)) {
    return;
  }
  // Stored sizes are for rates up to 48000 and scale with the rate: 64 frames become 128 at 96000
  // and 256 at 192000.
  const std::int32_t multiplier = rate <= 48000 ? 1 : rate <= 96000 ? 2 : 4;
  properties.fSampleFramesPerCallback = multiplier * bufferSize;
  // The buffer size serves as the safety offset unless the store has one of its own: an offset of
  // 32 at 96000 then gives 64.
  properties.fInSafetyOffset = multiplier * bufferSize;
  properties.fOutSafetyOffset = multiplier * bufferSize;
  std::int32_t safetyOffset = 0;
  if (mirror_.GetInt("host/win/current_safety_offset_1x", safetyOffset)) {
    properties.fInSafetyOffset = multiplier * safetyOffset;
    properties.fOutSafetyOffset = multiplier * safetyOffset;
  }
  std::int32_t capable = 0;
  std::int32_t enable = 0;
  if (mirror_.GetInt("host/win/interrupt_capable", capable) && mirror_.GetInt("host/win/enable_interrupts", enable)) {
    properties.fEnableHWAudioInterrupts = enable;
  }
  client_->SetAudioEngineProperties(&properties);
  std::uint32_t busMode = 0;
  // The lists are written once per bridge. A failed bus mode read leaves the flag set, so the next
  // send tries again.
  if (publishSizeLists_ && ReadBusMode(busMode)) {
    publishSizeLists_ = false;
    mirror_.SetValue("host/win/buffer_sizes_1x", kBufferSizes);
    mirror_.SetValue("host/win/safety_offsets_1x", kSafetyOffsets);
  }
}

void AudioDeviceClient::ApplySmpteSettings(const Changes& changed) {
  if (!ClientOpen() || !AnyStartsWith(changed, "smpte/")) {
    return;
  }
  std::int32_t channel = 0;
  std::string format;
  std::string freewheel;
  std::int32_t stopFreewheel = 0;
  std::int32_t autoDetect = 0;
  // Any change under "smpte/" resends the whole record, so all five entries must be present first.
  if (!mirror_.GetInt("smpte/channel", channel) || !mirror_.GetString("smpte/format", format) ||
      !mirror_.GetString("smpte/freewheel", freewheel) || !mirror_.GetInt("smpte/stopfreewheel", stopFreewheel) ||
      !mirror_.GetInt("smpte/enableautodetect", autoDetect)) {
    return;
  }
  // A negative channel selects the last channel of the computer's output bank: with a calcCh of 8
  // it becomes 7. It becomes -1 if there is no such bank or it has no channels.
  if (channel < 0) {
    std::string prefix;
    std::int32_t calcCh = 0;
    channel = FindComputerBankPrefix(mirror_, false, prefix) && mirror_.GetInt(prefix + "calcCh", calcCh) && calcCh >= 1
                  ? calcCh - 1
                  : -1;
  }
  TESSARO_LOG(kLogInfo, "smpte ds settings: ch %d, format %s, freewheel %s, autodetect %d", channel, format.c_str(),
              freewheel.c_str(), autoDetect);
  // The format is a rate and a drop text joined by a colon: "30:drop" gives "30" and "drop".
  const std::size_t colon = format.find(':');
  const std::string rateText = colon == std::string::npos ? format : format.substr(0, colon);
  const std::string dropText = colon == std::string::npos ? format : format.substr(colon + 1);
  const bool drop = dropText == "drop";
  const SmpteFrameRates rates = FrameRatesOfText(rateText, drop);
  SmpteProperties properties{};
  properties.inputChannel = channel;
  properties.frameRateTimes100 = rates.times100;
  properties.frameRateTimes1001 = rates.times1001;
  properties.dropFrame = drop ? 1 : 0;
  properties.freewheel = freewheel == "yes" ? 1 : 0;
  properties.freewheelStopCount = stopFreewheel;
  properties.autoDetect = autoDetect;
  client_->SetSmpteProperties(&properties);
}

void AudioDeviceClient::HandleFootswitch(const Changes& changed) {
  if (!ClientOpen() || !AnyStartsWith(changed, "ext/footswitch")) {
    return;
  }
  std::string mode;
  std::int32_t state = 0;
  std::string down;
  std::string up;
  // Nothing happens, and the last state is not updated, unless all four entries exist and the mode
  // is "keypress".
  if (!mirror_.GetString("ext/footswitch/mode", mode) || !mirror_.GetInt("ext/footswitch/keypress/state", state) ||
      !mirror_.GetString("ext/footswitch/keypress/down", down) ||
      !mirror_.GetString("ext/footswitch/keypress/up", up) || mode != "keypress") {
    return;
  }
  // A text that is empty already is not written again: that write could
  // arrive after a key the user has just set and wipe it out.
  std::uint32_t downCode = 0;
  const bool downParsed = ParseKeyStroke(down, downCode);
  if (!downParsed && !down.empty()) {
    mirror_.SetValue("ext/footswitch/keypress/down", "");
  }
  std::uint32_t upCode = 0;
  const bool upParsed = ParseKeyStroke(up, upCode);
  if (!upParsed && !up.empty()) {
    mirror_.SetValue("ext/footswitch/keypress/up", "");
  }
  // Keys are typed only when the state changes, so editing a key text while the switch is held
  // types nothing. The last state starts at 0, so a first reading of 0 types nothing either.
  if (state == lastFootswitchState_) {
    return;
  }
  // Recorded even if the matching text did not parse, so a key text set later does not fire for a
  // press already past.
  lastFootswitchState_ = state;
  if (state == 1 && downParsed) {
    DoKeyStroke(downCode);
  } else if (state == 0 && upParsed) {
    DoKeyStroke(upCode);
  }
}
