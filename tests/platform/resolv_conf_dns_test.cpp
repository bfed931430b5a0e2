// The resolver-file form of the host's DNS: backup, rewrite in place, restore, and recovery after
// a process died with the file replaced.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "linux/dns_linux.h"
#include "support/file_logger.h"
#include "support/test_support.h"

namespace zelvane::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zelvane::testing::ReadFile;
using zelvane::testing::TempDir;
using zelvane::testing::WriteFile;

common::IpAddress Ip(const char* text) { return *common::ParseIpAddress(text); }

ino_t Inode(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_ino;
}

const std::string kHostFile = "# the host's own\nnameserver 192.0.2.53\nsearch corp.example\noptions edns0\n";

class ResolvConfDnsTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir.Path() / "resolv.conf";
  std::filesystem::path backup = dir.Path() / "state" / "resolv.conf.backup";
  common::LoggerPtr log = zelvane::testing::FileLogger(dir.Path() / "test.log");

  void SetUp() override { WriteFile(file, kHostFile); }
  std::unique_ptr<ResolvConfDns> Make() { return std::make_unique<ResolvConfDns>(file, backup, log); }
};

TEST_F(ResolvConfDnsTest, ReplacesTheFileAndRestoresItExactly) {
  auto dns = Make();
  const auto inode_before = Inode(file);
  ASSERT_FALSE(dns->SetLinkDns(5, "ZelvaneTun", {Ip("198.18.0.1"), Ip("2001:db8::1"), Ip("198.18.0.9")}));
  const std::string written = ReadFile(file);
  EXPECT_EQ(written.rfind(ResolvConfDns::kMarker, 0), 0u);
  EXPECT_THAT(written, HasSubstr("nameserver 198.18.0.1\nnameserver 198.18.0.9\nsearch corp.example\noptions edns0\n"));
  EXPECT_THAT(written, Not(HasSubstr("192.0.2.53")));
  EXPECT_THAT(written, Not(HasSubstr("2001:db8::1")));
  EXPECT_TRUE(std::filesystem::exists(backup));

  // A second set replaces the servers; the backup still holds the host's file.
  ASSERT_FALSE(dns->SetLinkDns(5, "ZelvaneTun", {Ip("198.18.0.7")}));
  EXPECT_THAT(ReadFile(file), HasSubstr("nameserver 198.18.0.7\n"));
  EXPECT_THAT(ReadFile(file), Not(HasSubstr("198.18.0.1")));

  // Another link has nothing to revert.
  ASSERT_FALSE(dns->RevertLink(6));
  EXPECT_THAT(ReadFile(file), HasSubstr("198.18.0.7"));
  ASSERT_FALSE(dns->RevertLink(5));
  EXPECT_EQ(ReadFile(file), kHostFile);
  EXPECT_EQ(Inode(file), inode_before);  // rewritten in place: a bind mount stays valid
  EXPECT_FALSE(std::filesystem::exists(backup));
  // Reverting twice is harmless; an empty list is a revert.
  EXPECT_FALSE(dns->RevertLink(5));
  ASSERT_FALSE(dns->SetLinkDns(5, "ZelvaneTun", {Ip("198.18.0.1")}));
  ASSERT_FALSE(dns->SetLinkDns(5, "ZelvaneTun", {}));
  EXPECT_EQ(ReadFile(file), kHostFile);
}

TEST_F(ResolvConfDnsTest, AFileRewrittenByOthersDuringTheSessionStays) {
  auto dns = Make();
  ASSERT_FALSE(dns->SetLinkDns(5, "ZelvaneTun", {Ip("198.18.0.1")}));
  const std::string theirs = "nameserver 198.51.100.1\n";
  WriteFile(file, theirs);
  ASSERT_FALSE(dns->RevertLink(5));
  EXPECT_EQ(ReadFile(file), theirs);
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST_F(ResolvConfDnsTest, TheNextStartRestoresWhatACrashedRunLeft) {
  ASSERT_FALSE(Make()->SetLinkDns(5, "ZelvaneTun", {Ip("198.18.0.1")}));  // and dies without reverting
  EXPECT_THAT(ReadFile(file), HasSubstr("198.18.0.1"));
  auto next = Make();
  EXPECT_EQ(ReadFile(file), kHostFile);
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_THAT(ReadFile(dir.Path() / "test.log"), HasSubstr("Restored the host's resolver file"));
}

TEST_F(ResolvConfDnsTest, AStaleBackupNeverOverwritesNewerDns) {
  ASSERT_FALSE(Make()->SetLinkDns(5, "ZelvaneTun", {Ip("198.18.0.1")}));
  // Someone configured the host's DNS after the crash.
  const std::string newer = "nameserver 198.51.100.1\n";
  WriteFile(file, newer);
  auto next = Make();
  EXPECT_EQ(ReadFile(file), newer);
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_THAT(ReadFile(dir.Path() / "test.log"), HasSubstr("Discarding a resolver backup"));
}

}  // namespace
}  // namespace zelvane::platform
