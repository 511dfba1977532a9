// Unhandled structured exceptions become crash events; the previous filter (or the system's
// default handling) then runs as it would have. A watchdog thread, idle until a crash arms it,
// ends the process should the report (or what follows it) hang.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <string>

#include <fmt/format.h>

#include "platform/common/crash_report/internal.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::crash_report::detail {
namespace {

LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
bool installed = false;

std::string exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    default: return fmt::format("0x{:08X}", code);
  }
}

HANDLE watchdog_wake = nullptr;
std::atomic<bool> watchdog_armed{false};
std::atomic<unsigned> watchdog_code{ABORT_CRASH_CODE};

DWORD WINAPI run_watchdog(LPVOID wake) {
  WaitForSingleObject(static_cast<HANDLE>(wake), INFINITE);
  Sleep(static_cast<DWORD>(CRASH_DEADLINE.count()));
  TerminateProcess(GetCurrentProcess(), watchdog_code.load());
  return 0;
}

// Started once and never stopped: a thread started in a crashed process might not start (the
// crash may hold the loader's lock).
void start_watchdog() {
  if (watchdog_wake != nullptr) return;
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) return;
  HANDLE thread = CreateThread(nullptr, 64 * 1024, run_watchdog, wake, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    CloseHandle(wake);
    return;
  }
  CloseHandle(thread);
  watchdog_wake = wake;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers != nullptr && pointers->ExceptionRecord != nullptr
                         ? pointers->ExceptionRecord->ExceptionCode
                         : 0;
  arm_crash_watchdog(code != 0 ? code : ABORT_CRASH_CODE);
  capture_crash(exception_name(code), fmt::format("unhandled exception 0x{:08X}", code), capture_current_stack(2),
                Mechanism{.type = "UnhandledExceptionFilter", .handled = false, .synthetic = true});
  if (previous_filter != nullptr) return previous_filter(pointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string module_name(HMODULE module) {
  std::array<wchar_t, MAX_PATH> path{};
  const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  std::wstring_view name(path.data(), length);
  // Only the module's file name: its folder may carry the user's name.
  if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  return win32::to_utf8(name);
}

// The CodeView record of a PDB 7.0 file, as the debug directory points to it.
struct CodeViewPdb70 {
  DWORD signature;  // "RSDS"
  GUID guid;
  DWORD age;
  char pdb_file_name[1];
};

constexpr DWORD RSDS = 0x53445352;

// Reads the module's headers where the loader mapped them; nothing is read from its file.
DebugImage image_of(HMODULE module) {
  DebugImage image;
  image.type = "pe";
  image.image_addr = reinterpret_cast<std::uintptr_t>(module);
  image.code_file = module_name(module);
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return image;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC) return image;
  image.image_size = nt->OptionalHeader.SizeOfImage;
  image.code_id = fmt::format("{:08X}{:x}", nt->FileHeader.TimeDateStamp, nt->OptionalHeader.SizeOfImage);
  if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_DEBUG) return image;
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  if (directory.VirtualAddress == 0) return image;
  const auto* entries = reinterpret_cast<const IMAGE_DEBUG_DIRECTORY*>(base + directory.VirtualAddress);
  const std::size_t count = directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
  for (std::size_t i = 0; i < count; ++i) {
    const IMAGE_DEBUG_DIRECTORY& entry = entries[i];
    if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.AddressOfRawData == 0 ||
        entry.SizeOfData < offsetof(CodeViewPdb70, pdb_file_name)) {
      continue;
    }
    const auto* record = reinterpret_cast<const CodeViewPdb70*>(base + entry.AddressOfRawData);
    if (record->signature != RSDS) continue;
    const GUID& g = record->guid;
    image.debug_id = fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}-{:x}", g.Data1,
                                 g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                                 g.Data4[5], g.Data4[6], g.Data4[7], record->age);
    const std::size_t name_room = entry.SizeOfData - offsetof(CodeViewPdb70, pdb_file_name);
    std::string_view pdb(record->pdb_file_name, strnlen(record->pdb_file_name, name_room));
    // Only the file name: the folder it was built in may carry a user's name.
    if (const auto slash = pdb.find_last_of("\\/"); slash != std::string_view::npos) pdb.remove_prefix(slash + 1);
    image.debug_file = std::string(pdb);
    break;
  }
  return image;
}

}  // namespace

std::vector<DebugImage> debug_images_for(const std::vector<std::uint64_t>& addresses) {
  std::vector<HMODULE> seen;
  std::vector<DebugImage> images;
  for (const std::uint64_t address : addresses) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(address)), &module)) {
      continue;
    }
    if (std::ranges::find(seen, module) != seen.end()) continue;
    seen.push_back(module);
    images.push_back(image_of(module));
  }
  return images;
}

void arm_crash_watchdog(unsigned code) {
  if (watchdog_armed.exchange(true)) return;
  watchdog_code.store(code);
  if (watchdog_wake != nullptr) SetEvent(watchdog_wake);
}

Stacktrace capture_current_stack(int skip) {
  std::array<void*, 62> addresses{};
  const USHORT count = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(addresses.size()),
                                             addresses.data(), nullptr);
  Stacktrace stack;
  for (int i = count - 1; i >= 0; --i) {
    Frame frame;
    const void* address = addresses[static_cast<std::size_t>(i)];
    frame.instruction_addr = fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(address));
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module)) {
      frame.package = module_name(module);
    }
    stack.frames.push_back(std::move(frame));
  }
  return stack;
}

void install_system_crash_handlers() {
  if (installed) return;
  start_watchdog();
  previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
  installed = true;
}

void remove_system_crash_handlers() {
  if (!installed) return;
  SetUnhandledExceptionFilter(previous_filter);
  installed = false;
}

}  // namespace brivon::platform::crash_report::detail
