#include "windows/wintun_device.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "fake/fake_network_interface.h"
#include "standin.h"
#include "support/file_logger.h"

namespace zelvane::platform::windows {
namespace {

using namespace std::chrono_literals;
using testing::WintunStandin;

std::vector<BYTE> Packet(std::size_t size, BYTE first = 0x45) {
  std::vector<BYTE> packet(size);
  for (std::size_t i = 0; i < size; ++i) packet[i] = static_cast<BYTE>(first + i);
  return packet;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A device over the stand-in library, its configuration going to an in-memory interface.
class WintunDeviceTest : public ::testing::Test {
 protected:
  std::shared_ptr<Device> NewDevice() {
    return NewWintunDevice(log_, {.search = [this] { return WintunSearch{.configured_path = standin_.Path()}; },
                                  .new_interface = [this](std::uint64_t luid, std::string name, const common::LoggerPtr&) {
                                    interface_ = std::make_shared<fake::FakeNetworkInterface>(name, luid);
                                    return interface_;
                                  }});
  }
  std::vector<std::string> LogLines() { return testing::ReadLines(log_folder_ / "device.log"); }

  WintunStandin standin_;
  testing::TempDir log_folder_;
  common::LoggerPtr log_ = testing::FileLogger(log_folder_ / "device.log");
  std::shared_ptr<fake::FakeNetworkInterface> interface_;
};

TEST_F(WintunDeviceTest, StartCreatesTheAdapterWithASessionAndStopReleasesEverything) {
  auto device = NewDevice();
  EXPECT_EQ(device->Name(), "ZelvaneTun");
  EXPECT_EQ(device->MTU(), 1420);
  ASSERT_FALSE(device->Start());
  EXPECT_TRUE(device->IsUp());
  EXPECT_EQ(standin_.Count("creates"), 1);
  EXPECT_EQ(standin_.LastTunnelType(), L"Zelvane");
  EXPECT_EQ(standin_.Count("capacity"), 8 * 1024 * 1024);
  EXPECT_EQ(standin_.Count("sessions"), 1);
  ASSERT_NE(interface_, nullptr);
  EXPECT_EQ(interface_->Name(), "ZelvaneTun");
  EXPECT_EQ(interface_->LUID(), 0x0000'0600'0000'0001u);  // the adapter's own

  EXPECT_FALSE(device->Start());  // already up: Wintun untouched
  EXPECT_EQ(standin_.Count("creates"), 1);
  EXPECT_EQ(standin_.Count("handles"), 1);
  EXPECT_TRUE(Contains(LogLines(), "TUN device already started"));

  ASSERT_FALSE(device->Stop());
  EXPECT_FALSE(device->IsUp());
  EXPECT_EQ(standin_.Count("sessions"), 0);
  EXPECT_EQ(standin_.Count("handles"), 0);
  EXPECT_EQ(standin_.Count("adapters"), 1);  // closed, never deleted
  EXPECT_EQ(interface_->Calls(), (std::vector<std::string>{"FlushIPAddresses", "FlushRoutes", "FlushDNS"}));
  EXPECT_FALSE(device->Stop());
  EXPECT_TRUE(Contains(LogLines(), "TUN device already stopped"));
}

TEST_F(WintunDeviceTest, AnExistingAdapterIsOpenedNotCreatedAgain) {
  auto first = NewDevice();
  ASSERT_FALSE(first->Start());
  ASSERT_FALSE(first->Stop());
  auto second = NewDevice();
  ASSERT_FALSE(second->Start());
  ASSERT_FALSE(second->Stop());
  ASSERT_FALSE(second->Start());  // a stopped device starts again
  EXPECT_EQ(standin_.Count("creates"), 1);
  EXPECT_EQ(standin_.Count("adapters"), 1);
  EXPECT_TRUE(second->IsUp());
}

TEST_F(WintunDeviceTest, RefusedCreationSaysWhyAndLeavesNothingOpen) {
  const struct {
    DWORD code;
    std::string prefix;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "failed to create adapter: wintun driver not installed or found: "},
      {ERROR_ACCESS_DENIED, "failed to create adapter: access denied (administrator privileges required): "},
      {ERROR_INVALID_PARAMETER, "failed to create adapter: "},
  };
  for (const auto& c : cases) {
    standin_.Fail("create", c.code);
    auto device = NewDevice();
    const common::Error error = device->Start();
    EXPECT_EQ(error.Text().rfind(c.prefix, 0), 0u) << error.Text();
    EXPECT_FALSE(device->IsUp());
    EXPECT_EQ(standin_.Count("handles"), 0);
    EXPECT_EQ(standin_.Count("sessions"), 0);
  }
  standin_.Fail("create", ERROR_INVALID_PARAMETER);
  EXPECT_NE(NewDevice()->Start().Text().find("(error code: 87)"), std::string::npos);
}

TEST_F(WintunDeviceTest, ARefusedSessionClosesTheAdapter) {
  standin_.Fail("session", ERROR_NOT_ENOUGH_MEMORY);
  auto device = NewDevice();
  const common::Error error = device->Start();
  EXPECT_EQ(error.Text().rfind("failed to start session: ", 0), 0u) << error.Text();
  EXPECT_FALSE(device->IsUp());
  EXPECT_EQ(standin_.Count("handles"), 0);
  EXPECT_EQ(interface_, nullptr);
}

TEST_F(WintunDeviceTest, AMissingLibraryLeavesTheDeviceStopped) {
  testing::TempDir empty;
  auto device = NewWintunDevice(log_, {.search = [&] { return WintunSearch{.executable_folder = empty.Path()}; }});
  EXPECT_EQ(device->Start().Text(), "failed to create WinTun instance: failed to find wintun.dll: wintun.dll not found");
  EXPECT_FALSE(device->IsUp());
}

TEST_F(WintunDeviceTest, PacketsPassBothWaysOneAtATime) {
  auto device = NewDevice();
  ASSERT_FALSE(device->Start());
  std::vector<std::uint8_t> buffer(1400);

  ASSERT_TRUE(standin_.QueuePacket(Packet(60)));
  auto read = device->Read(buffer, 1s);
  ASSERT_TRUE(read) << read.GetError().Text();
  ASSERT_EQ(*read, 60u);
  EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + 60), Packet(60));

