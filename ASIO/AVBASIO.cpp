/*
 * Carries an ASIO host's calls to one audio interface and the interface's periods back to the
 * host. init opens a client, createBuffers hands out pointers into its shared buffer, and start
 * runs audio once clock, rate and buffer length agree. The client then enters through
 * BufferSwitchCallback, which leads to the sample position moving on and the host being called.
 * Engine changes enter through DeviceEventCallback, refresh the cached properties, and restart
 * audio or ask the host to reset. These threads share the cached state under the object lock, and
 * host calls work from copies made there.
 */
#include "ASIO/AVBASIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ASIO/ServiceFactory.h"
#include "ASIO/public/InterfaceSelectors.h"
#include "ASIO/public/LostPeriods.h"
#include "DriverCommon/Client/WithMutex.h"
#include "DriverCommon/Log/Log.h"
#include "HTTPProxy/DatastorePost.h"
#include "WDM/public/ControlRecords.h"
#include "platform/shell/ShellExecute.h"

namespace asio_driver {
namespace {

constexpr std::uint32_t kRunState = kPropertyRunState;
constexpr std::int32_t kMaxChannels = static_cast<std::int32_t>(SharedAudioBuffer::kMaxChannels);

// Printable characters that need no escaping in a URL path segment.
std::string UrlPathSegment(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned so that c >> 4 stays within 0 to 15; a negative char would index
  // outside kHex.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // A slash, 0x2F, becomes %2F, so an identifier holding one still makes a single path
      // segment.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A host without asioMessage yields 0, so createBuffers takes it as one without time info support.
std::int32_t SendHostMessage(const ASIOCallbacks& host, std::int32_t selector) {
  return host.asioMessage ? host.asioMessage(selector, 0, nullptr, nullptr) : 0;
}

// Call it with the object lock free, since the host may call the driver from inside asioMessage.
// Without that callback nothing but the log line happens; RequestReset remembers such a case for
// start.
void AskHostToReset(const ASIOCallbacks& host) {
  if (host.asioMessage) {
    TESSARO_LOG(kLogInfo, "RESET ASIO");
    host.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
  } else {
    TESSARO_LOG(kLogInfo, "CAN'T RESET ASIO");
  }
}

// The identifiers of a host's list, in its order.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> identifiers;
  while (!list.empty()) {
    // Without a further separator find gives npos, and min turns that into the rest of the list.
    // An entry of length 0 is dropped, so a, two separators and b give just a and b.
    const std::size_t end = std::min(list.find(kInterfaceSeparator), list.size());
    if (end > 0) identifiers.emplace_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return identifiers;
}

// Cuts the text to fit and always terminates it: with a capacity of 4, "abcdef" becomes "abc". The
// capacity must be at least 1, as capacity - 1 would wrap around at 0.
void CopyText(char* out, std::size_t capacity, const char* text, std::size_t length) {
  length = std::min(length, capacity - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

AVBASIO::AVBASIO(IUnknown* outer) : CUnknown("AVBASIO", outer) {
  TESSARO_LOG(kLogInfo, "AVBASIO::AVBASIO %p\n", static_cast<void*>(this));
  InitializeCriticalSection(&lock_);
  InitializeCriticalSection(&switchLock_);
  asioTime_.timeInfo.speed = 1.0;
  asioTime_.timeCode.speed = 1.0;
}

AVBASIO::~AVBASIO() {
  TESSARO_LOG(kLogInfo, "AVBASIO::~AVBASIO %p\n", static_cast<void*>(this));
  // The object leaves the watch before its client is torn down. The locks are deleted last because
  // ReleaseClient still takes both of them through stop.
  if (ServiceFactory* watch = CurrentServiceFactory()) watch->DetachDriver(this);
  ReleaseClient();
  DeleteCriticalSection(&switchLock_);
  DeleteCriticalSection(&lock_);
}

CUnknown* AVBASIO::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* driver = new (std::nothrow) AVBASIO(outer);
  if (result) *result = driver ? S_OK : E_OUTOFMEMORY;
  return driver;
}

HRESULT AVBASIO::QueryInterface(REFIID iid, void** object) {
  // Inside an aggregate, identity and reference count belong to the outer object, so all three
  // IUnknown methods pass the call on; standing alone, the object answers with its NonDelegating
  // versions.
  return Outer() ? Outer()->QueryInterface(iid, object) : NonDelegatingQueryInterface(iid, object);
}

ULONG AVBASIO::AddRef() { return Outer() ? Outer()->AddRef() : NonDelegatingAddRef(); }

ULONG AVBASIO::Release() { return Outer() ? Outer()->Release() : NonDelegatingRelease(); }

HRESULT AVBASIO::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && IsEqualGUID(iid, CLSID_TessaroASIO)) {
    NonDelegatingAddRef();
    *object = static_cast<IASIO*>(this);
    return S_OK;
  }
  // A null object pointer also ends up here, and the base answers it with E_POINTER.
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Opens the client completely in a local variable and stores it only when properties and names
// have been read too. On any failure client_ stays empty, so the methods that need a client answer
// ASE_NotPresent.
ASIOBool AVBASIO::init(void* sysHandle) {
  TESSARO_LOG(kLogInfo, "AVBASIO::init\n");
  sysHandle_ = sysHandle;
  // A host that initialises again after a reset gets the first interface of
  // those it prefers that is present, else the one first now; the previous
  // client goes first.
  ReleaseClient();
  ServiceFactory* watch = CurrentServiceFactory();
  NetIOService service = watch ? watch->AttachDriver(this, preferredInterfaces_) : NetIOService{};
  // A service identifier of 0 stands for no interface, which is also what a missing watch gives.
  if (service.ServiceId() == 0) return ASIOFalse;
  TESSARO_LOG(kLogInfo, "init takes the interface %s", service.UID().c_str());

  auto client = CurrentDeviceAccess().CreateClient(service, kClientTypeASIO, this, DeviceEventCallback);
  AudioEngineProperties properties{};
  bool ready = client && client->Open() && client->GetAudioEngineProperties(&properties);
  if (ready) {
    TESSARO_LOG(kLogInfo, "AEProps rate %d %d %d %d\n", properties.fConfiguredSamplingRate,
                properties.fComputerInCalcCh, properties.fComputerOutCalcCh, properties.fSampleFramesPerCallback);
  }
  auto names = std::make_unique<ChannelNames>();
  ready = ready && client->GetChannelNames(names.get());
  if (!ready) {
    TESSARO_LOG(kLogWarn, "init failed\n");
    if (client) client->Close();
    return ASIOFalse;
  }
  {
    // The cached state is filled before liveClient_ is set, so no event or buffer switch works on
    // the state of the previous interface. Events that arrive earlier find a null liveClient_ and
    // are dropped.
    WithMutex hold(&lock_);
    properties_ = properties;
    names_ = *names;
    currentRate_ = properties.fConfiguredSamplingRate;
    service_ = service;
  }
  client_ = std::move(client);
  liveClient_ = client_.get();
  return ASIOTrue;
}

void AVBASIO::getDriverName(char* name) {
  if (name) std::strcpy(name, kDriverName);
}

std::int32_t AVBASIO::getDriverVersion() { return kDriverVersion; }

void AVBASIO::getErrorMessage(char* text) {
  if (text) std::memcpy(text, errorText_, sizeof errorText_);
}

// Returns ASE_OK even when audio cannot run yet, for instance while the clock is unlocked.
// hostStarted_ then records the host's wish, and HandleEnginePropertiesChanged tries again when
// the engine's state changes.
ASIOError AVBASIO::start() {
  if (!client_) return ASE_NotPresent;
  ASIOCallbacks host;
  bool buffersFit = false;
  {
    WithMutex hold(&lock_);
    hostStarted_ = true;
    samplePosition_ = 0;
    // With no earlier account to compare against, the first switch counts as one period, whatever
    // the client's totals are by then.
    periodsAtLastSwitch_.reset();
    lostPeriods_ = 0;
    playedLatePeriods_ = 0;
    MaybeStartAudio();
    host = HostCallbacks();
    buffersFit = hostFrames_ == properties_.fSampleFramesPerCallback;
  }
  // Interfaces came or went, or the period length changed, while the host was
  // setting the driver up.
  if (resetUntold_.exchange(false) || !buffersFit) AskHostToReset(host);
  return ASE_OK;
}

ASIOError AVBASIO::stop() {
  // Called from the host's own buffer switch, the audio thread holds this already.
  WithMutex switchDone(&switchLock_);
  // Taken second, as in BufferSwitch; the opposite order could deadlock with the audio thread. A
  // switch that comes after this finds audioStarted_ false and returns without calling the host.
  WithMutex hold(&lock_);
  audioStarted_ = false;
  hostStarted_ = false;
  if (client_) client_->SetAudioEngineProperty(kRunState, 0);
  return ASE_OK;
}

ASIOError AVBASIO::getChannels(std::int32_t* inputs, std::int32_t* outputs) {
  if (!client_) return ASE_NotPresent;
  WithMutex hold(&lock_);
  if (inputs) *inputs = UsableInputs();
  if (outputs) *outputs = UsableOutputs();
  return ASE_OK;
}

ASIOError AVBASIO::getLatencies(std::int32_t* input, std::int32_t* output) {
  if (!client_) return ASE_NotPresent;
  WithMutex hold(&lock_);
  // One period passes before recorded input is handed over, and two before output is played, each
  // plus its safety offset. With 64 frames and offsets of 24, the host is told 88 and 152.
  if (input) *input = properties_.fSampleFramesPerCallback + properties_.fInSafetyOffset;
  if (output) *output = 2 * properties_.fSampleFramesPerCallback + properties_.fOutSafetyOffset;
  return ASE_OK;
}

ASIOError AVBASIO::getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                                 std::int32_t* granularity) {
  if (!client_) return ASE_NotPresent;
  WithMutex hold(&lock_);
  // The host gets no choice of size: all three are the engine's period. Buffers of another length
  // keep HostBuffersFit false, and audio does not start.
  for (std::int32_t* size : {minimum, maximum, preferred}) {
    if (size) *size = properties_.fSampleFramesPerCallback;
  }
  if (granularity) *granularity = -1;
  return ASE_OK;
}

ASIOError AVBASIO::canSampleRate(ASIOSampleRate rate) {
  // Written as a negated range so that NaN is refused as well. It also keeps the cast below within
  // what an int32 can hold; the cast drops fractions, so 44100.5 is judged as 44100.
  if (!(rate >= 0 && rate < 1e9)) return ASE_NoClock;
  switch (static_cast<std::int32_t>(rate)) {
    case 44100:
    case 48000:
    case 88200:
    case 96000:
    case 176400:
    case 192000:
      return ASE_OK;
    default:
      return ASE_NoClock;
  }
}

ASIOError AVBASIO::getSampleRate(ASIOSampleRate* rate) {
  if (!client_) return ASE_NotPresent;
  WithMutex hold(&lock_);
  asioTime_.timeInfo.sampleRate = currentRate_;
  if (rate) *rate = currentRate_;
  return ASE_OK;
}

// Asks for the new rate and returns before the engine has announced it. Until then currentRate_
// differs from the configured rate, which keeps HostBuffersFit false;
// HandleEnginePropertiesChanged brings the two together again.
ASIOError AVBASIO::setSampleRate(ASIOSampleRate rate) {
  if (!client_) return ASE_NotPresent;
  if (canSampleRate(rate) != ASE_OK) return ASE_NoClock;
  {
    WithMutex hold(&lock_);
    if (rate == currentRate_) return ASE_OK;
  }
  const auto whole = static_cast<std::int32_t>(rate);
  TESSARO_LOG(kLogInfo, "SET SAMPLE RATE %d", whole);
  // Posted with the object lock free, so the audio thread does not have to wait for the request.
  // If the request fails, the old rate stays in place.
  if (!HTTPProxy::PostDatastoreValue(*client_, HTTPProxy::SamplingRatePath(service_.UID()), std::to_string(whole))) {
    return ASE_NoClock;
  }
  WithMutex hold(&lock_);
  // The rate in the time record is not valid again until the engine reports that it runs at it.
  asioTime_.timeInfo.flags &= ~kSampleRateValid;
  currentRate_ = rate;
  return ASE_OK;
}

ASIOError AVBASIO::getClockSources(ASIOClockSource* clocks, std::int32_t* count) {
  // One clock is offered, so a single entry is written, however many the caller has room for. The
  // two -1 values say that the clock belongs to no channel or group.
  if (clocks) {
    *clocks = ASIOClockSource{0, -1, -1, ASIOTrue, {}};
    std::strcpy(clocks->name, "Internal");
  }
  if (count) *count = 1;
  return ASE_OK;
}

ASIOError AVBASIO::setClockSource(std::int32_t index) {
  if (index != 0) return ASE_NotPresent;
  WithMutex hold(&lock_);
  // The flag goes out with the next switch that carries time info, and BufferSwitch clears it
  // after that one.
  asioTime_.timeInfo.flags |= kClockSourceChanged;
  return ASE_OK;
}

ASIOError AVBASIO::getSamplePosition(ASIOSamples* samples, ASIOTimeStamp* timeStamp) {
  // Both values come from the last buffer switch and are read under one lock, so they describe the
  // same period.
  WithMutex hold(&lock_);
  if (samples) *samples = AsioSplit(samplePosition_);
  if (timeStamp) *timeStamp = AsioSplit(systemTime_);
  return ASE_OK;
}

ASIOError AVBASIO::getChannelInfo(ASIOChannelInfo* info) {
  if (!info) return ASE_InvalidParameter;
  WithMutex hold(&lock_);
  const std::int32_t channel = info->channel;
  const std::int32_t count = info->isInput ? UsableInputs() : UsableOutputs();
  // The check must come before the name and enabled tables are indexed. UsableInputs and
  // UsableOutputs never exceed the length of the enabled arrays.
  if (channel < 0 || channel >= count) return ASE_InvalidParameter;
  const std::int32_t* enabled = info->isInput ? inputEnabled_ : outputEnabled_;
  const char* name = info->isInput ? names_.inputs[channel] : names_.outputs[channel];
  info->type = ASIOSTInt32LSB;
  info->channelGroup = 0;
  info->isActive = enabled[channel] == 1 ? ASIOTrue : ASIOFalse;
  // strnlen bounds the read for a name that fills its whole field without a terminator; CopyText
  // then cuts it to the host's field.
  CopyText(info->name, sizeof info->name, name, strnlen(name, kChannelNameLength));
  return ASE_OK;
}

ASIOError AVBASIO::createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                                 ASIOCallbacks* callbacks) {
  if (!client_) return ASE_NotPresent;
  if (count < 0 || (count > 0 && !infos)) return ASE_InvalidParameter;
  {
    WithMutex hold(&lock_);
    // The host's pointer is kept, not a copy of the struct, and HostCallbacks reads through it
    // each time. The struct must therefore stay valid until ReleaseClient forgets it.
    callbacks_ = callbacks;
    hostFrames_ = bufferSize;
  }
  TESSARO_LOG(kLogInfo, "Creating buffers %d", static_cast<int>(SharedAudioBuffer::kFramesPerHalf));
  // The shared buffer is made once for each client; later calls place channels in the same memory,
  // since disposeBuffers does not free it.
  if (!buffer_) {
    void* buffer = nullptr;
    if (!client_->CreateAudioBuffer(BufferSwitchCallback, this, &buffer)) {
      disposeBuffers();
      return ASE_InvalidMode;
    }
    buffer_ = static_cast<std::uint8_t*>(buffer);
  }

  bool placed = false;
  ASIOCallbacks host;
  {
    WithMutex hold(&lock_);
    placed = PlaceBuffers(infos, count);
    host = HostCallbacks();
  }
  if (!placed) {
    // PlaceBuffers may have enabled some channels before it met the bad one; this clears them
    // again.
    disposeBuffers();
    return ASE_InvalidParameter;
  }
  // Asked between the two locked sections, because the host may call the driver while it answers.
  const bool timeInfo = SendHostMessage(host, kAsioSupportsTimeInfo) != 0;
  WithMutex hold(&lock_);
  StartTimeInfo(timeInfo);
  return ASE_OK;
}

bool AVBASIO::PlaceBuffers(ASIOBufferInfo* infos, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    ASIOBufferInfo& info = infos[i];
    const std::int32_t channel = info.channelNum;
    const bool input = info.isInput != 0;
    // The sign is checked before the conversion to unsigned below, where -1 would become a huge
    // channel number.
    if (channel < 0 || channel >= (input ? UsableInputs() : UsableOutputs())) return false;
    const auto c = static_cast<std::uint32_t>(channel);
    for (std::uint32_t half = 0; half < 2; ++half) {
      info.buffers[half] =
          buffer_ + (input ? SharedAudioBuffer::InputOffset(c, half) : SharedAudioBuffer::OutputOffset(c, half));
    }
    (input ? inputEnabled_ : outputEnabled_)[channel] = 1;
  }
  return true;
}

