// The settings store on Windows, against the real registry (under Wine when
// cross-built). Each test has HKEY_CURRENT_USER to itself (TempHome).
#include <gtest/gtest.h>
#include <windows.h>

#include <QString>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/settings_store.h"
#include "support/temp_home.h"

namespace tessaline {
namespace {

using testing::TempHome;

// The key the store must use for section "Tessaline" of a store made for "Quorvane". SetRaw and
// GetRawString go to this key directly, so the tests see the registry as any other program does.
constexpr wchar_t kSectionKey[] = L"Software\\Quorvane\\Tessaline";

// Each call makes a new store, so whatever a Read returns must come from the registry and not from
// an earlier object's state.
SettingsStore Store() { return SettingsStore(QStringLiteral("Quorvane")); }

// Stores a value as another program (regedit, reg.exe, a script) might.
void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  // Creating the key makes it exist in a fresh TempHome before the store has written anything. An
  // ASSERT inside this void helper ends only SetRaw, not the calling test.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSectionKey, 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

std::optional<std::wstring> GetRawString(const wchar_t* name) {
  wchar_t buffer[256];
  DWORD size = sizeof buffer, type = 0;
  // RRF_RT_ANY accepts every value type, so it is the type check, not the call, that turns
  // non-string values into nullopt. Values longer than the 256-character buffer fail the call and
  // also read as nullopt.
  if (RegGetValueW(HKEY_CURRENT_USER, kSectionKey, name, RRF_RT_ANY, &type,
                   buffer, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  // size is in bytes and counts the terminating null, so the division and the minus one give the
  // character count. For example, L"True" gives size 10, which is 5 wide characters, leaving 4.
  return std::wstring(buffer, size / sizeof(wchar_t) - 1);
}

TEST(RegistrySettingsTest, ValuesAreStringsInTheUsersKey) {
  TempHome home;
  // The path names the organisation's key only, not the section under it.
  EXPECT_EQ(Store().file_path(), "HKEY_CURRENT_USER\\Software\\Quorvane");
  Store().Write("Tessaline", "Text1",
                QString::fromUtf8("C:\\Bilder\\\xe5\x86\x99"));
  Store().Write("Tessaline", "Option1", "True");
  // The UTF-8 literal written above must reach the registry as one UTF-16 character.
  EXPECT_EQ(GetRawString(L"Text1"), std::wstring(L"C:\\Bilder\\\u5199"));
  EXPECT_EQ(GetRawString(L"Option1"), std::wstring(L"True"));
}

TEST(RegistrySettingsTest, WhatOtherProgramsStoredReadsAsText) {
  const DWORD one = 1;
  const wchar_t empty[] = L"";
  const wchar_t expandable[] = L"%TEMP%\\out";
  // No terminator: the size covers exactly three characters, and the store must still read "abc".
  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  const wchar_t list[] = L"a\0b\0";
  const unsigned char bytes[] = {1, 2, 3};
  // What QSettings stores for texts with a null, and for a leading "@".
  const wchar_t with_null[] = {L'a', L'\0', L'b'};
  // Expected to read as "@x": the store removes one leading "@" from a doubled one.
  const wchar_t at[] = L"@@x";
  const struct {
    const wchar_t* name;
    DWORD type;
    const void* data;
    DWORD size;
    std::optional<QString> read;
  } cases[] = {
      {L"Empty", REG_SZ, empty, sizeof empty, QString("")},
      {L"Number", REG_DWORD, &one, sizeof one, QString("1")},
      // The text as stored: expanding it would change what the user typed.
      {L"Expandable", REG_EXPAND_SZ, expandable, sizeof expandable,
       QString("%TEMP%\\out")},
      {L"NoTerminator", REG_SZ, unterminated, sizeof unterminated,
       QString("abc")},
      {L"List", REG_MULTI_SZ, list, sizeof list, std::nullopt},
      {L"Bytes", REG_BINARY, bytes, sizeof bytes, std::nullopt},
      {L"WithNull", REG_BINARY, with_null, sizeof with_null,
       QString("a") + QChar(0) + "b"},
      {L"At", REG_SZ, at, sizeof at, QString("@x")},
  };
  // TempHome starts each test with its own HKEY_CURRENT_USER, so every value below comes only from
  // SetRaw.
  TempHome home;
  for (const auto& c : cases) SetRaw(c.name, c.type, c.data, c.size);
  // A DWORD 1 reads as "1" and an expandable string reads unexpanded. A multi-string and the three
  // raw bytes read as absent, while the UTF-16 bytes with a null read as text.
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::fromWCharArray(c.name).toStdString());
    EXPECT_EQ(Store().Read("Tessaline", QString::fromWCharArray(c.name)),
              c.read);
  }
  // An absent value and an absent section both give nullopt, not an empty text.
  EXPECT_EQ(Store().Read("Tessaline", "Absent"), std::nullopt);
  EXPECT_EQ(Store().Read("No such section", "Empty"), std::nullopt);
}

TEST(RegistrySettingsTest, EveryReadAndWriteGoesToTheRegistryAtOnce) {
  TempHome home;
  Store().Write("Tessaline", "Option1", "True");
  // Another running copy changes a value and adds one behind our back.
  const wchar_t other[] = L"False";
  // Written past the store. The Read below must then see "False", so the store keeps no copy of
  // its own.
  SetRaw(L"Option1", REG_SZ, other, sizeof other);
  SetRaw(L"LastFolder", REG_SZ, L"C:\\x", sizeof L"C:\\x");
  EXPECT_EQ(Store().Read("Tessaline", "Option1"), QString("False"));
  // The write must neither restore the stale "True" nor drop the value added from outside.
  Store().Write("Tessaline", "Text1", "C:\\out\\");
  EXPECT_EQ(Store().Read("Tessaline", "LastFolder"), QString("C:\\x"));
  EXPECT_EQ(Store().Read("Tessaline", "Option1"), QString("False"));
}

TEST(RegistrySettingsTest, LongValuesSurvive) {
  TempHome home;
  QString long_text;
  // 20000 characters cycling through U+4E00..U+51F3. This is far past GetRawString's buffer, so
  // only the store's own Read checks it.
  for (int i = 0; i < 20000; ++i) long_text += QChar(0x4e00 + i % 500);
  Store().Write("Tessaline", "Text1", long_text);
  EXPECT_EQ(Store().Read("Tessaline", "Text1"), long_text);
}

TEST(RegistrySettingsTest, AKeyThatCannotBeMadeIsAPermissionFailure) {
  TempHome home;
  // The registry refuses key names longer than 255 characters.
  const QString too_long(300, QLatin1Char('k'));
  try {
    // The 300-character section name becomes a key name the registry rejects.
    Store().Write(too_long, "Text1", "x");
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    // The failure must carry kPermissionDenied, with a description that names the hive.
    EXPECT_EQ(e.number(), errnum::kPermissionDenied);
    EXPECT_NE(std::string(e.description()).find("HKEY_CURRENT_USER"),
              std::string::npos)
        << e.description();
  }
  // The failed write leaves nothing behind to read.
  EXPECT_EQ(Store().Read(too_long, "Text1"), std::nullopt);
}

}  // namespace
}  // namespace tessaline
