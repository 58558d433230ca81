// The plugins' Windows parts: the process's arguments from its command line, the executable's
// path, the start-link schemes as URL protocols in the user's registry classes, and the opener
// through the shell (ShellExecuteExW, SHOpenFolderAndSelectItems).
#include <algorithm>
#include <map>
#include <memory>
#include <type_traits>

// clang-format off
#include "win32/api.h"
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include "base/utf.h"
#include "shell/plugins.h"
#include "win32/win_error.h"

namespace kestrano::shell {

// --- deep-link --------------------------------------------------------------------------------

std::vector<std::string> command_line_arguments() {
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (split == nullptr)
    return arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(base::utf16_to_utf8(std::wstring_view(split[i])));
  LocalFree(split);
  return arguments;
}

namespace {

std::string win32_text(LSTATUS status) {
  return win32::Win32Error{static_cast<std::uint32_t>(status)}.display();
}

// Sets the default value (an empty name) or a named value of HKEY_CURRENT_USER\<key>, making the
// key when it is missing.
base::Result<void, std::string> set_user_value(const std::wstring& key, const wchar_t* name,
                                               const std::wstring& value) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS)
    return base::unexpected("cannot create HKEY_CURRENT_USER\\" + base::utf16_to_utf8(key) + ": " +
                            win32_text(status));
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS)
    return base::unexpected("cannot write HKEY_CURRENT_USER\\" + base::utf16_to_utf8(key) + ": " +
                            win32_text(status));
  return {};
}

}  // namespace

base::Result<void, std::string> DeepLinkPlugin::register_schemes(
    const AppHandle&, const std::filesystem::path& executable) const {
  const std::wstring& path = executable.native();
  for (const std::string& scheme : schemes_) {
    const std::wstring key = L"Software\\Classes\\" + base::utf8_to_wide(scheme);
    struct Value {
      std::wstring key;
      const wchar_t* name;  // nullptr: the key's default value
      std::wstring data;
    };
    const Value values[] = {
        {key, nullptr, L"URL:" + base::utf8_to_wide(product_name_)},
        {key, L"URL Protocol", L""},
        {key + L"\\DefaultIcon", nullptr, path + L",0"},
        {key + L"\\shell\\open\\command", nullptr, L"\"" + path + L"\" \"%1\""},
    };
    for (const Value& value : values)
      if (auto written = set_user_value(value.key, value.name, value.data); !written)
        return written;
  }
  return {};
}

// --- opener -----------------------------------------------------------------------------------

namespace {

// COM for the calling thread while the shell works for it (shell extensions may need it); the
// thread's own set-up, if it has one, stays.
class ScopedCom {
 public:
  ScopedCom()
      : initialized_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ScopedCom() {
    if (initialized_)
      CoUninitialize();
  }
  ScopedCom(const ScopedCom&) = delete;
  ScopedCom& operator=(const ScopedCom&) = delete;

 private:
  bool initialized_;
};

// Opens the file or URL with its default verb, without the shell's error dialogs, and waits until
// the shell has started what opens it.
base::Result<void, std::string> shell_open(const std::wstring& target) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info))
    return base::unexpected(win32::Win32Error::last().display());
  return {};
}

// An item identifier list of the shell, freed once by its one owner (it moves, never copies: a
// copy would free the list while another still points into it).
struct FreeItemList {
  void operator()(std::remove_pointer_t<PIDLIST_ABSOLUTE>* list) const { ILFree(list); }
};
using ItemList = std::unique_ptr<std::remove_pointer_t<PIDLIST_ABSOLUTE>, FreeItemList>;

base::Result<void, std::string> select_in_folder(const std::filesystem::path& folder,
                                                 const std::vector<std::filesystem::path>& files) {
  const ItemList folder_list(ILCreateFromPathW(folder.c_str()));
  if (!folder_list)
    return base::unexpected("no such folder: " + base::path_to_utf8(folder));
  std::vector<ItemList> file_lists;
  std::vector<PCUITEMID_CHILD> children;
  file_lists.reserve(files.size());
  for (const std::filesystem::path& file : files) {
    ItemList& list = file_lists.emplace_back(ILCreateFromPathW(file.c_str()));
    if (list)
      children.push_back(ILFindLastID(list.get()));
  }
  // Files that are not there (yet) are left out; the folder is shown all the same.
  const HRESULT shown = SHOpenFolderAndSelectItems(
      folder_list.get(), static_cast<UINT>(children.size()), children.data(), 0);
  if (SUCCEEDED(shown))
    return {};
  if (auto opened = shell_open(folder.native()); !opened)
    return base::unexpected("cannot show " + base::path_to_utf8(folder) + ": " + opened.error());
  return {};
}

}  // namespace

base::Result<void, std::string> open_with_default_handler(const std::string& url) {
  // The handler's command line takes the URL in quotes ("%1"): a quote inside it would end that
  // argument and begin another, so it goes percent-encoded, as a URL may carry it.
  std::string safe;
  for (char c : url) {
    if (c == '"')
      safe += "%22";
    else if (c == '\0')
      return base::unexpected("cannot open " + url + ": it holds a NUL character");
    else
      safe += c;
  }
  ScopedCom com;
  if (auto opened = shell_open(base::utf8_to_wide(safe)); !opened)
    return base::unexpected("cannot open " + url + ": " + opened.error());
  return {};
}

base::Result<void, std::string> reveal_in_file_manager(
    const std::vector<std::filesystem::path>& paths) {
  // SHOpenFolderAndSelectItems selects items of one folder: one call per folder.
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> by_folder;
  for (const std::filesystem::path& path : paths)
    by_folder[path.parent_path()].push_back(path);
  ScopedCom com;
  for (const auto& [folder, files] : by_folder)
    if (auto shown = select_in_folder(folder, files); !shown)
      return shown;
  return {};
}

base::Result<std::filesystem::path, std::string> module_path(void* module,
                                                             std::size_t initial_units) {
  // A path may be longer than MAX_PATH: the count equals the buffer's size when the path was cut.
  std::wstring buffer(std::max<std::size_t>(initial_units, 1), L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return base::unexpected("cannot read the program's path: " +
                              win32::Win32Error::last().display());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() > 32768)  // longer than any path of the system
      return base::unexpected(std::string("cannot read the program's path: it is too long"));
    buffer.resize(buffer.size() * 2);
  }
}

base::Result<std::filesystem::path, std::string> executable_path() {
  return module_path(nullptr, MAX_PATH);
}

}  // namespace kestrano::shell