void AVBASIO::StartTimeInfo(bool supported) {
  timeInfoMode_ = supported;
  if (!timeInfoMode_) return;
  AsioTimeInfo& time = asioTime_.timeInfo;
  time.speed = 1.0;
  time.systemTime = AsioSplit(0);
  time.samplePosition = AsioSplit(0);
  time.sampleRate = currentRate_;
  time.flags = kSystemTimeValid | kSamplePositionValid;
  // The rate is marked valid only when the host's, the configured and the running rate agree. If
  // the host has asked for 96000 while the engine is still at 48000, the flag stays off.
  if (currentRate_ == properties_.fConfiguredSamplingRate &&
      properties_.fCurrentSamplingRate == properties_.fConfiguredSamplingRate) {
    time.flags |= kSampleRateValid;
  }
  asioTime_.timeCode.speed = 1.0;
  asioTime_.timeCode.timeCodeSamples = AsioSplit(0);
  asioTime_.timeCode.flags = kTcValid | kTcRunning;
}

ASIOError AVBASIO::disposeBuffers() {
  // Stopping comes first, because OutputsToRun and getChannelInfo read the enabled tables cleared
  // below. The shared buffer stays with the client until ReleaseClient.
  stop();
  WithMutex hold(&lock_);
  std::fill(std::begin(inputEnabled_), std::end(inputEnabled_), 0);
  std::fill(std::begin(outputEnabled_), std::end(outputEnabled_), 0);
  return ASE_OK;
}

