// Unhandled structured exceptions and std::abort become crash events, and the process then
// ends by its crash's code without any box of the system's or the C runtime's. The reported
// stack is unwound from the exception's context, so its innermost frame is the crash site.
// A stack overflow leaves too little stack for the report: the crashed thread hands the
// exception to a reporter thread started with the handlers and waits for it. A watchdog thread,
// idle until a crash arms it, ends the process should the report (or what follows it) hang;
// where that thread cannot start, a periodic timer run in the timer queue's own thread keeps the
// same bound.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/common/crash_report/internal.hpp"
#include "platform/win32/wide.hpp"

namespace brivon::platform::crash_report::detail {

void end_process(unsigned code) {
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);
}

namespace {

// The code GCC's unwinder raises an exception with to search for a C++ handler. One that finds
// none comes back from the search and goes to std::terminate, which reports it with its what().
constexpr DWORD GCC_THROW_CODE = 0x20474343;

// Stack kept for the handlers of a thread whose stack overflowed: enough to hand the exception
// over and end the process. The program's other threads keep the same (platform/win32/thread.cpp).
constexpr ULONG STACK_GUARANTEE = 32 * 1024;

LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
using SignalHandler = void (*)(int);
SignalHandler previous_abort_handler = SIG_DFL;
int previous_error_mode = _OUT_TO_DEFAULT;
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

// --- the watchdog ---------------------------------------------------------------------------

HANDLE watchdog_wake = nullptr;
HANDLE fallback_timer = nullptr;
std::atomic<bool> watchdog_armed{false};
std::atomic<unsigned> watchdog_code{ABORT_CRASH_CODE};
std::atomic<bool> watchdog_thread_refused{false};
// How often the fallback timer runs before a crash. It is periodic, so that it never expires
// however long the program runs; a crash only brings its next run forward.
std::atomic<DWORD> fallback_period_ms{60 * 60 * 1000};
// How often it runs once a crash brought it forward, until the deadline has passed.
constexpr DWORD FALLBACK_CRASH_PERIOD_MS = 100;

// Whether the crash's deadline (fixed when the crash armed the watchdog, and the one the
// report's wait ends by) has passed; else how long is left, in whole milliseconds.
std::optional<DWORD> left_until_deadline() {
  const auto left = crash_deadline() - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

DWORD WINAPI run_watchdog(LPVOID wake) {
  WaitForSingleObject(static_cast<HANDLE>(wake), INFINITE);
  while (const auto left = left_until_deadline()) Sleep(*left);
  end_process(watchdog_code.load());
}

VOID CALLBACK on_fallback_timer(PVOID, BOOLEAN) {
  // A run before the crash, or one that came just before the crash brought the timer forward,
  // finds the deadline not yet passed.
  if (!watchdog_armed.load()) return;
  if (!left_until_deadline()) end_process(watchdog_code.load());
}

// Started once and never stopped: a thread started in a crashed process might not start (the
// crash may hold the loader's lock).
void start_watchdog() {
  if (watchdog_wake != nullptr || fallback_timer != nullptr) return;
  if (!watchdog_thread_refused.load()) {
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (wake != nullptr) {
      HANDLE thread =
          CreateThread(nullptr, 64 * 1024, run_watchdog, wake, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
      if (thread != nullptr) {
        CloseHandle(thread);
        watchdog_wake = wake;
        return;
      }
      CloseHandle(wake);
    }
  }
  // No thread of our own: a timer of the default timer queue, made now so that the queue's
  // thread starts now, not at the crash, and run in that thread (WT_EXECUTEINTIMERTHREAD) rather
  // than in a pool thread that the crash might have to start.
  const DWORD period = fallback_period_ms.load();
  HANDLE timer = nullptr;
  if (CreateTimerQueueTimer(&timer, nullptr, on_fallback_timer, nullptr, period, period, WT_EXECUTEINTIMERTHREAD)) {
    fallback_timer = timer;
  }
}

// --- the module reader ----------------------------------------------------------------------

// The module's full path, however long.
std::wstring module_path(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::string module_name(HMODULE module) {
  std::wstring path = module_path(module);
  std::wstring_view name(path);
  // Only the module's file name: its folder may carry the user's name.
  if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  return win32::to_utf8(name);
}

// The loaded module the address lies in, null when none: the loader's record must know the
// module and hold the address (some systems answer a mapping the loader does not list).
HMODULE module_at(std::uint64_t address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(address)), &module)) {
    return nullptr;
  }
  MODULEINFO info{};
  if (!K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info))) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
  if (address < base || address - base >= info.SizeOfImage) return nullptr;
  return module;
}

