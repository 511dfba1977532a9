#include "platform/win32/framework/webview2/runtime.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#include <chrono>
#include <cwctype>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/win32/wide.hpp"

namespace brivon::platform::framework::win32::webview2 {
namespace {

using platform::win32::to_utf8;
using platform::win32::to_wide;

struct Channel {
  const wchar_t* guid;
  const char* name;
};
// Stable first: a user with both a stable and a preview runtime gets the stable one.
constexpr std::array<Channel, 4> CHANNELS{{
    {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", "stable"},
    {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", "beta"},
    {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", "dev"},
    {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", "canary"},
}};
constexpr const wchar_t* CLIENT_STATE = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr const wchar_t* CLIENTS = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
constexpr const wchar_t* INSTALL_SUBFOLDER = L"Microsoft\\EdgeWebView\\Application";

struct Root {
  HKEY key;
  const char* name;
};

// A REG_SZ value of the 32-bit registry view, where EdgeUpdate keeps its keys on 64-bit Windows.
std::optional<std::wstring> read_string(HKEY root, const std::wstring& subkey, const wchar_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> out;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = size;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &read) == ERROR_SUCCESS) {
      text.resize(read / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      out = std::move(text);
    }
  }
  RegCloseKey(key);
  return out;
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// "0.0.0.0", an empty text or no value at all mean that nothing is installed.
bool names_a_version(const std::optional<std::wstring>& version) {
  return version && !version->empty() && *version != L"0.0.0.0";
}

// A policy value: REG_SZ, or REG_EXPAND_SZ with its variables expanded; none when it is empty.
std::optional<std::wstring> read_policy(HKEY root, const std::wstring& subkey, const std::wstring& name) {
  DWORD size = 0;
  // REG_SZ, and REG_EXPAND_SZ expanded to one (asking for REG_EXPAND_SZ itself would forgo that).
  constexpr DWORD TYPES = RRF_RT_REG_SZ;
  if (RegGetValueW(root, subkey.c_str(), name.c_str(), TYPES, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(root, subkey.c_str(), name.c_str(), TYPES, nullptr, text.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

struct Setting {
  const wchar_t* variable;
  const wchar_t* policy;
  bool any_app = true;  // whether a policy value "*" may set it
};

constexpr Setting BROWSER_EXECUTABLE_FOLDER{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder"};
// Microsoft's reference: a "*" value cannot set the data folder.
constexpr Setting USER_DATA_FOLDER{L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder", false};
constexpr Setting ADDITIONAL_BROWSER_ARGUMENTS{L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments"};

// This program's executable; empty when its path does not fit the longest path there is.
std::filesystem::path executable_path() {
  std::array<wchar_t, 32768> buffer{};
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  return std::filesystem::path(buffer.data());
}

std::optional<Override> read_override(const OverrideSources& sources, const Setting& setting) {
  if (sources.environment) {
    if (auto value = sources.environment(setting.variable); value && !value->empty()) {
      return Override{std::move(*value), "the environment variable " + to_utf8(setting.variable)};
    }
  }
  const std::wstring subkey = std::wstring(L"Software\\Policies\\Microsoft\\Edge\\WebView2\\") + setting.policy;
  std::vector<std::wstring> names;
  if (!sources.app_user_model_id.empty()) names.push_back(sources.app_user_model_id);
  if (!sources.exe_name.empty()) names.push_back(sources.exe_name);
  if (setting.any_app) names.emplace_back(L"*");
  for (const Root& root : {Root{sources.machine, "HKLM"}, Root{sources.user, "HKCU"}}) {
    if (!root.key) continue;
    for (const std::wstring& name : names) {
      if (auto value = read_policy(root.key, subkey, name)) {
        return Override{std::move(*value),
                        fmt::format("the policy {}\\{} (value \"{}\")", root.name, to_utf8(subkey), to_utf8(name))};
      }
    }
  }
  return std::nullopt;
}

// Where a Fixed Version folder may not lie: the runtime refuses one there (it is a browser's own
// installation) with HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED).
bool under_edge_application(const std::filesystem::path& folder) {
  std::wstring text = folder.native() + L"\\";
  for (wchar_t& c : text) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
  return text.find(L"\\edge\\application\\") != std::wstring::npos;
}

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw) out = std::filesystem::path(raw);
  CoTaskMemFree(raw);
  return out;
}

}  // namespace

std::string environment_failed_text(HRESULT hr) {
  return fmt::format(
      "Brivon needs the Microsoft Edge WebView2 Runtime, but the runtime on this computer could not be started "
      "(error {}). Download and install it again from {}, then start Brivon again.",
      hresult_text(hr), DOWNLOAD_PAGE);
}

std::filesystem::path dll_in(const std::filesystem::path& folder) {
#if defined(__aarch64__)
  constexpr const wchar_t* ARCH = L"arm64";
#elif defined(__x86_64__)
  constexpr const wchar_t* ARCH = L"x64";
#else
  constexpr const wchar_t* ARCH = L"x86";
#endif
  return folder / L"EBWebView" / ARCH / L"EmbeddedBrowserWebView.dll";
}

std::expected<std::filesystem::path, std::string> folder_from(std::wstring_view named, bool relative_to_exe,
                                                              const std::filesystem::path& exe_folder) {
  const std::string quoted = fmt::format("\"{}\"", to_utf8(named));
  if (named.empty()) return std::unexpected(std::string("the folder is empty"));
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const bool drive = named.size() >= 2 && named[1] == L':' && std::iswalpha(named[0]);
  const bool rooted_drive = drive && named.size() >= 3 && separator(named[2]);         // "C:\..."
  const bool network = named.size() >= 2 && separator(named[0]) && separator(named[1]);  // "\\server\...", "\\?\..."
  std::wstring full;
  if (rooted_drive || network) {
    full = named;
  } else if (drive || separator(named[0])) {
    // "C:foo" is relative to the current folder of drive C:, "\foo" to the current drive.
    return std::unexpected(quoted + " is not a full path: it depends on the current folder");
  } else if (!relative_to_exe) {
    return std::unexpected(quoted + " is not a full path");
  } else if (exe_folder.empty()) {
    return std::unexpected(quoted + " is relative to the program's folder, which is not known");
  } else {
    full = (exe_folder / std::wstring(named)).native();
  }
  // Separators, "." and ".." resolved; from a full path, this reads no current folder.
  std::wstring resolved(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(full.c_str(), static_cast<DWORD>(resolved.size()), resolved.data(), nullptr);
    if (length == 0) return std::unexpected(quoted + " is not a path");
    if (length < resolved.size()) {
      resolved.resize(length);
      break;
    }
    resolved.resize(length);
  }
  // No trailing separator, but for a drive's root.
  while (resolved.size() > 3 && separator(resolved.back())) resolved.pop_back();
  return std::filesystem::path(resolved);
}

OverrideSources system_override_sources(std::string_view app_user_model_id) {
  OverrideSources sources;
  sources.environment = environment_variable;
  sources.app_user_model_id = to_wide(app_user_model_id);
  sources.exe_name = executable_path().filename().native();
  return sources;
}

Overrides read_overrides(const OverrideSources& sources) {
  return Overrides{
      .browser_executable_folder = read_override(sources, BROWSER_EXECUTABLE_FOLDER),
      .user_data_folder = read_override(sources, USER_DATA_FOLDER),
      .additional_browser_arguments = read_override(sources, ADDITIONAL_BROWSER_ARGUMENTS),
  };
}

LookupSources system_lookup_sources(std::string_view app_user_model_id) {
  LookupSources sources;
  if (auto folder = known_folder(FOLDERID_ProgramFilesX86)) sources.program_files_x86 = *folder;
  if (auto folder = known_folder(FOLDERID_LocalAppData)) sources.local_app_data = *folder;
  // Only the runtime folder's override matters to a lookup.
  sources.fixed_version_folder = read_override(system_override_sources(app_user_model_id), BROWSER_EXECUTABLE_FOLDER);
  sources.exe_folder = executable_path().parent_path();
  return sources;
}

EnvironmentSettings environment_settings(const Overrides& overrides, const LookupSources& sources,
                                         std::string_view identifier, const std::function<void(std::string)>& note) {
  auto say = [&note](std::string line) {
    if (note) note(std::move(line));
  };
  EnvironmentSettings settings;
  // Beside the program's own data, not next to the executable (which may not be writable).
  if (!sources.local_app_data.empty()) {
    settings.user_data_folder =
        sources.local_app_data / std::filesystem::path(std::u8string(identifier.begin(), identifier.end())) / "EBWebView";
  }
  if (const auto& named = overrides.user_data_folder) {
    // Documented as absolute or relative to the executable.
    if (auto folder = folder_from(named->value, true, sources.exe_folder)) {
      settings.user_data_folder = std::move(*folder);
      say(fmt::format("WebView2 user data folder {}, set by {}", to_utf8(settings.user_data_folder.native()),
                      named->from));
    } else {
      say(fmt::format("WebView2 user data folder named by {} is not usable: {}; Brivon's own is used ({})",
                      named->from, folder.error(), to_utf8(settings.user_data_folder.native())));
    }
  }
  if (const auto& named = overrides.additional_browser_arguments) {
    settings.additional_browser_arguments = named->value;
    say(fmt::format("WebView2 additional browser arguments \"{}\", set by {}", to_utf8(named->value), named->from));
  }
  return settings;
}

std::expected<std::vector<RuntimeLocation>, std::string> find_runtimes(const LookupSources& sources,
                                                                       const std::function<void(std::string)>& note) {
  const std::array<Root, 2> roots{{{sources.machine, "HKLM"}, {sources.user, "HKCU"}}};
  std::vector<RuntimeLocation> found;
  // A candidate folder: kept when the DLL is there (and it is not one found already), otherwise
  // one line for the log.
  auto check = [&note, &found](std::filesystem::path folder, std::string version, int type, std::string way) {
    auto dll = dll_in(folder);
    if (!is_file(dll)) {
      if (note) {
        note(fmt::format("WebView2 Runtime {}named by {} is not usable: {} does not exist",
                         version.empty() ? "" : version + " ", way, to_utf8(dll.native())));
      }
      return;
    }
    for (const auto& known : found) {
      if (known.dll == dll) return;
    }
    found.push_back(RuntimeLocation{std::move(folder), std::move(dll), std::move(version), type, std::move(way)});
  };

  // A folder named from outside that cannot be used as it is named: one line for the log.
  auto unusable = [&note](const std::string& way, const std::string& reason) {
    if (note) note(fmt::format("WebView2 Runtime named by {} is not usable: {}", way, reason));
  };

  if (sources.fixed_version_folder && !sources.fixed_version_folder->value.empty()) {
    const std::string way = "the Fixed Version folder named by " + sources.fixed_version_folder->from;
    // Documented as absolute or relative to the executable.
    auto folder = folder_from(sources.fixed_version_folder->value, true, sources.exe_folder);
    if (!folder) {
      unusable(way, folder.error());
    } else {
      // A Fixed Version folder is usually named after its version; nothing else tells it.
      std::string version;
      auto name = to_utf8(folder->filename().native());
      if (!name.empty() && name.find_first_not_of("0123456789.") == std::string::npos) version = name;
      if (under_edge_application(*folder)) {
        // Refused before its DLL is looked at, as the runtime refuses it; the refusal is the answer
        // should no other runtime start.
        auto dll = dll_in(*folder);
        found.push_back(RuntimeLocation{std::move(*folder), std::move(dll), std::move(version), 1, way,
                                        HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)});
      } else {
        check(*folder, std::move(version), 1, way);
      }
    }
  }

  for (const auto& channel : CHANNELS) {
    for (const auto& root : roots) {
      if (!root.key) continue;
      std::wstring subkey = std::wstring(CLIENT_STATE) + channel.guid;
      auto location = read_string(root.key, subkey, L"EBWebView");
      if (!location || location->empty()) continue;
      std::string way =
          fmt::format("the location value {}\\{}\\EBWebView ({} channel)", root.name, to_utf8(subkey), channel.name);
      // The installer writes a full path; nothing makes a relative one mean anything.
      auto folder = folder_from(*location, false, {});
      if (!folder) {
        unusable(way, folder.error());
        continue;
      }
      check(*folder, to_utf8(folder->filename().native()), 0, std::move(way));
    }
  }

  const std::array<std::filesystem::path, 2> install_bases{sources.program_files_x86, sources.local_app_data};
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!roots[i].key || install_bases[i].empty()) continue;
    std::wstring subkey = std::wstring(CLIENTS) + CHANNELS[0].guid;
    auto version = read_string(roots[i].key, subkey, L"pv");
    if (!names_a_version(version)) continue;
    check(install_bases[i] / INSTALL_SUBFOLDER / *version, to_utf8(*version), 0,
          fmt::format("the detection key {}\\{} with the {} install folder", roots[i].name, to_utf8(subkey),
                      i == 0 ? "per-machine" : "per-user"));
  }

  if (found.empty()) return std::unexpected(std::string(MISSING_RUNTIME_TEXT));
  return found;
}

namespace {

// The runtime version that the newest interfaces this program declares call for, in the form a
// WebView2 SDK's own options object answers: that of SDK 1.0.1462.37, the oldest release whose
// interfaces are all the ones declared here (ICoreWebView2Controller4 came with 1.0.1185.39).
constexpr const wchar_t* TARGET_COMPATIBLE_BROWSER_VERSION = L"108.0.1462.37";

// The options passed to a creation when there are browser arguments to give; every get_ answers
// a fresh copy for the caller to free.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  static HRESULT copy(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_task_copy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  std::wstring arguments_;
  std::wstring language_;  // empty: the user's
  std::wstring target_version_ = TARGET_COMPATIBLE_BROWSER_VERSION;
  BOOL single_sign_on_ = FALSE;
};

std::string described(const RuntimeLocation& location) {
  return fmt::format("WebView2 Runtime {} found through {} ({})",
                     location.version.empty() ? "(version unknown)" : location.version, location.found_by,
                     to_utf8(location.folder.native()));
}

}  // namespace

RuntimeLookup fresh_lookup(std::function<LookupSources()> sources, std::vector<RuntimeLocation> first,
                           std::function<void(std::string)> note) {
  auto pending = std::make_shared<std::optional<std::vector<RuntimeLocation>>>(std::move(first));
  return [sources = std::move(sources), pending,
          note = std::move(note)]() -> std::expected<std::vector<RuntimeLocation>, std::string> {
    if (*pending) {
      std::vector<RuntimeLocation> found = std::move(**pending);
      pending->reset();
      return found;
    }
    return find_runtimes(sources(), note);
  };
}

EnvironmentSource runtime_environments(std::vector<RuntimeLocation> candidates, EnvironmentSettings settings,
                                       std::function<void(std::string)> note) {
  auto fixed = std::make_shared<const std::vector<RuntimeLocation>>(std::move(candidates));
  return runtime_environments(
      [fixed]() -> std::expected<std::vector<RuntimeLocation>, std::string> { return *fixed; }, std::move(settings),
      std::move(note));
}

EnvironmentSource runtime_environments(RuntimeLookup lookup, EnvironmentSettings settings,
                                       std::function<void(std::string)> note) {
  struct Runtimes {
    RuntimeLookup lookup;
    std::wstring user_data;
    std::wstring arguments;
    std::function<void(std::string)> note;
    std::map<std::filesystem::path, CreateEnvironmentExport> loaded;  // by DLL
    std::set<std::filesystem::path> unusable;  // DLLs that did not load or lack the export
    std::filesystem::path last;                // the DLL that made the last environment
  };
  auto runtimes = std::make_shared<Runtimes>();
  runtimes->lookup = std::move(lookup);
  runtimes->user_data = settings.user_data_folder.native();
  runtimes->arguments = std::move(settings.additional_browser_arguments);
  runtimes->note = std::move(note);

  return [runtimes](EnvironmentCallback done, const RuntimeSwitch& switching) {
    auto say = [&runtimes](std::string line) {
      if (runtimes->note) runtimes->note(std::move(line));
    };
    std::expected<std::vector<RuntimeLocation>, std::string> candidates =
        runtimes->lookup ? runtimes->lookup() : std::vector<RuntimeLocation>();
    if (!candidates) {
      say(candidates.error());
      done(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
      return;
    }
    std::error_code error;
    std::filesystem::create_directories(runtimes->user_data, error);
    HRESULT last = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    bool switched = false;
    for (const RuntimeLocation& location : *candidates) {
      if (FAILED(location.refused)) {
        last = location.refused;
        say(fmt::format("{}: refused, as the runtime refuses a Fixed Version folder under \\Edge\\Application\\ ({}); "
                        "the next candidate is tried",
                        described(location), hresult_text(last)));
        continue;
      }
      if (runtimes->unusable.contains(location.dll)) continue;
      CreateEnvironmentExport create = nullptr;
      if (auto known = runtimes->loaded.find(location.dll); known != runtimes->loaded.end()) {
        create = known->second;
      } else {
        // By its full path; its own dependencies are looked for in its folder and the system's,
        // never in the current folder or along PATH.
        HMODULE module = LoadLibraryExW(location.dll.c_str(), nullptr,
                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (!module) {
          last = HRESULT_FROM_WIN32(GetLastError());
          runtimes->unusable.insert(location.dll);
          say(fmt::format("{}: {} could not be loaded ({}); the next candidate is tried", described(location),
                          to_utf8(location.dll.native()), hresult_text(last)));
          continue;
        }
        auto* entry = GetProcAddress(module, CREATE_ENVIRONMENT_EXPORT);
        if (!entry) {
          last = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
          runtimes->unusable.insert(location.dll);
          FreeLibrary(module);
          say(fmt::format("{}: {} has no {}; the next candidate is tried", described(location),
                          to_utf8(location.dll.native()), CREATE_ENVIRONMENT_EXPORT));
          continue;
        }
        create = reinterpret_cast<CreateEnvironmentExport>(reinterpret_cast<void*>(entry));
        runtimes->loaded.emplace(location.dll, create);
      }
      std::weak_ptr<Runtimes> weak = runtimes;
      auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [done, weak, location](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
            ComPtr<ICoreWebView2Environment> kept(environment);
            if (SUCCEEDED(hr) && !kept) hr = E_POINTER;
            if (SUCCEEDED(hr)) {
              if (auto self = weak.lock(); self && self->last != location.dll) {
                self->last = location.dll;
                if (self->note) self->note(described(location));
              }
            }
            done(hr, SUCCEEDED(hr) ? kept : nullptr);
            return S_OK;
          });
      if (!switched && switching && !runtimes->last.empty() && runtimes->last != location.dll) {
        switched = true;
        switching();
      }
      // The arguments go through an options object; without any, none is passed.
      ComPtr<EnvironmentOptions> options;
      if (!runtimes->arguments.empty()) options = make_com<EnvironmentOptions>(runtimes->arguments);
      HRESULT hr = create(true, location.runtime_type, runtimes->user_data.c_str(), options.get(), handler.get());
      if (SUCCEEDED(hr)) return;
      last = hr;
      say(fmt::format("{}: the environment could not be created ({})", described(location), hresult_text(hr)));
    }
    done(last, nullptr);
  };
}

std::expected<ComPtr<ICoreWebView2Environment>, HRESULT> wait_for_environment(const EnvironmentSource& source,
                                                                              DWORD timeout_ms) {
  struct Outcome {
    bool done = false;
    HRESULT hr = E_PENDING;
    ComPtr<ICoreWebView2Environment> environment;
  };
  auto outcome = std::make_shared<Outcome>();
  source([outcome](HRESULT hr, ComPtr<ICoreWebView2Environment> environment) {
    if (outcome->done) return;
    outcome->done = true;
    outcome->hr = hr;
    outcome->environment = std::move(environment);
  }, {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!outcome->done) {
    MSG message;
    while (!outcome->done && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return std::unexpected(HRESULT_FROM_WIN32(ERROR_CANCELLED));
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (outcome->done) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  if (FAILED(outcome->hr)) return std::unexpected(outcome->hr);
  return outcome->environment;
}

}  // namespace brivon::platform::framework::win32::webview2
