// The store on Windows: the registry, one string value (REG_SZ) per key in
// the key HKEY_CURRENT_USER\Software\<application>\<section>. The registry
// itself keeps an absent value and an empty one apart, serialises writers,
// and never shows a reader half a value, so no lock or file is needed here.
// Values are stored as QSettings stores them: its marks (settings_text.h),
// and a text holding a null as REG_BINARY (UTF-16), which REG_SZ cannot hold.
#include <windows.h>

#include <string>

#include "platform/error.h"
#include "platform/settings_store.h"
#include "platform/settings_text.h"

namespace tessaline {

namespace {

const QString kUserRoot = QStringLiteral("HKEY_CURRENT_USER\\");

std::wstring WideOf(const QString& text) { return text.toStdWString(); }

// "Software\Quorvane\Tessaline": the section's key below HKEY_CURRENT_USER.
std::wstring SectionKey(const QString& store_key, const QString& section) {
  return WideOf(store_key.mid(kUserRoot.size()) + QLatin1Char('\\') + section);
}

[[noreturn]] void ThrowCannotWrite(const QString& key, LONG code) {
  throw Error(errnum::kPermissionDenied,
              "Permission denied: cannot write settings key " +
                  key.toStdString() + " (Windows error " +
                  std::to_string(code) + ")");
}

// A REG_SZ holds the text and, usually, one terminating null; a value that
// another program stored without it is read all the same.
QString TextOfStringValue(const std::wstring& bytes_as_wide) {
  std::wstring text = bytes_as_wide;
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return QString::fromStdWString(text);
}

}  // namespace

SettingsStore::SettingsStore(const QString& application)
    : file_path_(kUserRoot + QStringLiteral("Software\\") + application) {}

SettingsStore SettingsStore::AtPath(const QString& key_below_software) {
  SettingsStore store;
  store.file_path_ =
      kUserRoot + QStringLiteral("Software\\") + key_below_software;
  return store;
}

std::optional<QString> SettingsStore::Read(const QString& section,
                                           const QString& key) const {
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, SectionKey(file_path_, section).c_str(),
                    0, KEY_QUERY_VALUE, &hkey) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring name = WideOf(key);
  std::optional<QString> value;
  // The value may grow between asking its size and reading it.
  for (int attempt = 0; attempt < 4 && !value; ++attempt) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(hkey, name.c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      break;
    std::wstring data((size + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
    const LONG rc =
        RegQueryValueExW(hkey, name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    data.resize(size / sizeof(wchar_t));
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      value = UnmarkedText(TextOfStringValue(data));
    } else if (type == REG_BINARY && size % sizeof(wchar_t) == 0) {
      value = UnmarkedText(QString::fromStdWString(data));
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
      // A number typed in with regedit reads as its decimal text.
      DWORD number = 0;
      memcpy(&number, data.data(), sizeof number);
      value = QString::number(number);
    } else {
      break;  // lists and other kinds are no text: absent
    }
  }
  RegCloseKey(hkey);
  return value;
}

void SettingsStore::Write(const QString& section, const QString& key,
                          const QString& value) const {
  HKEY hkey = nullptr;
  LONG rc = RegCreateKeyExW(
      HKEY_CURRENT_USER, SectionKey(file_path_, section).c_str(), 0, nullptr,
      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &hkey, nullptr);
  if (rc != ERROR_SUCCESS) ThrowCannotWrite(file_path_ + '\\' + section, rc);
  const std::wstring name = WideOf(key);
  const std::wstring data = WideOf(MarkedText(value));
  const bool has_null = data.find(L'\0') != std::wstring::npos;
  rc = RegSetValueExW(
      hkey, name.c_str(), 0, has_null ? REG_BINARY : REG_SZ,
      reinterpret_cast<const BYTE*>(data.c_str()),
      static_cast<DWORD>((data.size() + (has_null ? 0 : 1)) * sizeof(wchar_t)));
  RegCloseKey(hkey);
  if (rc != ERROR_SUCCESS) ThrowCannotWrite(file_path_ + '\\' + section, rc);
}

}  // namespace tessaline