// The CodeView record of a PDB 7.0 file, as the debug directory points to it.
struct CodeViewPdb70 {
  DWORD signature;  // "RSDS"
  GUID guid;
  DWORD age;
  char pdb_file_name[1];
};

constexpr DWORD RSDS = 0x53445352;

// A view of the module as the loader mapped it, `size` bytes from its base (the loader's own
// record of the image's size). Every structure the headers point to is read only when it lies
// wholly inside: a damaged or hostile header must not make the crash path read past the image.
class ImageView {
 public:
  ImageView(const unsigned char* base, std::size_t size) : base_(base), size_(size) {}
  template <typename T>
  [[nodiscard]] const T* at(std::uint64_t offset, std::uint64_t count = 1) const {
    if (offset > size_ || count > (size_ - offset) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(base_ + offset);
  }

 private:
  const unsigned char* base_;
  std::size_t size_;
};

// Reads the module's headers where the loader mapped them; nothing is read from its file.
DebugImage image_of(HMODULE module) {
  DebugImage image;
  image.type = "pe";
  image.image_addr = reinterpret_cast<std::uintptr_t>(module);
  image.code_file = module_name(module);
  MODULEINFO info{};
  if (!K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info)) || info.SizeOfImage == 0) {
    return image;
  }
  image.image_size = info.SizeOfImage;
  const ImageView view(reinterpret_cast<const unsigned char*>(module), info.SizeOfImage);
  const auto* dos = view.at<IMAGE_DOS_HEADER>(0);
  if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) return image;
  const auto* nt = view.at<IMAGE_NT_HEADERS>(static_cast<std::uint64_t>(dos->e_lfanew));
  if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC) {
    return image;
  }
  image.code_id = fmt::format("{:08X}{:x}", nt->FileHeader.TimeDateStamp, nt->OptionalHeader.SizeOfImage);
  if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_DEBUG) return image;
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  const std::size_t count = directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
  if (directory.VirtualAddress == 0 || count == 0) return image;
  const auto* entries = view.at<IMAGE_DEBUG_DIRECTORY>(directory.VirtualAddress, count);
  if (entries == nullptr) return image;
  for (std::size_t i = 0; i < count; ++i) {
    const IMAGE_DEBUG_DIRECTORY& entry = entries[i];
    if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.AddressOfRawData == 0 ||
        entry.SizeOfData < offsetof(CodeViewPdb70, pdb_file_name)) {
      continue;
    }
    const auto* bytes = view.at<char>(entry.AddressOfRawData, entry.SizeOfData);
    if (bytes == nullptr) continue;
    CodeViewPdb70 record{};
    std::memcpy(&record, bytes, offsetof(CodeViewPdb70, pdb_file_name));
    if (record.signature != RSDS) continue;
    const GUID& g = record.guid;
    image.debug_id = fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}-{:x}", g.Data1,
                                 g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                                 g.Data4[5], g.Data4[6], g.Data4[7], record.age);
    const char* name = bytes + offsetof(CodeViewPdb70, pdb_file_name);
    const std::size_t name_room = entry.SizeOfData - offsetof(CodeViewPdb70, pdb_file_name);
    std::string_view pdb(name, strnlen(name, name_room));
    // Only the file name: the folder it was built in may carry a user's name.
    if (const auto slash = pdb.find_last_of("\\/"); slash != std::string_view::npos) pdb.remove_prefix(slash + 1);
    image.debug_file = std::string(pdb);
    break;
  }
  return image;
}

