// The scripted driver and the exports of its in-process server.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ASIO/public/InterfaceSelectors.h"
#include "ASIO/public/LostPeriods.h"
#include "analyzer/Source/tests/fake/FakeAsio.h"

// Answers a host's driver calls from one global script and records what the host did in the same
// object, which the test reads. The host gets the static factory from DllGetClassObject and
// creates a driver through it; channels, sample rate and buffers are refused until init has
// succeeded. The list of preferred interfaces has to arrive through future before init, because
// init settles the choice. The step named in failAt returns an error from its own call.
#define FAKE_ASIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using fake_asio::Step;

fake_asio::Script gScript;

class FakeDriver final : public IASIO {
 public:
  FakeDriver() { ++gScript.liveDrivers; }

  HRESULT QueryInterface(REFIID, void** object) override {
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // The count starts at 1 for the creator. Disposing first clears the script's pointers into
  // memory_ before that memory goes, and left is a local because no member may be read after the
  // delete.
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      disposeBuffers();
      --gScript.liveDrivers;
      delete this;
    }
    return left;
  }

  ASIOBool init(void*) override {
    // Settled from the list as it stands now, even if init then fails; a list given later changes
    // nothing until init runs again.
    taken_ = Taken();
    if (Fails(Step::kInit)) return ASIOFalse;
    initialised_ = true;
    return ASIOTrue;
  }
  void getDriverName(char* name) override { std::strcpy(name, "Tessaro Fake"); }
  std::int32_t getDriverVersion() override { return 2; }
  void getErrorMessage(char* text) override { std::strcpy(text, gScript.errorText); }
  ASIOError start() override {
    ++gScript.startCalls;
    return Fails(Step::kStart) ? ASE_NotPresent : ASE_OK;
  }
  ASIOError stop() override {
    ++gScript.stopCalls;
    return ASE_OK;
  }
  ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) override {
    if (!initialised_ || Fails(Step::kChannels)) return ASE_NotPresent;
    *inputs = gScript.inputs;
    *outputs = gScript.outputs;
    return ASE_OK;
  }
  ASIOError getLatencies(std::int32_t* input, std::int32_t* output) override {
    if (Fails(Step::kLatencies)) return ASE_NotPresent;
    *input = gScript.preferred;
    *output = 2 * gScript.preferred;
    return ASE_OK;
  }
  ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                          std::int32_t* granularity) override {
    if (Fails(Step::kBufferSize)) return ASE_NotPresent;
    *minimum = gScript.minimum;
    *maximum = gScript.maximum;
    *preferred = gScript.preferred;
    *granularity = gScript.granularity;
    return ASE_OK;
  }
  ASIOError canSampleRate(ASIOSampleRate) override { return ASE_OK; }
  ASIOError getSampleRate(ASIOSampleRate* rate) override {
    if (!initialised_ || Fails(Step::kSampleRate)) return ASE_NotPresent;
    *rate = gScript.rate;
    return ASE_OK;
  }
  ASIOError setSampleRate(ASIOSampleRate) override { return ASE_OK; }
  ASIOError getClockSources(ASIOClockSource*, std::int32_t* count) override {
    *count = 0;
    return ASE_OK;
  }
  ASIOError setClockSource(std::int32_t) override { return ASE_OK; }
  ASIOError getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override { return ASE_NotPresent; }
  ASIOError getChannelInfo(ASIOChannelInfo* info) override {
    if (Fails(Step::kChannelInfo)) return ASE_InvalidParameter;
    const std::int32_t count = info->isInput ? gScript.inputs : gScript.outputs;
    // Channels count from 0 but their names from 1: with 8 inputs, channel 7 is "Input 8" and
    // channel 8 is refused.
    if (info->channel < 0 || info->channel >= count) return ASE_InvalidParameter;
    info->type = gScript.sampleType;
    info->channelGroup = 0;
    info->isActive = ASIOTrue;
    std::snprintf(info->name, sizeof info->name, "%s %d", info->isInput ? "Input" : "Output", info->channel + 1);
    return ASE_OK;
  }
  ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t size,
                          ASIOCallbacks* callbacks) override {
    ++gScript.createBuffersCalls;
    if (!initialised_) return ASE_NotPresent;
    if (Fails(Step::kCreateBuffers)) return ASE_InvalidMode;
    gScript.bufferCount = count;
    gScript.bufferSize = size;
    gScript.callbacks = *callbacks;
    // One zeroed block holds both halves of every buffer. Half h of buffer k starts at (2k + h) *
    // size: with size 256, the second half of buffer 1 starts at element 768. The pointers handed
    // out last until the next createBuffers or the driver's end.
    memory_.assign(static_cast<std::size_t>(count) * 2 * size, 0);
    for (std::int32_t k = 0; k < count; ++k) {
      for (int half = 0; half < 2; ++half) {
        std::int32_t* start = memory_.data() + (static_cast<std::size_t>(k) * 2 + half) * size;
        infos[k].buffers[half] = start;
        // The table goes by channel number, not by position in infos, and has 128 rows; inputs
        // beyond that still get buffers but are not recorded.
        if (infos[k].isInput && infos[k].channelNum < 128) gScript.inputHalves[infos[k].channelNum][half] = start;
      }
    }
    gScript.buffersLive = true;
    return ASE_OK;
  }
  ASIOError disposeBuffers() override {
    // Counts only while buffers are live, so the dispose made by the last Release adds nothing
    // after the host has disposed its own.
    if (gScript.buffersLive) ++gScript.disposeCalls;
    gScript.buffersLive = false;
    std::memset(gScript.inputHalves, 0, sizeof gScript.inputHalves);
    return ASE_OK;
  }
  ASIOError controlPanel() override { return ASE_NotPresent; }
  ASIOError future(std::int32_t selector, void* options) override {
    // With counting off, both selectors fall through to ASE_NotPresent below. With it on, the
    // count of periods played late is 0.
    if ((selector == asio_driver::kLostPeriodsSelector || selector == asio_driver::kPlayedLatePeriodsSelector) &&
        gScript.countsLostPeriods && options) {
      *static_cast<std::uint64_t*>(options) = selector == asio_driver::kLostPeriodsSelector ? gScript.lostPeriods : 0;
      return ASE_SUCCESS;
    }
    if (selector == asio_driver::kPreferInterfacesSelector) {
      gScript.preferredInterfaces = options ? static_cast<const char*>(options) : "";
      return ASE_SUCCESS;
    }
    if (selector != asio_driver::kInterfaceInUseSelector || !options) return ASE_NotPresent;
    std::snprintf(static_cast<char*>(options), asio_driver::kInterfaceIdentifierSize, "%s",
                  initialised_ ? taken_.c_str() : "");
    return ASE_SUCCESS;
  }
  ASIOError outputReady() override { return ASE_NotPresent; }

 private:
  static bool Fails(Step step) { return gScript.failAt == step; }
  // The first interface of the host's list that is there, else the first.
  static std::string Taken() {
    const auto& there = gScript.interfaces;
    // The added separator ends the last entry too, so each entry is found the same way. If the
    // host lists C then B and the driver has A and B, C is dropped and B taken; an empty list
    // gives A.
    std::string list = gScript.preferredInterfaces + asio_driver::kInterfaceSeparator;
    for (std::size_t end; (end = list.find(asio_driver::kInterfaceSeparator)) != std::string::npos;
         list.erase(0, end + 1)) {
      if (std::find(there.begin(), there.end(), list.substr(0, end)) != there.end()) return list.substr(0, end);
    }
    return there.empty() ? "" : there.front();
  }

  ULONG references_ = 1;
  bool initialised_ = false;
  std::string taken_;
  std::vector<std::int32_t> memory_;
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    *object = static_cast<IASIO*>(new (std::nothrow) FakeDriver());
    return *object ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory gFactory;

}  // namespace

FAKE_ASIO_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID, void** object) {
  *object = static_cast<IClassFactory*>(&gFactory);
  return S_OK;
}

// S_FALSE tells COM to keep the library loaded, so the script outlives the drivers.
FAKE_ASIO_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

FAKE_ASIO_EXPORT fake_asio::Script* FakeAsioControl() { return &gScript; }

FAKE_ASIO_EXPORT void FakeAsioReset() {
  // Script holds an atomic and cannot be assigned, so it is rebuilt in place and pointers from
  // FakeAsioControl stay usable. Reset only with no driver alive: liveDrivers restarts at 0, and a
  // remaining driver's last Release would take it to -1.
  gScript.~Script();
  new (&gScript) fake_asio::Script();
}
