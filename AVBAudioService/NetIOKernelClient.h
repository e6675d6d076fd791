/*
 * Adapts the driver library's client to the KernelClient interface by forwarding each call to the
 * one client it owns. References become the pointers the library takes, and its results go back
 * unchanged, so failures are the caller's to handle.
 */
#pragma once
// The 'KERN' client of the driver client library behind the settings
// service's view of a client.

#include <memory>

#include "AVBAudioService/KernelClient.h"
#include "DriverCommon/NetIOServiceClient.h"

class NetIOKernelClient : public KernelClient {
 public:
  // Takes ownership. The client must not be null, since the methods and the destructor dereference
  // it without a check.
  explicit NetIOKernelClient(std::unique_ptr<NetIOServiceClient> client) : client_(std::move(client)) {}
  // Closing the library's client ends its callbacks.
  ~NetIOKernelClient() override { client_->Close(); }

  bool Open() override { return client_->Open(); }
  void Close() override { client_->Close(); }
  bool IsOpen() const override { return client_->IsOpen(); }
  KernelService GetService() const override {
    // Copies just the id and UID, which keeps the library's own service type out of the interface.
    return KernelService{client_->GetService().ServiceId(), client_->GetService().UID()};
  }
  std::uint32_t GetClientType() const override { return client_->GetClientType(); }
  bool GetAudioEngineProperty(std::uint32_t selector, std::uint32_t& value) override {
    return client_->GetAudioEngineProperty(selector, &value);
  }
  bool SetAudioEngineProperties(const AudioEngineProperties& properties) override {
    return client_->SetAudioEngineProperties(&properties);
  }
  bool SetChannelNames(const ChannelNames& names) override { return client_->SetChannelNames(&names); }
  bool GetSmpteProperties(SmpteProperties& properties) override { return client_->GetSmpteProperties(&properties); }
  bool SetSmpteProperties(const SmpteProperties& properties) override {
    return client_->SetSmpteProperties(&properties);
  }
  bool SendDeviceCommand(std::uint8_t command, const void* data, std::uint32_t length) override {
    return client_->SendDeviceCommand(command, data, length);
  }

 private:
  // Close can reach this client twice, once by an explicit call and again from the destructor.
  std::unique_ptr<NetIOServiceClient> client_;
};
