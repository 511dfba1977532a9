#pragma once
// Finding the installed Microsoft Edge WebView2 Runtime and starting its environment without the
// vendor's loader DLL. Where the runtime lives is read, in this order:
//   1. a Fixed Version folder named by the documented override of whatever is installed (the
//      variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the BrowserExecutableFolder policy; see
//      read_overrides);
//   2. the location value "EBWebView" under EdgeUpdate\ClientState\{channel} (the 32-bit registry
//      view; per channel stable, beta, dev, canary; per machine, then per user) - what the
//      runtime's own installer records, as open loaders read it;
//   3. the documented detection key's version ("pv" under EdgeUpdate\Clients\{stable}) with the
//      runtime's usual install folder (per machine under Program Files (x86), per user under the
//      local application-data folder).
// A folder counts only when EmbeddedBrowserWebView.dll exists in it; each one that does is a
// candidate, tried in this order until one loads and starts. Which way found the runtime that
// started, and its version, goes to the log, so a report from any machine tells which path it took.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/framework/webview2/abi.hpp"
#include "platform/win32/framework/webview2/com.hpp"

namespace brivon::platform::framework::win32::webview2 {

inline constexpr std::string_view DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/consumer/";
// What the user reads when no runtime is installed (in the message box, on standard error and
// in the log alike).
inline constexpr std::string_view MISSING_RUNTIME_TEXT =
    "Brivon needs the Microsoft Edge WebView2 Runtime, which was not found on this computer. Download and install "
    "it from https://developer.microsoft.com/microsoft-edge/webview2/consumer/, then start Brivon again.";
// ... and when the runtime is there but its environment cannot be created.
[[nodiscard]] std::string environment_failed_text(HRESULT hr);

struct RuntimeLocation {
  std::filesystem::path folder;  // the runtime's version folder, or the Fixed Version folder
  std::filesystem::path dll;     // EmbeddedBrowserWebView.dll in it
  std::string version;           // empty when the way that found it does not tell
  int runtime_type = 0;          // 0: installed (Evergreen); 1: Fixed Version
  std::string found_by;          // the way, in words, for the log
  // Not S_OK: a folder that may not be used, and what its creation answers instead.
  HRESULT refused = S_OK;
};

// A setting given in place of Brivon's own, by a developer (an environment variable) or an
// administrator (a policy), with where it came from in words for the log.
struct Override {
  std::wstring value;
  std::string from;
};

// The documented overrides of a WebView2 host's creation settings that Brivon follows.
struct Overrides {
  std::optional<Override> browser_executable_folder;  // a Fixed Version runtime
  std::optional<Override> user_data_folder;
  std::optional<Override> additional_browser_arguments;
};

// Where the overrides are read. The program uses system_override_sources(); tests give an
// environment of their own and point the registry roots at keys of their own.
struct OverrideSources {
  std::function<std::optional<std::wstring>(const wchar_t* name)> environment;
  HKEY machine = HKEY_LOCAL_MACHINE;
  HKEY user = HKEY_CURRENT_USER;
  std::wstring app_user_model_id;  // the id the process took at start
  std::wstring exe_name;           // "brivon.exe"
};
// The process's environment, the two policy roots, `app_user_model_id` and the executable's name.
[[nodiscard]] OverrideSources system_override_sources(std::string_view app_user_model_id);

// Each setting from its environment variable (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
// WEBVIEW2_USER_DATA_FOLDER, WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS), else from a policy: under
// HKLM, then HKCU, the key Software\Policies\Microsoft\Edge\WebView2\<BrowserExecutableFolder |
// UserDataFolder | AdditionalBrowserArguments>, the value named by the AppUserModelID, then by the
// executable's name, then "*" (which the documentation does not let set the data folder). An
// empty value counts as none. The channel overrides are not read.
[[nodiscard]] Overrides read_overrides(const OverrideSources& sources);

// Where the lookup reads. The program uses system_lookup_sources(); tests point the registry
// roots at keys of their own.
struct LookupSources {
  HKEY machine = HKEY_LOCAL_MACHINE;
  HKEY user = HKEY_CURRENT_USER;
  std::filesystem::path program_files_x86;
  std::filesystem::path local_app_data;
  std::optional<Override> fixed_version_folder;  // the browser executable folder's override
  std::filesystem::path exe_folder;              // what a relative Fixed Version folder is relative to
};
// The real roots and folders, with the overrides read for `app_user_model_id`.
[[nodiscard]] LookupSources system_lookup_sources(std::string_view app_user_model_id);

// The DLL's place inside a runtime folder, for this build's processor.
[[nodiscard]] std::filesystem::path dll_in(const std::filesystem::path& folder);

// A folder as named in the registry, an environment variable or a policy, made the full path the
// program uses: an absolute one as it stands; a relative one (no drive, no leading separator)
// joined to `exe_folder` when `relative_to_exe` (where the documentation makes it relative to the
// executable); anything else is refused, with the reason: a relative one elsewhere, and always a
// drive-relative "C:foo" or a root-relative "\foo", which depend on the current folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> folder_from(std::wstring_view named,
                                                                           bool relative_to_exe,
                                                                           const std::filesystem::path& exe_folder);

