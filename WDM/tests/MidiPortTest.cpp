/*
 * Drives the MIDI ports of a loaded driver against a simulated bus, first through opened pins and
 * then on bare miniport streams. Input enters as four-byte packets through the bus and comes out
 * as plain MIDI bytes in a receiver callback; output goes the other way, from Write into the bus's
 * list of sent packets. The bus can also refuse packets, which exercises the path where the driver
 * holds one back and offers it again. Tests need the fixture's SetUp first, since the ports and
 * the adapter exist only while the interface is plugged.
 */
#include <string>
#include <vector>

#include "WDM/MidiStream.h"
#include "WDM/tests/DriverFixture.h"
#include "platform/portcls/MidiPin.h"

namespace wdm_test {
namespace {

using platform::portcls::MidiPin;
using Bytes = std::vector<UCHAR>;

class MidiPorts : public DriverFixture {
 protected:
  void SetUp() override {
    LoadDriver();
    physical_ = Plug();
  }
  void TearDown() override {
    if (physical_) Unplug(physical_);
  }

  // The receiver keeps the raw pointers, so `received` and `closed` must outlive the pin. The
  // tests declare them before the pin for that reason.
  std::unique_ptr<MidiPin> Open(const char16_t* name, Bytes* received = nullptr, bool* closed = nullptr) {
    std::unique_ptr<MidiPin> pin;
    auto receiver = [received, closed](const UCHAR* bytes, ULONG count, LONGLONG) {
      // A call with no bytes is taken as the notice of closing; the insert below then adds
      // nothing.
      if (count == 0 && closed) *closed = true;
      if (received) received->insert(received->end(), bytes, bytes + count);
    };
    EXPECT_EQ(STATUS_SUCCESS, MidiPin::Open(name, 0, receiver, &pin));
    return pin;
  }