Frame frame_at(std::uint64_t address) {
  Frame frame;
  frame.instruction_addr = fmt::format("{:#x}", address);
  if (HMODULE module = module_at(address)) frame.package = module_name(module);
  return frame;
}

// --- stacks ---------------------------------------------------------------------------------

constexpr std::size_t MAX_FRAMES = 64;

// True when `size` bytes at `address` can be read (a stack slot the context points to).
bool readable(std::uint64_t address, std::size_t size) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), &region, sizeof(region)) == 0) {
    return false;
  }
  constexpr DWORD READABLE = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                             PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  const auto end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
  return region.State == MEM_COMMIT && (region.Protect & READABLE) != 0 && (region.Protect & PAGE_GUARD) == 0 &&
         address + size <= end;
}

// The committed part of a thread's stack, [low, high).
struct StackBounds {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  // True when `size` bytes from `address` lie inside.
  [[nodiscard]] bool hold(std::uint64_t address, std::uint64_t size) const {
    return address >= low && address < high && size <= high - address;
  }
};

// The calling thread's, from its thread information block (GS points at it): only two reads,
// safe on what is left of an overflowed stack.
StackBounds current_stack() {
  static_assert(offsetof(NT_TIB, StackBase) == 0x08 && offsetof(NT_TIB, StackLimit) == 0x10);
  std::uint64_t base = 0;
  std::uint64_t limit = 0;
  asm volatile("movq %%gs:0x08, %0" : "=r"(base));
  asm volatile("movq %%gs:0x10, %0" : "=r"(limit));
  return {limit, base};
}

// An integer register of the context by its number in unwind data (0 RAX, 1 RCX … 15 R15).
DWORD64 register_value(const CONTEXT& context, unsigned number) {
  static constexpr DWORD64 CONTEXT::*REGISTERS[16] = {
      &CONTEXT::Rax, &CONTEXT::Rcx, &CONTEXT::Rdx, &CONTEXT::Rbx, &CONTEXT::Rsp, &CONTEXT::Rbp,
      &CONTEXT::Rsi, &CONTEXT::Rdi, &CONTEXT::R8,  &CONTEXT::R9,  &CONTEXT::R10, &CONTEXT::R11,
      &CONTEXT::R12, &CONTEXT::R13, &CONTEXT::R14, &CONTEXT::R15};
  return context.*REGISTERS[number & 0x0F];
}

