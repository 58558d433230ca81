// Windows tests: the user's local application-data known folder moved to a folder of the test, as
// "User Shell Folders" in the user's registry says where a known folder is (so that the process
// and the programs it starts read it from there); put back when the object goes.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace kestrano::testing {

class MovedLocalAppData {
 public:
  // `local` is created; true from ok() when the registry took the new place.
  explicit MovedLocalAppData(const std::filesystem::path& local) : local_(local) {
    std::filesystem::create_directories(local_);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) !=
        ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    old_.resize(2048);
    DWORD size = static_cast<DWORD>(old_.size() * sizeof(wchar_t));
    had_ = RegQueryValueExW(key_, kValue, nullptr, &type_, reinterpret_cast<BYTE*>(old_.data()),
                            &size) == ERROR_SUCCESS;
    old_.resize(size / sizeof(wchar_t));
    const std::wstring& moved = local_.native();
    ok_ =
        RegSetValueExW(key_, kValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(moved.c_str()),
                       static_cast<DWORD>((moved.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~MovedLocalAppData() {
    if (key_ == nullptr)
      return;
    if (had_)
      RegSetValueExW(key_, kValue, 0, type_, reinterpret_cast<const BYTE*>(old_.data()),
                     static_cast<DWORD>(old_.size() * sizeof(wchar_t)));
    else
      RegDeleteValueW(key_, kValue);
    RegCloseKey(key_);
  }
  MovedLocalAppData(const MovedLocalAppData&) = delete;
  MovedLocalAppData& operator=(const MovedLocalAppData&) = delete;

  bool ok() const { return ok_; }
  const std::filesystem::path& path() const { return local_; }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kValue = L"Local AppData";
  std::filesystem::path local_;
  HKEY key_ = nullptr;
  std::wstring old_;
  DWORD type_ = REG_EXPAND_SZ;
  bool had_ = false;
  bool ok_ = false;
};

}  // namespace kestrano::testing
