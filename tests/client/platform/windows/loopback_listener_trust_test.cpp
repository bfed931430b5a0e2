// The listener check under Wine: the probe listening on loopback (IPv4, and the dual-stack IPv6
// wildcard) is refused, and judged as another program; started elevated in the backend's place it
// is accepted (the image compared without regard to case and in its full form). The real
// zelvane-service.exe, started elevated from a folder of its own, listens on its API port and is
// accepted as the expected image, refused as another.

#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "probe_folder.h"
#include "services/platform/windows/elevated_start.h"
#include "services/platform/windows/loopback_listener_trust.h"

namespace zelvane::client::windows {
namespace {

using testing::ProbeFolder;
using Verdict = LoopbackListenerTrust::Verdict;

constexpr std::uint16_t kApiPort = 56543;

// A loopback port nothing listens on: one the system gave a socket that is closed again.
std::uint16_t FreePort() {
  WSADATA wsa{};
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(socket);
  return ::ntohs(address.sin_port);
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST(LoopbackListenerTrust, NothingListeningOnAPortIsNoListener) {
  const std::uint16_t port = FreePort();
  const auto trust = LoopbackListenerTrust::Check(port, "C:\\Program Files\\Zelvane\\zelvane-service.exe");
  EXPECT_EQ(trust.verdict, Verdict::NoListener) << trust.reason;
}

// Wine's TCP table names no owning process for a listener (0 on every row), so under Wine every
// listener is Unknown and refused; the judgement of the process is shown on the process itself.
bool Refused(const LoopbackListenerTrust& trust) {
  return trust.verdict == Verdict::Other || trust.verdict == Verdict::Unknown;
}

TEST(LoopbackListenerTrust, AnotherProgramOnTheLoopbackPortIsRefused) {
  for (const std::string family : {"v4", "v6"}) {
    ProbeFolder folder;
    const auto probe = folder.AddProbe(L"listener.exe");
    folder.ListenWhenStarted(family);
    auto process = ProcessHandle::Start(folder.Utf8(probe), {}, {});
    ASSERT_TRUE(process) << process.GetError().Text();
    const std::uint16_t port = folder.WaitUntilListening(process->Get());
    ASSERT_NE(port, 0);
    const std::string backend = folder.Utf8(folder.path() / L"zelvane-service.exe");

    // 127.0.0.1, or the dual-stack [::], which takes connections to 127.0.0.1 too.
    const auto trust = LoopbackListenerTrust::Check(port, backend);
    EXPECT_TRUE(Refused(trust)) << family << ": " << trust.reason;
    std::cout << family << " listener as the system reports it: " << trust.reason << "\n";
    if (trust.verdict == Verdict::Other) {
      EXPECT_EQ(trust.process_id, process->Id());
    }

    const auto judged = LoopbackListenerTrust::OfProcess(process->Id(), backend);
    EXPECT_EQ(judged.verdict, Verdict::Other) << judged.reason;
    EXPECT_EQ(judged.image, folder.Utf8(probe));
    EXPECT_EQ(judged.reason, "process " + std::to_string(process->Id()) + " (" + folder.Utf8(probe) +
                                 ") is not the installed backend " + backend);
    EXPECT_FALSE(process->Terminate(1));
    process->WaitForExit();
  }
}

TEST(LoopbackListenerTrust, TheExpectedImageElevatedIsTheBackendWhateverTheCaseOfItsPath) {
  ProbeFolder folder;
  const auto backend = folder.AddProbe(L"zelvane-service.exe");
  ElevatedStart start = StartElevated(folder.Utf8(backend), folder.Utf8(folder.path()));
  ASSERT_EQ(start.outcome, ElevatedStart::Outcome::Started) << start.error;
  // The probe's exit code is read from a file it does not find: it ends at once with 0, and its
  // handle keeps it readable.
  ASSERT_TRUE(start.process->WaitForExit());
  const auto trust = LoopbackListenerTrust::OfProcess(start.process->Id(), Upper(folder.Utf8(backend)));
  EXPECT_EQ(trust.verdict, Verdict::Backend) << trust.reason;
  const auto forward = folder.Utf8(folder.path()) + "/./zelvane-service.exe";
  EXPECT_EQ(LoopbackListenerTrust::OfProcess(start.process->Id(), forward).verdict, Verdict::Backend)
      << "the expected path in its full form";
}

TEST(LoopbackListenerTrust, TheRealBackendStartedElevatedIsAcceptedAsTheExpectedImage) {
  if (const auto before = LoopbackListenerTrust::Check(kApiPort, ""); before.verdict != Verdict::NoListener) {
    GTEST_SKIP() << "port " << kApiPort << " is taken: " << before.reason;
  }
  ProbeFolder folder;
  const auto backend = folder.path() / L"zelvane-service.exe";
  std::filesystem::copy_file(testing::FromBuild(ZELVANE_SERVICE_EXE), backend);
  // The stand-in adapter library where the installed wintun.dll would be.
  std::filesystem::copy_file(testing::FromBuild(WINTUN_STANDIN_DLL), folder.path() / L"wintun.dll");
  ElevatedStart start = StartElevated(folder.Utf8(backend), folder.Utf8(folder.path()));
  ASSERT_EQ(start.outcome, ElevatedStart::Outcome::Started) << start.error;

  // The backend's start-up is not this test's subject: its listener is waited for, generously.
  LoopbackListenerTrust trust;
  for (int attempt = 0; attempt < 600 && !start.process->ExitCode(); ++attempt) {
    trust = LoopbackListenerTrust::Check(kApiPort, folder.Utf8(backend));
    if (trust.verdict != Verdict::NoListener) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(trust.verdict, Verdict::NoListener) << "the backend listens on its API port";
  std::cout << "the backend's listener as the system reports it: "
            << (trust.verdict == Verdict::Backend ? "the backend" : trust.reason) << "\n";

  trust = LoopbackListenerTrust::OfProcess(start.process->Id(), folder.Utf8(backend));
  EXPECT_EQ(trust.verdict, Verdict::Backend) << trust.reason;
  EXPECT_EQ(trust.image, folder.Utf8(backend));
  const std::string elsewhere = "C:\\Program Files\\Zelvane\\zelvane-service.exe";
  trust = LoopbackListenerTrust::OfProcess(start.process->Id(), elsewhere);
  EXPECT_EQ(trust.verdict, Verdict::Other) << trust.reason;
  EXPECT_NE(trust.reason.find("is not the installed backend " + elsewhere), std::string::npos) << trust.reason;

  EXPECT_FALSE(start.process->Terminate(1));
  start.process->WaitForExit();
}

}  // namespace
}  // namespace zelvane::client::windows
