#pragma once
// The client over the control device: requests through the process's service
// host, the shared audio buffer with its audio thread, and the HTTP-response
// ring with its reader.

#include <optional>

#include "DriverCommon/Client/BufferCallbackThread.h"
#include "DriverCommon/Client/HTTPResponseCallbackThread.h"
#include "DriverCommon/Client/NetIOServiceClient.h"

class NetIOServiceClientWin final : public NetIOServiceClient {
 public:
  NetIOServiceClientWin(const NetIOService& service, std::uint32_t clientType, void* user, ClientCallback callback,
                        HTTPResponseDelivery httpDelivery);
  ~NetIOServiceClientWin() override;

  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  const NetIOService& GetService() const override { return service_; }
  std::uint32_t GetClientType() const override { return clientType_; }
  bool GetAudioEngineProperty(std::uint32_t selector, std::uint32_t* value) override;
  bool SetAudioEngineProperty(std::uint32_t property, std::int32_t value) override;
  bool SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) override;
  bool GetAudioEngineProperties(AudioEngineProperties* properties) override;
  bool SetAudioEngineProperties(const AudioEngineProperties* properties) override;
  bool GetChannelNames(ChannelNames* names) override;
  bool SetChannelNames(const ChannelNames* names) override;
  bool SetRunChannels(std::int32_t inputs, std::int32_t outputs) override;
  bool CreateAudioBuffer(BufferCallback callback, void* user, void** buffer) override;
  void FreeAudioBuffer() override;
  AudioPeriods GetAudioPeriods() const override;
  bool GetSmpteProperties(SmpteProperties* properties) override;
  bool SetSmpteProperties(const SmpteProperties* properties) override;
  bool CallMethod(std::uint32_t request, const void* input, std::uint32_t inputSize, void* output,
                  std::uint32_t outputSize) override;

 private:
  static void EventReceived(void* client, std::uint32_t event, std::uint32_t value);
  // A request whose output is the driver's u32 status.
  bool Request(std::uint32_t request, const void* input, std::uint32_t inputSize);
  bool EnableHTTPResponses();
  void DisableHTTPResponses();
  // Whether the driver reads the output marks of the client's run: its own
  // answer, so a start it refused leaves the running run's as they were.
  bool DriverReadsOutputMarks();

  std::uint32_t clientType_;
  NetIOService service_;
  void* user_;
  ClientCallback callback_;
  HTTPResponseDelivery httpDelivery_;
  // Holds the shared audio buffer too.
  std::unique_ptr<BufferCallbackThread> bufferThread_;
  // The input history of the run the thread was last told of.
  std::optional<InputHistory> runHistory_;
  std::unique_ptr<HTTPResponseCallbackThread> httpThread_;
  std::uint32_t connection_ = 0;
  bool open_ = false;
};