// What RtlVirtualUnwind reads of the stack to unwind one function at `pc`, as its unwind data
// (in the mapped image) says: from `base` up to `reach` bytes. `base` is RSP, or the frame
// register less its offset once the function has set that register up; a frame register the
// crash smashed would otherwise send the unwinder anywhere. Empty when the data is not understood.
std::optional<std::uint64_t> frame_base_and_reach(std::uint64_t image_base, const RUNTIME_FUNCTION& function,
                                                  std::uint64_t pc, const CONTEXT& context, std::uint64_t& reach) {
  constexpr int MAX_CHAIN = 32;
  const std::uint64_t offset_in_function = pc - image_base - function.BeginAddress;
  const RUNTIME_FUNCTION* entry = &function;
  std::uint64_t base = context.Rsp;
  std::uint64_t pushed = 0;
  std::uint64_t allocated = 0;
  std::uint64_t saved = 0;  // the end of the farthest register save
  std::uint64_t machine_frame = 0;
  for (int depth = 0; depth < MAX_CHAIN; ++depth) {
    const auto* info = reinterpret_cast<const std::uint8_t*>(image_base + entry->UnwindData);
    const unsigned flags = info[0] >> 3;
    const unsigned count = info[2];
    const unsigned frame_register = info[3] & 0x0F;
    const std::uint64_t frame_offset = static_cast<std::uint64_t>(info[3] >> 4) * 16;
    const auto* codes = info + 4;
    auto slot = [codes](unsigned i) {
      return static_cast<std::uint64_t>(codes[2 * i]) | (static_cast<std::uint64_t>(codes[2 * i + 1]) << 8);
    };
    for (unsigned i = 0; i < count;) {
      const unsigned op = codes[2 * i + 1] & 0x0F;
      const unsigned op_info = codes[2 * i + 1] >> 4;
      switch (op) {
        case 0: pushed += 8; i += 1; break;  // UWOP_PUSH_NONVOL
        case 1:                              // UWOP_ALLOC_LARGE
          if (op_info == 0) {
            if (i + 1 >= count) return std::nullopt;
            allocated += slot(i + 1) * 8;
            i += 2;
          } else {
            if (i + 2 >= count) return std::nullopt;
            allocated += slot(i + 1) | (slot(i + 2) << 16);
            i += 3;
          }
          break;
        case 2: allocated += op_info * 8 + 8; i += 1; break;  // UWOP_ALLOC_SMALL
        case 3:                                              // UWOP_SET_FPREG
          // In the function's own entry the register counts once the prolog has set it; in a
          // chained one the prolog is always done.
          if (frame_register != 0 && (depth > 0 || offset_in_function >= codes[2 * i])) {
            const std::uint64_t value = register_value(context, frame_register);
            if (value < frame_offset) return std::nullopt;
            base = value - frame_offset;
          }
          i += 1;
          break;
        case 4:  // UWOP_SAVE_NONVOL
        case 8:  // UWOP_SAVE_XMM128
          if (i + 1 >= count) return std::nullopt;
          saved = std::max(saved, slot(i + 1) * (op == 4 ? 8 : 16) + (op == 4 ? 8 : 16));
          i += 2;
          break;
        case 5:  // UWOP_SAVE_NONVOL_FAR
        case 9:  // UWOP_SAVE_XMM128_FAR
          if (i + 2 >= count) return std::nullopt;
          saved = std::max(saved, (slot(i + 1) | (slot(i + 2) << 16)) + 16);
          i += 3;
          break;
        case 6: i += 2; break;  // UWOP_EPILOG (version 2): describes an epilog, reads nothing more
        case 7: i += 3; break;  // UWOP_SPARE_CODE
        case 10: machine_frame = op_info == 0 ? 40 : 48; i += 1; break;  // UWOP_PUSH_MACHFRAME
        default: return std::nullopt;
      }
    }
    if ((flags & UNW_FLAG_CHAININFO) == 0) {
      // The return address above all of it, unless a machine frame holds it.
      reach = std::max(allocated + pushed + (machine_frame != 0 ? machine_frame : 8), saved);
      return base;
    }
    entry = reinterpret_cast<const RUNTIME_FUNCTION*>(codes + 2 * (count + (count & 1U)));
  }
  return std::nullopt;
}

// The stack of the thread whose state `start` is, innermost (the crash site) first, unwound
// with the functions' unwind data; the thread must not run meanwhile. Each step reads only
// inside that thread's stack: where RSP, or a frame register the step would follow, points
// elsewhere (a smashed frame), the walk stops there.
std::vector<std::uint64_t> unwind(const CONTEXT& start, const StackBounds& stack) {
  std::vector<std::uint64_t> addresses;
  CONTEXT context = start;
  for (std::size_t i = 0; i < MAX_FRAMES; ++i) {
    const DWORD64 pc = context.Rip;
    const DWORD64 sp = context.Rsp;
    if (pc == 0 && i > 0) break;
    if (pc != 0) addresses.push_back(pc);
    if (!stack.hold(sp, sizeof(DWORD64))) break;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = pc != 0 ? RtlLookupFunctionEntry(pc, &image_base, nullptr) : nullptr;
    if (function != nullptr) {
      std::uint64_t reach = 0;
      const auto base = frame_base_and_reach(image_base, *function, pc, context, reach);
      if (!base || !stack.hold(*base, reach)) break;
      PVOID handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, pc, function, &context, &handler_data, &establisher, nullptr);
    } else {
      // A leaf function (or a call through a null pointer): the return address is on top.
      if (!readable(sp, sizeof(DWORD64))) break;
      std::memcpy(&context.Rip, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(sp)), sizeof(DWORD64));
      context.Rsp = sp + sizeof(DWORD64);
    }
    // The stack only grows down: an unwind that does not move up is lost.
    if (context.Rsp <= sp) break;
  }
  return addresses;
}