  PDEVICE_OBJECT physical_ = nullptr;
};

TEST_F(MidiPorts, ListsTheThreePortsByDirection) {
  std::vector<std::pair<std::u16string, bool>> ports;
  for (const auto& port : platform::portcls::MidiPorts()) ports.emplace_back(port.name, port.capture);
  EXPECT_EQ((std::vector<std::pair<std::u16string, bool>>{
                {u"TessaroMidiIn", true}, {u"TessaroMidiOut", false}, {u"TessaroSyncMidiIn", true}}),
            ports);
}

TEST_F(MidiPorts, InputReachesEveryRunningReaderAndPausedInputIsDropped) {
  Bytes first, second;
  auto a = Open(u"TessaroMidiIn", &first);
  auto b = Open(u"TessaroMidiIn", &second);
  ASSERT_EQ(STATUS_SUCCESS, a->SetState(KSSTATE_RUN));
  ASSERT_EQ(STATUS_SUCCESS, b->SetState(KSSTATE_RUN));
  // The low four bits of a packet's first byte tell how many of the other three count: 9 gives
  // three bytes, F one, 4 three and 6 two. That makes the nine expected bytes, with the zero
  // padding left out.
  bus.DeliverMidi({0x09, 0x90, 0x3C, 0x64, 0x0F, 0xF8, 0, 0, 0x04, 0xF0, 0x01, 0x02, 0x06, 0x03, 0xF7, 0});
  Bytes expected{0x90, 0x3C, 0x64, 0xF8, 0xF0, 0x01, 0x02, 0x03, 0xF7};
  EXPECT_EQ(expected, first);
  EXPECT_EQ(expected, second);

  ASSERT_EQ(STATUS_SUCCESS, a->SetState(KSSTATE_PAUSE));
  bus.DeliverMidi({0x0B, 0xB0, 0x07, 0x64});
  EXPECT_EQ(expected, first) << "a paused reader drops its input";
  EXPECT_EQ((Bytes{0xB0, 0x07, 0x64}), Bytes(second.end() - 3, second.end()));
  ASSERT_EQ(STATUS_SUCCESS, a->SetState(KSSTATE_RUN));
  // Code C carries two bytes, so the trailing 0x00 must not reach the reader.
  bus.DeliverMidi({0x0C, 0xC1, 0x05, 0x00});
  EXPECT_EQ((Bytes{0xC1, 0x05}), Bytes(first.end() - 2, first.end()));
}

TEST_F(MidiPorts, OneWriterOfMidiOutAndItsBytesLeaveAsPackets) {
  auto writer = Open(u"TessaroMidiOut");
  std::unique_ptr<MidiPin> second;
  EXPECT_EQ(STATUS_DEVICE_NOT_READY, MidiPin::Open(u"TessaroMidiOut", 0, nullptr, &second));
  ASSERT_EQ(STATUS_SUCCESS, writer->SetState(KSSTATE_RUN));
  // The second note has no status byte: 3C 00 runs on under the 0x90 before it, and the packet
  // must carry that status again. The six bytes of system exclusive split into a starting packet
  // (code 4) and one that ends with three bytes (code 7).
  const Bytes bytes{0x90, 0x3C, 0x64, 0x3C, 0x00, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  ASSERT_EQ(STATUS_SUCCESS, writer->Write(bytes.data(), static_cast<ULONG>(bytes.size())));
  std::vector<std::array<UCHAR, 4>> expected{
      {0x09, 0x90, 0x3C, 0x64}, {0x09, 0x90, 0x3C, 0x00}, {0x04, 0xF0, 0x7E, 0x7F}, {0x07, 0x09, 0x01, 0xF7}};
  EXPECT_EQ(expected, bus.midiSent);
  writer.reset();
  EXPECT_EQ(STATUS_SUCCESS, MidiPin::Open(u"TessaroMidiOut", 0, nullptr, &second)) << "free again once closed";
}

TEST_F(MidiPorts, ASlowDeviceHoldsPacketsAndLosesOrDoublesNothing) {
  auto writer = Open(u"TessaroMidiOut");
  ASSERT_EQ(STATUS_SUCCESS, writer->SetState(KSSTATE_RUN));
  Bytes bytes;
  // Each message has its own note number, so a lost, doubled or reordered packet shows in the
  // comparison below.
  for (UCHAR note = 0; note < 40; ++note) bytes.insert(bytes.end(), {0x90, note, 0x40});
  bus.midiRefuseAlternate = true;
  ASSERT_EQ(STATUS_SUCCESS, writer->Write(bytes.data(), static_cast<ULONG>(bytes.size())));
  // Forty packets, each refused once and then taken, make at least 80 offers.
  EXPECT_GE(bus.midiOffers, 80) << "every packet was held once";
  ASSERT_EQ(40u, bus.midiSent.size());
  for (UCHAR note = 0; note < 40; ++note) EXPECT_EQ((std::array<UCHAR, 4>{0x09, 0x90, note, 0x40}), bus.midiSent[note]);
}

TEST_F(MidiPorts, PullingTheInterfaceClosesOpenPins) {
  bool closed = false;
  auto reader = Open(u"TessaroMidiIn", nullptr, &closed);
  ASSERT_EQ(STATUS_SUCCESS, reader->SetState(KSSTATE_RUN));
  // Clearing `physical_` first keeps TearDown from unplugging the same device a second time.
  Unplug(std::exchange(physical_, nullptr));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reader->IsClosed());
  EXPECT_EQ(STATUS_DEVICE_NOT_READY, reader->SetState(KSSTATE_RUN));
}

// The stream as port class drives it, with the report rule of Write.
class MidiStreamDirect : public MidiPorts {
 protected:
  // Drops its own references to the group and the miniport before returning, so the caller is left
  // with the stream alone and must Release it.
  PMINIPORTMIDISTREAM NewStream(bool capture) {
    auto* miniport = new CQuvoMidi;
    miniport->AddRef();
    miniport->Setup(bus.adapters.at(0), capture);
    PMINIPORTMIDISTREAM stream = nullptr;
    PSERVICEGROUP group = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, miniport->NewStream(&stream, nullptr, NonPagedPool, 0, capture, nullptr, &group));
    group->Release();
    miniport->Release();
    return stream;
  }
};

struct WriteStep {
  Bytes buffer;
  int room;  // packets the device takes in this call (-1: any)
  ULONG reported;
  // Counted from the start of the case, not of the step.
  size_t sentAfter;
};

TEST_F(MidiStreamDirect, ReportsOnlyWhatPortClassMayForget) {
  struct Case {
    const char* name;
    std::vector<WriteStep> steps;
  };
  // A partial write is reported here as 0 or 4 bytes, and the rest only once the last packet has
  // left. In the first case the second packet is held, 4 of 6 bytes are reported, and the last two
  // come again. In the second, one packet has gone but 0 is reported, so all four bytes come
  // again; the total must still be 2 packets, not 3.
  const std::vector<Case> cases = {
      {"SecondOfTwoMessagesHeld", {{{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}, 1, 4, 1}, {{0x3C, 0x00}, -1, 2, 2}}},
      {"LastPacketOfFourBytesHeld", {{{0xC0, 0x05, 0xC0, 0x06}, 1, 0, 1}, {{0xC0, 0x05, 0xC0, 0x06}, -1, 4, 2}}},
      {"HeldPacketStillRefused", {{{0xC0, 0x05}, 0, 0, 0}, {{0xC0, 0x05}, 0, 0, 0}, {{0xC0, 0x05}, -1, 2, 1}}},
  };
  for (const auto& c : cases) {
    bus.midiSent.clear();
    PMINIPORTMIDISTREAM stream = NewStream(false);
    ASSERT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_RUN));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      bus.midiRoom = step.room;
      Bytes buffer = step.buffer;
      // A value no step expects, so a Write that leaves the count untouched fails.
      ULONG written = 99;
      ASSERT_EQ(STATUS_SUCCESS, stream->Write(buffer.data(), static_cast<ULONG>(buffer.size()), &written));
      EXPECT_EQ(step.reported, written) << c.name << " step " << i;
      EXPECT_EQ(step.sentAfter, bus.midiSent.size()) << c.name << " step " << i;
    }
    stream->Release();
  }
  bus.midiRoom = -1;
}

