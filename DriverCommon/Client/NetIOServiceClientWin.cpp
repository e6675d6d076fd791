/*
 * Carries a client's operations to the driver as requests on one connection of the shared service
 * host. Open connects and then enables the HTTP responses; Close takes down the responses, the run
 * and the audio buffer while the connection can still carry the requests for it. Starting a run
 * also tells the buffer thread which input history and output marks the driver reports for that
 * run.
 */
#include "DriverCommon/Client/NetIOServiceClientWin.h"

#include <cstring>

#include "DriverCommon/Client/NetIOUserServiceHost.h"

std::unique_ptr<NetIOServiceClient> NetIOServiceClient::Create(const NetIOService& service, std::uint32_t clientType,
                                                               void* user, ClientCallback callback,
                                                               HTTPResponseDelivery httpDelivery) {
  return std::make_unique<NetIOServiceClientWin>(service, clientType, user, callback, httpDelivery);
}

NetIOServiceClientWin::NetIOServiceClientWin(const NetIOService& service, std::uint32_t clientType, void* user,
                                             ClientCallback callback, HTTPResponseDelivery httpDelivery)
    : clientType_(clientType), service_(service), user_(user), callback_(callback), httpDelivery_(httpDelivery) {}

NetIOServiceClientWin::~NetIOServiceClientWin() { Close(); }

// The host calls this with its client list locked, so a slow callback holds up other threads that
// open or close services.
void NetIOServiceClientWin::EventReceived(void* client, std::uint32_t event, std::uint32_t value) {
  auto* self = static_cast<NetIOServiceClientWin*>(client);
  if (self->callback_) self->callback_(self->user_, event, &value, sizeof value);
}

bool NetIOServiceClientWin::Open() {
  if (!open_ && NetIOUserServiceHost::Instance().OpenService(service_.ServiceId(), clientType_, this, EventReceived,
                                                             &connection_)) {
    // Set before the HTTP responses are enabled, so that the Close below gives the connection back
    // when enabling them fails.
    open_ = true;
    if (EnableHTTPResponses()) return true;
  }
  Close();
  return false;
}

// The first three steps send their requests on connection_, so they come before CloseService. The
// run is stopped before its buffer is freed. A second call finds no threads and open_ false, and
// closes nothing twice.
void NetIOServiceClientWin::Close() {
  DisableHTTPResponses();
  SetAudioEngineProperty(kPropertyRunState, 0);
  FreeAudioBuffer();
  if (open_) {
    open_ = false;
    NetIOUserServiceHost::Instance().CloseService(connection_);
    connection_ = 0;
  }
}

bool NetIOServiceClientWin::CallMethod(std::uint32_t request, const void* input, std::uint32_t inputSize, void* output,
                                       std::uint32_t outputSize) {
  // True means only that the control call went through; the driver's own status, if the request
  // has one, is in the output and is checked by Request.
  return NetIOUserServiceHost::Instance().CallMethod(connection_, request, input, inputSize, output, outputSize) == 0;
}

bool NetIOServiceClientWin::Request(std::uint32_t request, const void* input, std::uint32_t inputSize) {
  // Starts as a failure, so a call that succeeds without writing a status is not taken for
  // success.
  std::uint32_t status = 1;
  return CallMethod(request, input, inputSize, &status, sizeof status) && status == 0;
}

bool NetIOServiceClientWin::GetAudioEngineProperty(std::uint32_t selector, std::uint32_t* value) {
  GetAudioEnginePropertyReply reply{1, 0};
  if (!CallMethod(kGetAudioEngineProperty, &selector, sizeof selector, &reply, sizeof reply) || reply.status != 0) {
    return false;
  }
  *value = reply.value;
  return true;
}

bool NetIOServiceClientWin::SetAudioEngineProperty(std::uint32_t property, std::int32_t value) {
  const bool runState = property == kPropertyRunState && bufferThread_;
  // The history and output marks of a run before are of no use in the next;
  // the thread learns the new run's only once the driver runs it.
  if (runState) {
    bufferThread_->SetInputHistory(std::nullopt);
    bufferThread_->SetOutputMarked(false);
  }
  // Taken before the request, because the new run may hand over periods before its history is
  // asked for. If the count is 500 here and 502 by then, the history still carries 500.
  const std::uint32_t before = runState ? bufferThread_->PeriodsHandedOver() : 0;
  SetAudioEnginePropertyArgs args{property, value};
  if (!Request(kSetAudioEngineProperty, &args, sizeof args)) {
    // The driver refuses a start while the run goes on: that run keeps its history and marks.
    std::uint32_t running = 0;
    // A start can also fail with no run going on. The driver's run state tells the two cases
    // apart; without a run, the history and marks stay cleared.
    if (runState && value == 1 && GetAudioEngineProperty(kPropertyRunState, &running) && running == 1) {
      if (runHistory_) bufferThread_->SetInputHistory(runHistory_);
      bufferThread_->SetOutputMarked(DriverReadsOutputMarks());
    }
    return false;
  }
  runHistory_.reset();
  std::uint32_t answer = 0;
  // An answer of 0 leaves the run without a history; any other holds the input and frame numbers
  // that InputHistoryOf takes out of it.
  if (runState && value == 1 && GetAudioEngineProperty(kSelectorInputHistory, &answer) && answer != 0) {
    const InputHistoryShape shape = InputHistoryOf(answer);
    runHistory_ = InputHistory{shape.inputs, shape.frames, before};
    bufferThread_->SetInputHistory(runHistory_);
  }
  if (runState && value == 1) bufferThread_->SetOutputMarked(DriverReadsOutputMarks());
  return true;
}