Stacktrace stack_of(const std::vector<std::uint64_t>& innermost_first) {
  Stacktrace stack;
  auto it = innermost_first.rbegin();
  // Outermost addresses in no module are where a walk ran past the thread's first frame.
  while (it != innermost_first.rend() && module_at(*it) == nullptr) ++it;
  for (; it != innermost_first.rend(); ++it) {
    if (*it != 0) stack.frames.push_back(frame_at(*it));
  }
  return stack;
}

// --- the handlers ---------------------------------------------------------------------------

// `stack` is the crashed thread's.
void report_exception(const EXCEPTION_POINTERS* pointers, const StackBounds& stack_bounds) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  Stacktrace stack;
  if (pointers->ContextRecord != nullptr) stack = stack_of(unwind(*pointers->ContextRecord, stack_bounds));
  capture_crash(exception_name(code), fmt::format("unhandled exception 0x{:08X}", code), std::move(stack),
                Mechanism{.type = "UnhandledExceptionFilter", .handled = false, .synthetic = true});
}

// The reporter thread: idle until a thread whose stack overflowed hands it the exception and
// the bounds of its stack.
HANDLE reporter_wake = nullptr;
HANDLE reporter_done = nullptr;
std::atomic<const EXCEPTION_POINTERS*> handed_over{nullptr};
StackBounds handed_over_stack;  // written before handed_over

DWORD WINAPI run_reporter(LPVOID) {
  WaitForSingleObject(reporter_wake, INFINITE);
  if (const EXCEPTION_POINTERS* pointers = handed_over.load()) report_exception(pointers, handed_over_stack);
  SetEvent(reporter_done);
  return 0;
}

// Both events exist before the thread starts, which may run before CreateThread returns.
void start_reporter() {
  if (reporter_wake != nullptr) return;
  reporter_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  reporter_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = reporter_wake != nullptr && reporter_done != nullptr
                      ? CreateThread(nullptr, 256 * 1024, run_reporter, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr)
                      : nullptr;
  if (thread != nullptr) {
    CloseHandle(thread);
    return;
  }
  if (reporter_wake != nullptr) CloseHandle(reporter_wake);
  if (reporter_done != nullptr) CloseHandle(reporter_done);
  reporter_wake = nullptr;
  reporter_done = nullptr;
}

LONG pass_on(EXCEPTION_POINTERS* pointers) {
  return previous_filter != nullptr ? previous_filter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  if (pointers == nullptr || pointers->ExceptionRecord == nullptr) return pass_on(pointers);
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (code == GCC_THROW_CODE) {
    // A C++ exception nothing catches. Continued, the throw goes on to std::terminate, whose
    // report names the exception and its message.
    const LONG action = pass_on(pointers);
    if (action != EXCEPTION_CONTINUE_SEARCH) return action;
    return (pointers->ExceptionRecord->ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0 ? EXCEPTION_CONTINUE_SEARCH
                                                                                        : EXCEPTION_CONTINUE_EXECUTION;
  }
  arm_crash_watchdog(code);
  if (code == EXCEPTION_STACK_OVERFLOW && reporter_wake != nullptr) {
    // Nothing more than this fits on what is left of the stack.
    handed_over_stack = current_stack();
    handed_over.store(pointers);
    SetEvent(reporter_wake);
    WaitForSingleObject(reporter_done, static_cast<DWORD>(CRASH_DEADLINE.count()));
  } else {
    report_exception(pointers, current_stack());
  }
  const LONG action = pass_on(pointers);
  if (action != EXCEPTION_CONTINUE_SEARCH) return action;
  // The system's handling would show the crash in a box (or start a debugger): end here, by the
  // exception's code, as it would have.
  end_process(code);
}

// Innermost frames in the C runtime (raise and abort) are left out: the crash site is the
// caller of abort.
void drop_runtime_frames(Stacktrace& stack) {
  std::vector<HMODULE> runtimes;
  for (const wchar_t* name : {L"msvcrt.dll", L"ucrtbase.dll", L"api-ms-win-crt-runtime-l1-1-0.dll"}) {
    if (HMODULE module = GetModuleHandleW(name)) runtimes.push_back(module);
  }
  while (!stack.frames.empty()) {
    const std::string_view text = stack.frames.back().instruction_addr;
    const std::uint64_t address = std::strtoull(std::string(text).c_str(), nullptr, 16);
    if (std::ranges::find(runtimes, module_at(address)) == runtimes.end()) break;
    stack.frames.pop_back();
  }
}

void on_abort_signal(int) {
  // The runtime set SIGABRT back to its default before calling this: a second abort() on
  // another thread during the report would end the process and the report with it. Here it
  // waits for the end instead (capture_crash).
  std::signal(SIGABRT, on_abort_signal);
  arm_crash_watchdog(ABORT_CRASH_CODE);
  Stacktrace stack = capture_current_stack(1);
  drop_runtime_frames(stack);
  capture_crash("SIGABRT", "Aborted", std::move(stack),
                Mechanism{.type = "signalhandler", .handled = false, .synthetic = true});
  // abort() would end the process with the same code after this handler; ending it here makes
  // sure that nothing of the runtime's shows a box first.
  end_process(ABORT_CRASH_CODE);
}

}  // namespace