// Finds the runtime's candidate folders, in the order above, each folder once. `note` receives
// one line for each way that named a folder without the DLL. None: MISSING_RUNTIME_TEXT.
[[nodiscard]] std::expected<std::vector<RuntimeLocation>, std::string> find_runtimes(
    const LookupSources& sources, const std::function<void(std::string)>& note);

// What every environment of the program is created with.
struct EnvironmentSettings {
  std::filesystem::path user_data_folder{};
  std::wstring additional_browser_arguments{};  // empty: none, and no options object is passed
};

// Brivon's own settings, its data in <local application data>\<identifier>\EBWebView and no
// browser arguments, with the overrides in their place. A data folder override is absolute or
// relative to the executable's folder; any other is refused and Brivon's own kept. `note` gets one
// line for each override that decided and for each one refused.
[[nodiscard]] EnvironmentSettings environment_settings(const Overrides& overrides, const LookupSources& sources,
                                                       std::string_view identifier,
                                                       const std::function<void(std::string)>& note);

using EnvironmentCallback = std::function<void(HRESULT, ComPtr<ICoreWebView2Environment>)>;
// What a source calls, at most once per creation and before it starts anything, when the new
// environment is to come from another runtime than the source's last one: a data folder serves
// one browser process at a time, so the caller closes every web view of the older runtime now.
using RuntimeSwitch = std::function<void()>;
// Starts creating an environment; the callback runs later on this thread's message loop, or at
// once when the creation cannot even start. The switch may be empty.
using EnvironmentSource = std::function<void(EnvironmentCallback, const RuntimeSwitch&)>;

// The runtime's candidate folders as found now (find_runtimes' answer).
using RuntimeLookup = std::function<std::expected<std::vector<RuntimeLocation>, std::string>()>;

// The lookup of a long-running program: the first call answers `first` (what the start found),
// every later one runs find_runtimes again over `sources()`, in the same order. An update of the
// runtime may remove the version folder found before; a new lookup finds the one now installed.
[[nodiscard]] RuntimeLookup fresh_lookup(std::function<LookupSources()> sources, std::vector<RuntimeLocation> first,
                                         std::function<void(std::string)> note = {});

// Environments of the runtime, made with `settings` (browser arguments go through an options
// object): each creation asks `lookup` for the candidates and tries them in its order until one
// works. A candidate that is refused, whose DLL does not load, lacks the creation export or refuses
// the creation at once is noted and the next one is tried; when none works the last failure is the
// answer (a lookup that finds nothing answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)). A DLL that
// loaded stays loaded (an environment lives in it); one that did not load, or lacks the export, is
// not tried again. A candidate whose DLL is not the one that made the last environment is a
// runtime switch. `note` receives one line per candidate that failed and one whenever another
// runtime than the last makes an environment.
[[nodiscard]] EnvironmentSource runtime_environments(RuntimeLookup lookup, EnvironmentSettings settings,
                                                     std::function<void(std::string)> note = {});
// ... of a fixed list of candidates.
[[nodiscard]] EnvironmentSource runtime_environments(std::vector<RuntimeLocation> candidates,
                                                     EnvironmentSettings settings,
                                                     std::function<void(std::string)> note = {});

// Creates one environment and runs this thread's messages until it is there (or `timeout_ms`
// passed). For start-up only, before any window of the program exists (no switch is heard).
[[nodiscard]] std::expected<ComPtr<ICoreWebView2Environment>, HRESULT> wait_for_environment(
    const EnvironmentSource& source, DWORD timeout_ms);

}  // namespace brivon::platform::framework::win32::webview2