// A failed query counts as no, as does any answer other than 1.
bool NetIOServiceClientWin::DriverReadsOutputMarks() {
  std::uint32_t marked = 0;
  return GetAudioEngineProperty(kPropertyOutputMarks, &marked) && marked == 1;
}

bool NetIOServiceClientWin::SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) {
  // The limit applies only when there is data: 4088 bytes pass and 4089 are refused. With null
  // data the length is ignored and the command goes out with an empty payload.
  if (data && length > kMaxDeviceCommandPayload) return false;
  SendDeviceCommandArgs args;
  // The whole record is sent however short the payload is, so the unused rest is zeroed rather
  // than left as old stack contents.
  std::memset(&args, 0, sizeof args);
  args.command = command;
  if (data && length) {
    std::memcpy(args.payload, data, length);
    args.payloadLength = length;
  }
  return Request(kSendDeviceCommand, &args, sizeof args);
}

bool NetIOServiceClientWin::GetAudioEngineProperties(AudioEngineProperties* properties) {
  // The output of a Request is the status word, so the driver fills the record through its input
  // address. GetChannelNames and GetSmpteProperties get their results the same way.
  return Request(kGetAudioEngineProperties, properties, sizeof *properties);
}

bool NetIOServiceClientWin::SetAudioEngineProperties(const AudioEngineProperties* properties) {
  return Request(kSetAudioEngineProperties, properties, sizeof *properties);
}

bool NetIOServiceClientWin::GetChannelNames(ChannelNames* names) {
  return Request(kGetChannelNames, names, sizeof *names);
}

bool NetIOServiceClientWin::SetChannelNames(const ChannelNames* names) {
  return Request(kSetChannelNames, names, sizeof *names);
}

bool NetIOServiceClientWin::SetRunChannels(std::int32_t inputs, std::int32_t outputs) {
  RunChannelsArgs args{inputs, outputs};
  return Request(kSetRunChannels, &args, sizeof args);
}

bool NetIOServiceClientWin::GetSmpteProperties(SmpteProperties* properties) {
  return Request(kGetSmpteProperties, properties, sizeof *properties);
}

bool NetIOServiceClientWin::SetSmpteProperties(const SmpteProperties* properties) {
  return Request(kSetSmpteProperties, properties, sizeof *properties);
}

AudioPeriods NetIOServiceClientWin::GetAudioPeriods() const {
  return bufferThread_ ? bufferThread_->Periods() : AudioPeriods{};
}

bool NetIOServiceClientWin::CreateAudioBuffer(BufferCallback callback, void* user, void** buffer) {
  // A client has one buffer at a time; a second call leaves the first buffer and the caller's
  // pointer as they were.
  if (bufferThread_) return false;
  // The thread makes the buffer and keeps it while it runs: a thread held up
  // in a callback past its stop wait may still restore periods into it.
  bufferThread_ =
      std::make_unique<BufferCallbackThread>(this, user, callback, BufferCallbackThread::SharedBuffer::kMade);
  // The thread's event-time word is followed by a period-time word; a driver
  // that does not write one refuses the request and leaves it 0.
  SetAudioEngineProperty(kPropertyPeriodTimes, 1);
  // Its audio thread marks each half's output written where the driver reads the marks.
  SetAudioEngineProperty(kPropertyOutputMarks, 1);
  // The driver gets plain addresses of the thread's event, buffer and words, so the thread object
  // has to exist before this request and keep them in place until the driver has let go.
  CreateAudioBufferArgs args{reinterpret_cast<std::uintptr_t>(bufferThread_->Event()),
                             reinterpret_cast<std::uintptr_t>(bufferThread_->AudioBuffer()),
                             reinterpret_cast<std::uintptr_t>(bufferThread_->BufferSwitchWord()),
                             reinterpret_cast<std::uintptr_t>(bufferThread_->EventTimeWord())};
  if (!bufferThread_->IsRunning() || !Request(kCreateAudioBuffer, &args, sizeof args)) {
    bufferThread_.reset();
    return false;
  }
  *buffer = bufferThread_->AudioBuffer();
  return true;
}

// The pointer that CreateAudioBuffer handed out must not be used after this call.
void NetIOServiceClientWin::FreeAudioBuffer() {
  if (!bufferThread_) return;
  bufferThread_->Stop();
  Request(kFreeAudioBuffer, nullptr, 0);
  // The buffer goes with the thread's last hold of it, after the driver has let go of it.
  bufferThread_.reset();
}

bool NetIOServiceClientWin::EnableHTTPResponses() {
  if (httpThread_) return true;
  httpThread_ = std::make_unique<HTTPResponseCallbackThread>(user_, callback_, httpDelivery_);
  if (httpDelivery_ == HTTPResponseDelivery::kWorkLoop) {
    httpThread_->Start();
    // The reader may deliver a block as soon as it runs, so the loop that takes the blocks has to
    // be up first.
    httpThread_->WaitForLoop();
  }
  // The reader is started before the driver is asked to write, so the first response already finds
  // it there.
  if (httpThread_->StartReader()) {
    EnableHTTPResponsesArgs args = httpThread_->DriverArgs();
    if (Request(kEnableHTTPResponses, &args, sizeof args)) return true;
  }
  // The driver has not accepted the ring on this path, so no disable request is sent.
  httpThread_.reset();
  return false;
}

void NetIOServiceClientWin::DisableHTTPResponses() {
  if (!httpThread_) return;
  httpThread_->Stop();
  Request(kDisableHTTPResponses, nullptr, 0);
  // The ring goes only after the driver has let go of it.
  httpThread_.reset();
}