ASIOError AVBASIO::controlPanel() {
  if (client_) {
    // The identifier is escaped because it forms one segment of the page's path.
    const std::string page = "http://localhost:1280/" + UrlPathSegment(service_.UID()) + "/";
    ShellExecuteA(nullptr, "open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return ASE_OK;
}

// Gives access to the driver's own extras through selectors. For the two period counts, options
// must point to room for a 64-bit integer; the counters are atomic, so a host can poll them
// without holding up the audio thread.
ASIOError AVBASIO::future(std::int32_t selector, void* options) {
  switch (selector) {
    case kLostPeriodsSelector:
      if (!options) return ASE_NotPresent;
      *static_cast<std::uint64_t*>(options) = lostPeriods_.load();
      return ASE_SUCCESS;
    case kPlayedLatePeriodsSelector:
      if (!options) return ASE_NotPresent;
      *static_cast<std::uint64_t*>(options) = playedLatePeriods_.load();
      return ASE_SUCCESS;
    case kPreferInterfacesSelector: {
      const char* list = static_cast<const char*>(options);
      // The list is only stored here and takes effect at the next init, which passes it to the
      // watch. A null list clears the preferences, and strnlen bounds the read if the terminator
      // is absent.
      preferredInterfaces_ =
          list ? SplitList(std::string_view(list, strnlen(list, kInterfaceListSize))) : std::vector<std::string>{};
      return ASE_SUCCESS;
    }
    case kInterfaceInUseSelector: {
      if (!options) return ASE_InvalidParameter;
      // Without an open client the host gets an empty string, still with ASE_SUCCESS. The options
      // buffer must have room for kInterfaceIdentifierSize bytes.
      std::string identifier;
      if (client_) {
        WithMutex hold(&lock_);
        identifier = service_.UID();
      }
      CopyText(static_cast<char*>(options), kInterfaceIdentifierSize, identifier.data(), identifier.size());
      return ASE_SUCCESS;
    }
    default:
      return ASE_NotPresent;
  }
}

// This answer tells the host that the driver gains nothing from being told early that output is
// ready.
ASIOError AVBASIO::outputReady() { return ASE_NotPresent; }

void AVBASIO::RequestReset() {
  ASIOCallbacks host;
  {
    WithMutex hold(&lock_);
    host = HostCallbacks();
  }
  // A host that has not given its callbacks yet is told at its start.
  if (!host.asioMessage) resetUntold_ = true;
  AskHostToReset(host);
}

void AVBASIO::DeviceEventCallback(void* user, std::uint32_t type, const void*, std::uint32_t) {
  if (user) static_cast<AVBASIO*>(user)->HandleDeviceEvent(type);
}

void AVBASIO::BufferSwitchCallback(NetIOServiceClient* client, void* user, std::uint32_t bufferIndex) {
  auto* driver = static_cast<AVBASIO*>(user);
  // A switch from a client that init has not published yet, or that ReleaseClient has already
  // withdrawn, is ignored here.
  if (driver && client && client == driver->liveClient_.load()) {
    driver->BufferSwitch(bufferIndex, client->GetAudioPeriods());
  }
}

void AVBASIO::HandleDeviceEvent(std::uint32_t type) {
  switch (type) {
    case kAdapterStopping:
      RequestReset();
      break;
    case kChannelNamesChanged: {
      auto names = std::make_unique<ChannelNames>();
      NetIOServiceClient* client = liveClient_.load();
      // The names are fetched into a separate record with the object lock free and copied in
      // afterwards, so a failed read leaves the old names whole.
      if (client && client->GetChannelNames(names.get())) {
        WithMutex hold(&lock_);
        names_ = *names;
      }
      break;
    }
    case kEnginePropertiesChanged:
      HandleEnginePropertiesChanged();
      break;
    default:
      break;
  }
}

// Compares a fresh reading with the cached properties, takes over what changed and notes what the
// host must hear. Restarting happens under the lock, telling the host after it.
void AVBASIO::HandleEnginePropertiesChanged() {
  AudioEngineProperties fresh{};
  NetIOServiceClient* client = liveClient_.load();
  if (!client || !client->GetAudioEngineProperties(&fresh)) return;

  // What the host is told, in this order, once the lock is left.
  ASIOCallbacks host;
  bool rateChanged = false;
  bool latencyChanged = false;
  bool channelsChanged = false;
  {
    WithMutex hold(&lock_);
    host = HostCallbacks();
    bool restart = false;
    if (fresh.fClockLocked != properties_.fClockLocked) {
      properties_.fClockLocked = fresh.fClockLocked;
      // Audio restarts when the clock locks again; losing the lock only updates the cached value.
      restart = fresh.fClockLocked != 0;
    }
    // A new rate counts only once the engine also runs at it. While configured is 96000 and
    // current is 48000, nothing is taken over, and a later announcement completes the change.
    if (fresh.fConfiguredSamplingRate != properties_.fConfiguredSamplingRate &&
        fresh.fConfiguredSamplingRate == fresh.fCurrentSamplingRate) {
      TESSARO_LOG(kLogInfo, "SAMPLE RATE CHANGED %d -> %d", properties_.fConfiguredSamplingRate,
                  fresh.fConfiguredSamplingRate);
      asioTime_.timeInfo.flags |= kSampleRateChanged | kSampleRateValid;
      properties_.fConfiguredSamplingRate = fresh.fConfiguredSamplingRate;
      properties_.fCurrentSamplingRate = fresh.fCurrentSamplingRate;
      currentRate_ = fresh.fConfiguredSamplingRate;
      asioTime_.timeInfo.sampleRate = currentRate_;
      rateChanged = true;
      restart = true;
    }
    // After a new period length hostFrames_ no longer matches, so a restart below is refused until
    // the host has made new buffers. That is why the host is asked to reset as well.
    if (fresh.fSampleFramesPerCallback != properties_.fSampleFramesPerCallback ||
        fresh.fInSafetyOffset != properties_.fInSafetyOffset ||
        fresh.fOutSafetyOffset != properties_.fOutSafetyOffset) {
      TESSARO_LOG(kLogInfo, "latency changed");
      properties_.fSampleFramesPerCallback = fresh.fSampleFramesPerCallback;
      properties_.fInSafetyOffset = fresh.fInSafetyOffset;
      properties_.fOutSafetyOffset = fresh.fOutSafetyOffset;
      latencyChanged = true;
    }
    // The counts stay as the host knows them until it resets.
    channelsChanged = fresh.fComputerInCalcCh != properties_.fComputerInCalcCh ||
                      fresh.fComputerOutCalcCh != properties_.fComputerOutCalcCh;
    // With changed channel counts no restart is tried, as the reset rebuilds everything. Otherwise
    // running audio is stopped first, because MaybeStartAudio does nothing while audioStarted_ is
    // set.
    if (!channelsChanged && restart && hostStarted_) {
      TESSARO_LOG(kLogInfo, "Restarting audio");
      if (audioStarted_) StopClientAudio();
      MaybeStartAudio();
    }
  }
  if (rateChanged && host.sampleRateDidChange) host.sampleRateDidChange(fresh.fConfiguredSamplingRate);
  if (latencyChanged) {
    // The host hears of the new latencies before the reset request.
    SendHostMessage(host, kAsioLatenciesChanged);
    AskHostToReset(host);
  }
  if (channelsChanged) AskHostToReset(host);
}

void AVBASIO::BufferSwitch(std::uint32_t bufferIndex, const AudioPeriods& periods) {
  // Held while the host runs, so stop waits for this switch to end.
  WithMutex inSwitch(&switchLock_);
  ASIOCallbacks host;
  ASIOTime time;
  bool timeInfo = false;
  {
    WithMutex hold(&lock_);
    // Also true for a switch that was waiting for the lock while stop ran, so the host is not
    // called after stop has returned.
    if (!audioStarted_ || !callbacks_) return;
    // The position moves on by every period the interface ran since the last
    // switch, so a host sees there the periods it was not called for.
    std::uint64_t ran = 1;
    if (periodsAtLastSwitch_) {
      // The client's totals keep growing, so differences are added. If ran goes from 10 to 13 with
      // 64 frames a period, the position moves on by 192, of which two periods had no switch of
      // their own.
      ran = periods.ran - periodsAtLastSwitch_->ran;
      lostPeriods_ += periods.lost - periodsAtLastSwitch_->lost;
      playedLatePeriods_ += periods.playedLate - periodsAtLastSwitch_->playedLate;
    }
    periodsAtLastSwitch_ = periods;
    samplePosition_ += ran * static_cast<std::uint64_t>(properties_.fSampleFramesPerCallback);
    // A period without a time of its own keeps the earlier anchor, and its time is worked out from
    // the frames since then.
    if (periods.began > 0) interfaceTime_ = InterfaceTime{periods.began, samplePosition_};
    // Timed by the interface's clock, the period's system time tells a host
    // how many frames lay between two periods, however late either switch
    // came; the time of the switch itself tells it only roughly, and is not
    // marked valid.
    const bool interfaceTimed = interfaceTime_ && currentRate_ > 0;
    // timeGetTime gives 32-bit milliseconds; widening before the multiplication keeps the
    // nanoseconds from overflowing.
    systemTime_ = interfaceTimed ? PeriodSystemTime(*interfaceTime_) : std::uint64_t{timeGetTime()} * 1000000u;
    host = HostCallbacks();
    timeInfo = timeInfoMode_ && host.bufferSwitchTimeInfo;
    if (timeInfo) {
      asioTime_.timeInfo.samplePosition = AsioSplit(samplePosition_);
      asioTime_.timeInfo.systemTime = AsioSplit(systemTime_);
      asioTime_.timeInfo.flags =
          interfaceTimed ? asioTime_.timeInfo.flags | kSystemTimeValid : asioTime_.timeInfo.flags & ~kSystemTimeValid;
      // The host gets a copy on this thread's stack, because asioTime_ may change once the lock is
      // released.
      time = asioTime_;
      // A change is reported in one switch only.
      asioTime_.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
    }
  }
  const auto index = static_cast<std::int32_t>(bufferIndex);
  if (timeInfo) {
    host.bufferSwitchTimeInfo(&time, index, ASIOTrue);
  } else if (host.bufferSwitch) {
    host.bufferSwitch(index, ASIOTrue);
  }
}

std::uint64_t AVBASIO::PeriodSystemTime(const InterfaceTime& time) const {
  // Needs a rate above 0, which BufferSwitch checks. The start time counts in units of 100 ns:
  // began 5000000 and 480 frames later at 48000 Hz give 500000000 + 10000000 = 510000000 ns.
  const double framesSince = static_cast<double>(samplePosition_ - time.position);
  return static_cast<std::uint64_t>(time.began) * 100u +
         static_cast<std::uint64_t>(std::llround(framesSince * 1e9 / currentRate_));
}

// Call it under the object lock. It can be called at any time: unless every condition holds it
// changes nothing lasting, and a later start or engine change tries again.
void AVBASIO::MaybeStartAudio() {
  TESSARO_LOG(kLogDebug, "MaybeStartAudio: %s, %s, %s", hostStarted_ ? "host started" : "host not started",
              audioStarted_ ? "audio Started" : "audio not started",
              properties_.fClockLocked ? "clock locked" : "clock not locked");
  NetIOServiceClient* client = liveClient_.load();
  // The order matters: the channel counts are set before the run state, and neither call reaches
  // the client unless the checks before them hold.
  if (hostStarted_ && !audioStarted_ && callbacks_ && properties_.fClockLocked && HostBuffersFit() && client &&
      client->SetRunChannels(UsableInputs(), OutputsToRun()) && client->SetAudioEngineProperty(kRunState, 1)) {
    if (RunJoinedAtHostFrames(client)) {
      audioStarted_ = true;
      // A run's sample positions go on over the time audio stood still, so
      // the periods before it time none of the new run's.
      interfaceTime_.reset();
      return;
    }
    // The run has already begun at this point, so it is taken back; audioStarted_ stayed false,
    // and switches in between did not reach the host.
    client->SetAudioEngineProperty(kRunState, 0);
  }
  TESSARO_LOG(kLogDebug, "MaybeStartAudio not starting audio");
}

// The engine's period may have changed since this object last read it (its
// announcement still on the way): the run then joined the engine at another
// period length than the host's buffers, and the host would take each period
// for one of its own length. Audio starts again once the announcement has
// brought the host's reset.
bool AVBASIO::RunJoinedAtHostFrames(NetIOServiceClient* client) const {
  std::uint32_t joined = 0;
  // If the property cannot be read, joined may still be 0, and the run counts as not matching.
  if (client->GetAudioEngineProperty(kSelectorRunFrames, &joined) &&
      joined == static_cast<std::uint32_t>(hostFrames_)) {
    return true;
  }
  TESSARO_LOG(kLogWarn, "MaybeStartAudio: the engine ran %u frames a period as audio started, not the host's %d",
              joined, hostFrames_);
  return false;
}

// Runs under the object lock and so must not take the switch lock, which comes first in the order.
// Unlike stop, it leaves hostStarted_ set, so that MaybeStartAudio can go on.
void AVBASIO::StopClientAudio() {
  if (NetIOServiceClient* client = liveClient_.load()) client->SetAudioEngineProperty(kRunState, 0);
  audioStarted_ = false;
}

// Without callbacks every pointer in the result is null, which the callers test before calling.
ASIOCallbacks AVBASIO::HostCallbacks() const { return callbacks_ ? *callbacks_ : ASIOCallbacks{}; }

bool AVBASIO::HostBuffersFit() const {
  // Until the engine runs at the rate the host set, its periods are at the
  // one before, which the host would take for the new: audio starts with the
  // engine's announcement of the new rate. Periods of another length than the
  // host's buffers would be read as of theirs: audio starts once the host has
  // set itself up anew after the reset a new period length brings.
  return static_cast<std::int32_t>(currentRate_) == properties_.fConfiguredSamplingRate &&
         hostFrames_ == properties_.fSampleFramesPerCallback;
}

void AVBASIO::ReleaseClient() {
  if (!client_) return;
  // Must run with both locks free, as closing waits for an event in progress and that event may
  // need the object lock. Audio ends first, then liveClient_ is cleared, and only then does the
  // client go.
  stop();
  disposeBuffers();
  liveClient_ = nullptr;
  client_->FreeAudioBuffer();
  client_->Close();
  client_.reset();
  WithMutex hold(&lock_);
  // The pointer would dangle after FreeAudioBuffer. Clearing both fields means the host must call
  // createBuffers again before audio can start.
  buffer_ = nullptr;
  callbacks_ = nullptr;
}

// A negative count becomes 0 and one beyond kMaxChannels is cut, so a channel below the result is
// a valid index into the enabled tables.
std::int32_t AVBASIO::UsableInputs() const { return std::clamp(properties_.fComputerInCalcCh, 0, kMaxChannels); }

std::int32_t AVBASIO::UsableOutputs() const { return std::clamp(properties_.fComputerOutCalcCh, 0, kMaxChannels); }

std::int32_t AVBASIO::OutputsToRun() const {
  // Searches from the top for the highest enabled output. With channels 0 and 3 enabled the result
  // is 4, so the unused 1 and 2 are run too; with none it is 0.
  for (std::int32_t channel = UsableOutputs(); channel > 0; --channel) {
    if (outputEnabled_[channel - 1]) return channel;
  }
  return 0;
}

}  // namespace asio_driver