TEST_F(MidiStreamDirect, RefusesTheWrongDirection) {
  PMINIPORTMIDISTREAM capture = NewStream(true);
  PMINIPORTMIDISTREAM render = NewStream(false);
  UCHAR buffer[4] = {0x90, 0x3C, 0x64, 0};
  ULONG count = 0;
  EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, capture->Write(buffer, 3, &count));
  EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, render->Read(buffer, 4, &count));
  capture->Release();
  render->Release();
}

TEST_F(MidiStreamDirect, InputQueuedInPauseIsDiscardedAtTheNextRead) {
  PMINIPORTMIDISTREAM stream = NewStream(true);
  ASSERT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_RUN));
  ASSERT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_PAUSE));
  // The two interfaces are separate bases of the stream, so the cast goes down to the class and up
  // again. It lets the test hand over a packet without the bus.
  auto* sink = static_cast<InputSink*>(static_cast<CQuvoMidiStream*>(stream));
  const Bytes packet{0x09, 0x90, 0x3C, 0x64};
  sink->DataReceived(packet.data(), packet.size());
  UCHAR buffer[8];
  ULONG read = 99;
  // Reading while paused succeeds with nothing. The read after RUN then shows that the packet was
  // thrown away and not just withheld, and the last one that new input still gets through.
  EXPECT_EQ(STATUS_SUCCESS, stream->Read(buffer, sizeof buffer, &read));
  EXPECT_EQ(0u, read);
  ASSERT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_RUN));
  EXPECT_EQ(STATUS_SUCCESS, stream->Read(buffer, sizeof buffer, &read));
  EXPECT_EQ(0u, read) << "what came in PAUSE is gone";
  sink->DataReceived(packet.data(), packet.size());
  EXPECT_EQ(STATUS_SUCCESS, stream->Read(buffer, sizeof buffer, &read));
  EXPECT_EQ(3u, read);
  stream->Release();
}

}  // namespace
}  // namespace wdm_test
