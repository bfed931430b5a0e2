// The device name under Wine: the computer's name and the product id, from the system's place
// and, for the cases the system's place does not show, from a key of the test's own.

#include <gtest/gtest.h>

#include <windows.h>

#include "services/platform/windows/windows_device_name.h"
#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

// Lies below Software\ZelvaneTest, the key that TearDown deletes with everything under it.
const wchar_t* const kTestKey = L"Software\\ZelvaneTest\\DeviceName";

// GetEnvironmentVariableW returns the length without the terminator, and 0 when the variable is
// not set, which makes this an empty string.
std::string ComputerNameFromEnvironment() {
  wchar_t name[256] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"COMPUTERNAME", name, 256);
  return platform::windows::ToUtf8(std::wstring(name, length));
}

// The default constructor reads the system's own product id, so only the form can be checked: the
// computer's name, a dash and at least one more character.
TEST(WindowsDeviceName, IsTheComputerNameAndTheProductId) {
  const auto name = WindowsDeviceName().DeviceName();
  ASSERT_TRUE(name) << "Wine's registry has a product id";
  const std::string computer = ComputerNameFromEnvironment();
  ASSERT_FALSE(computer.empty());
  // rfind with position 0 tries only the start of the string, which makes it a prefix test.
  EXPECT_EQ(name->rfind(computer + "-", 0), 0u) << *name;
  EXPECT_GT(name->size(), computer.size() + 1) << *name;
}

// One registry value and whether a device name is expected from it. The text is written for REG_SZ
// rows only.
struct ValueCase {
  const char* name;
  DWORD type;  // REG_NONE: no value at all
  std::wstring text;
  bool named;
};

// TearDown runs even when an ASSERT ends the body early. It matters to the next row:
// RegCreateKeyExW opens a key that already exists, so a ProductId left behind would spoil the
// "missing" case.
class ProductIdValue : public ::testing::TestWithParam<ValueCase> {
 protected:
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZelvaneTest"); }
};

TEST_P(ProductIdValue, GivesANameOnlyForANonEmptyString) {
  const ValueCase& row = GetParam();
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminator: the 23 characters of the product id give 24 * 2 = 48
  // bytes, and the empty text gives 2, a value that exists but holds nothing. REG_NONE matches
  // neither branch and leaves the key without a value.
  if (row.type == REG_SZ) {
    ::RegSetValueExW(key, L"ProductId", 0, REG_SZ, reinterpret_cast<const BYTE*>(row.text.c_str()),
                     static_cast<DWORD>((row.text.size() + 1) * sizeof(wchar_t)));
  } else if (row.type == REG_DWORD) {
    const DWORD number = 12345;
    ::RegSetValueExW(key, L"ProductId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }
  ::RegCloseKey(key);
  const auto name = WindowsDeviceName(HKEY_CURRENT_USER, kTestKey).DeviceName();
  if (row.named) {
    EXPECT_EQ(name, ComputerNameFromEnvironment() + "-" + platform::windows::ToUtf8(row.text));
  } else {
    EXPECT_FALSE(name) << *name;
  }
}

// The lambda turns each row's name into the end of its test name, where GoogleTest accepts only
// letters, digits and underscores, and no duplicates.
INSTANTIATE_TEST_SUITE_P(Values, ProductIdValue, ::testing::Values(
    ValueCase{"product_id", REG_SZ, L"00330-80000-00000-AA123", true},
    ValueCase{"empty", REG_SZ, L"", false},
    ValueCase{"a_number", REG_DWORD, L"", false},
    ValueCase{"missing", REG_NONE, L"", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the key itself does not exist, unlike the "missing" row, where the key is there but has no
// value.
TEST(WindowsDeviceName, AMissingKeyGivesNone) {
  EXPECT_FALSE(WindowsDeviceName(HKEY_CURRENT_USER, L"Software\\ZelvaneTest\\Nowhere").DeviceName());
}

}  // namespace
}  // namespace zelvane::client::windows