  // Longer than the buffer: cut to it. An empty packet is skipped for the next one.
  const auto long_packet = Packet(1500, 1);
  ASSERT_TRUE(standin_.QueuePacket(long_packet));
  ASSERT_TRUE(standin_.QueuePacket({}));
  ASSERT_TRUE(standin_.QueuePacket(Packet(20, 7)));
  read = device->Read(buffer, 1s);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 1400u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), long_packet.begin()));
  read = device->Read(buffer, 1s);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 20u);
  EXPECT_EQ(standin_.Count("unreleased"), 0);  // every packet given back to the ring at once

  read = device->Read(buffer, 20ms);  // nothing waiting: 0 after the time limit
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 0u);

  const auto outgoing = Packet(1280, 9);
  auto written = device->Write(outgoing);
  ASSERT_TRUE(written) << written.GetError().Text();
  EXPECT_EQ(*written, 1280u);
  EXPECT_EQ(standin_.TakeSent(), outgoing);

  for (const std::size_t size : {std::size_t{0}, std::size_t{65536}}) {
    EXPECT_EQ(device->Write(std::vector<std::uint8_t>(size)).GetError().Text(),
              "failed to send packet: invalid packet size " + std::to_string(size));
  }
  EXPECT_FALSE(standin_.TakeSent());

  standin_.Fail("allocate", ERROR_BUFFER_OVERFLOW);
  written = device->Write(outgoing);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.GetError().Text().rfind("failed to send packet: failed to allocate send packet: ", 0), 0u)
      << written.GetError().Text();
}

TEST_F(WintunDeviceTest, AnEmptyRingIsWaitedOnAndADyingAdapterIsAnError) {
  auto device = NewDevice();
  ASSERT_FALSE(device->Start());
  std::vector<std::uint8_t> buffer(100);
  standin_.Fail("receive", ERROR_NO_MORE_ITEMS);
  auto read = device->Read(buffer, 20ms);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 0u);
  standin_.Fail("receive", ERROR_HANDLE_EOF);
  read = device->Read(buffer, 10s);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.GetError().Text().rfind("failed to receive packet: ", 0), 0u) << read.GetError().Text();
  standin_.Fail("receive", 0);
}

TEST_F(WintunDeviceTest, PacketIoOnAStoppedDeviceFails) {
  auto device = NewDevice();
  std::vector<std::uint8_t> buffer(100);
  EXPECT_EQ(device->Read(buffer, 10ms).GetError().Text(), "device is not up");
  EXPECT_EQ(device->Write(buffer).GetError().Text(), "device is not up");
  ASSERT_FALSE(device->Start());
  ASSERT_FALSE(device->Stop());
  EXPECT_EQ(device->Read(buffer, 10ms).GetError().Text(), "device is not up");
  EXPECT_EQ(device->Write(buffer).GetError().Text(), "device is not up");
}

TEST_F(WintunDeviceTest, AReaderWaitingWhenTheDeviceStopsIsToldItIsDown) {
  auto device = NewDevice();
  ASSERT_FALSE(device->Start());
  std::atomic<bool> started{false};
  common::Result<std::size_t> outcome = std::size_t{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(100);
    started = true;
    outcome = device->Read(buffer, 30s);
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_FALSE(device->Stop());
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.GetError().Text(), "device is not up");
  EXPECT_EQ(standin_.Count("sessions"), 0);
}

TEST_F(WintunDeviceTest, AddressesRoutesAndDnsGoToTheAdaptersInterface) {
  auto device = NewDevice();
  const auto address = *common::ParseIpNetwork("198.18.0.2/24");
  EXPECT_EQ(device->AddRoute(*common::ParseIpNetwork("203.0.113.0/24"), *common::ParseIpAddress("198.18.0.1"), 5).Text(),
            "device is not up");
  ASSERT_FALSE(device->Configure({.addresses = {address}}));  // held until the adapter is up
  ASSERT_FALSE(device->Start());
  ASSERT_FALSE(device->SetAddresses({address}));
  ASSERT_FALSE(device->AddRoute(*common::ParseIpNetwork("203.0.113.0/24"), *common::ParseIpAddress("198.18.0.1"), 5));
  ASSERT_FALSE(device->SetDNS({*common::ParseIpAddress("198.18.0.53")}));
  EXPECT_EQ(interface_->Addresses(), (std::set<std::string>{"198.18.0.2/24"}));
  EXPECT_EQ(interface_->DNS(), (std::vector<common::IpAddress>{*common::ParseIpAddress("198.18.0.53")}));
  ASSERT_FALSE(device->FlushConfiguration());
  EXPECT_TRUE(device->Addresses().empty());
  EXPECT_TRUE(interface_->Addresses().empty());
}

}  // namespace
}  // namespace zelvane::platform::windows