std::vector<DebugImage> debug_images_for(const std::vector<std::uint64_t>& addresses) {
  std::vector<HMODULE> seen;
  std::vector<DebugImage> images;
  for (const std::uint64_t address : addresses) {
    HMODULE module = module_at(address);
    if (module == nullptr || std::ranges::find(seen, module) != seen.end()) continue;
    seen.push_back(module);
    images.push_back(image_of(module));
  }
  return images;
}

void arm_crash_watchdog(unsigned code) {
  if (watchdog_armed.exchange(true)) return;
  watchdog_code.store(code);
  (void)crash_deadline();  // fixed now, at the crash
  if (watchdog_wake != nullptr) {
    SetEvent(watchdog_wake);
  } else if (fallback_timer != nullptr) {
    ChangeTimerQueueTimer(nullptr, fallback_timer, static_cast<ULONG>(CRASH_DEADLINE.count()),
                          FALLBACK_CRASH_PERIOD_MS);
  }
}

void refuse_watchdog_thread() {
  watchdog_thread_refused.store(true);
}

void set_fallback_timer_period(std::chrono::milliseconds period) {
  fallback_period_ms.store(static_cast<DWORD>(period.count()));
}

Stacktrace capture_current_stack(int skip) {
  std::array<void*, 62> addresses{};
  const USHORT count = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(addresses.size()),
                                             addresses.data(), nullptr);
  std::vector<std::uint64_t> innermost_first;
  for (USHORT i = 0; i < count; ++i) {
    innermost_first.push_back(reinterpret_cast<std::uintptr_t>(addresses[i]));
  }
  return stack_of(innermost_first);
}

void install_system_crash_handlers() {
  if (installed) return;
  start_watchdog();
  start_reporter();
  // The installing thread is the program's main thread.
  ULONG guarantee = STACK_GUARANTEE;
  SetThreadStackGuarantee(&guarantee);
  // abort() and the runtime's fatal errors write to standard error instead of showing a box.
  previous_error_mode = _set_error_mode(_OUT_TO_STDERR);
  previous_abort_handler = std::signal(SIGABRT, on_abort_signal);
  if (previous_abort_handler == SIG_ERR) previous_abort_handler = SIG_DFL;
  previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
  installed = true;
}

void remove_system_crash_handlers() {
  if (!installed) return;
  SetUnhandledExceptionFilter(previous_filter);
  std::signal(SIGABRT, previous_abort_handler);
  _set_error_mode(previous_error_mode);
  installed = false;
}

}  // namespace brivon::platform::crash_report::detail
