#include "platform/crash_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

#include <array>
#endif
#ifdef __linux__
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "platform/common/crash_report/internal.hpp"
#include "tests/common/test_support.hpp"
#include "tests/crash_report/receiver/envelope_parts.hpp"
#include "tests/crash_report/receiver/receiver.hpp"
#include "tests/crash_report/receiver/sources.hpp"

namespace brivon::platform::crash_report {
namespace {

#ifdef _WIN32
constexpr const char* PLATFORM_IMAGE_TYPE = "pe";
#else
constexpr const char* PLATFORM_IMAGE_TYPE = "elf";
#endif

using brivon::testing::FakeSources;
using brivon::testing::item_text;
using brivon::testing::split_envelope;

TEST(DsnTest, ParsesTheStandardFormsAndDerivesTheEnvelopeUrl) {
  struct Case {
    std::string_view text;
    std::string_view url;
    std::string_view key;
    std::string_view secret;
  };
  const Case cases[] = {
      {"https://abc123@o42.ingest.example.com/7", "https://o42.ingest.example.com/api/7/envelope/", "abc123", ""},
      {"http://abc123@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/", "abc123", ""},
      {"https://abc123@host.example/relay/v1/7", "https://host.example/relay/v1/api/7/envelope/", "abc123", ""},
      {"https://abc123:s3cret@host.example/7/", "https://host.example/api/7/envelope/", "abc123", "s3cret"},
      {"http://key_1@[::1]:8080/12", "http://[::1]:8080/api/12/envelope/", "key_1", ""},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.text);
    ASSERT_TRUE(dsn.has_value()) << c.text << ": " << dsn.error();
    EXPECT_EQ(dsn->envelope_url(), c.url);
    EXPECT_EQ(dsn->public_key, c.key);
    EXPECT_EQ(dsn->secret_key, c.secret);
  }
  struct Org {
    std::string_view text;
    std::string_view org_id;
  };
  const Org orgs[] = {
      {"https://abc123@o42.ingest.example.com/7", "42"},
      {"https://abc123@o1234567.ingest.us.example.com:443/7", "1234567"},
      {"https://abc123@o.example.com/7", ""},
      {"https://abc123@o42x.example.com/7", ""},
      {"https://abc123@io42.example.com/7", ""},
      {"https://abc123@o42/7", ""},
      {"http://abc123@127.0.0.1:9000/7", ""},
  };
  for (const auto& org : orgs) EXPECT_EQ(parse_dsn(org.text)->org_id, org.org_id) << org.text;
  EXPECT_EQ(parse_dsn("https://abc123@host/7")->auth_header(),
            "Sentry sentry_version=7, sentry_key=abc123, sentry_client=brivon.native/0.1.0");
}

TEST(DsnTest, RejectsMalformedTextsWithAReason) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "DSN has no scheme"},
      {"ftp://abc@host/7", "unsupported DSN scheme \"ftp\""},
      {"https://host/7", "DSN has no public key"},
      {"https://@host/7", "DSN has no public key"},
      {"https://ab-c@host/7", "invalid DSN public key"},
      {"https://abc@/7", "DSN has no host"},
      {"https://abc@host", "DSN has no project id"},
      {"https://abc@host/", "DSN has no project id"},
      {"https://abc@host/seven", "invalid DSN project id \"seven\""},
      {"https://abc@host:99999/7", "invalid DSN port \"99999\""},
      {"https://abc@host:/7", "invalid DSN port \"\""},
      {"https://abc@ho st/7", "invalid DSN host \"ho st\""},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.text);
    ASSERT_FALSE(dsn.has_value()) << c.text;
    EXPECT_EQ(dsn.error(), c.error) << c.text;
  }
}

TEST(RateLimitsTest, FollowsTheHeadersOfTheService) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::time_point(100h);
  const auto wall = FakeSources::START;
  struct Probe {
    std::string_view category;
    std::chrono::seconds at;
    bool limited;
  };
  struct Case {
    std::string_view name;
    int status;
    std::optional<std::string> limits;
    std::optional<std::string> retry_after;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases = {
      {"categories from the header", 200, "60:transaction:key, 2700:default;error;security:organization:quota", {},
       {{"transaction", 59s, true}, {"transaction", 60s, false}, {"error", 2699s, true}, {"session", 0s, false}}},
      {"empty categories limit everything", 200, "10::organization", {}, {{"session", 9s, true}, {"error", 10s, false}}},
      {"unknown categories are ignored", 200, "60:nonsense;other:key", {}, {{"error", 0s, false}}},
      {"the header wins over Retry-After", 429, "5:error", "100", {{"error", 4s, true}, {"session", 0s, false}}},
      {"Retry-After on a 429 limits everything", 429, {}, "30", {{"session", 29s, true}, {"error", 30s, false}}},
      {"Retry-After as an HTTP date", 429, {}, "Mon, 05 Jan 2026 10:00:20 GMT", {{"error", 19s, true}, {"error", 20s, false}}},
      {"a bare 429 holds 60 seconds", 429, {}, {}, {{"error", 59s, true}, {"error", 60s, false}}},
      {"Retry-After without a 429 is ignored", 503, {}, "30", {{"error", 0s, false}}},
      {"a day at most", 429, {}, "999999999", {{"error", 86399s, true}, {"error", 86400s, false}}},
      {"a 429 with an empty header backs off", 429, "", {}, {{"error", 59s, true}, {"session", 59s, true}}},
      {"a 429 with a blank header takes Retry-After", 429, " \t ", "30", {{"error", 29s, true}, {"error", 30s, false}}},
      {"a 429 whose header limits nothing known", 429, "60:nonsense:key", {}, {{"session", 59s, true}}},
      {"a blank header on a 200 limits nothing", 200, " ", {}, {{"error", 0s, false}}},
      {"Retry-After in the RFC 850 form", 429, {}, "Monday, 05-Jan-26 10:00:20 GMT",
       {{"error", 19s, true}, {"error", 20s, false}}},
      {"Retry-After in the asctime form", 429, {}, "Mon Jan  5 10:00:20 2026", {{"error", 19s, true}, {"error", 20s, false}}},
      {"a two-digit year up to 50 years ahead", 429, {}, "Monday, 05-Jan-76 10:00:20 GMT", {{"error", 86399s, true}}},
      {"a two-digit year further ahead is in the past", 429, {}, "Tuesday, 05-Jan-77 10:00:20 GMT",
       {{"error", 0s, false}}},
      {"a date centuries ahead is capped", 429, {}, "Mon, 01 Jan 2263 00:00:00 GMT",
       {{"error", 86399s, true}, {"error", 86400s, false}}},
      {"the last date there is is capped", 429, {}, "Fri, 31 Dec 9999 23:59:59 GMT",
       {{"error", 86399s, true}, {"error", 86400s, false}}},
      {"a date long past limits nothing", 429, {}, "Sat, 01 Jan 1678 00:00:00 GMT", {{"error", 0s, false}}},
      {"an unreadable date holds 60 seconds", 429, {}, "Mon, 05 Jan 2026 10:00:20 UTC",
       {{"error", 59s, true}, {"error", 60s, false}}},
      {"an impossible date holds 60 seconds", 429, {}, "Mon, 31 Feb 2026 10:00:20 GMT", {{"error", 59s, true}}},
  };
  for (const auto& c : cases) {
    detail::RateLimits limits;
    limits.update(c.status, c.limits, c.retry_after, now, wall);
    for (const auto& probe : c.probes) {
      EXPECT_EQ(limits.limited(probe.category, now + probe.at), probe.limited)
          << c.name << ": " << probe.category << " at " << probe.at.count() << "s";
    }
  }
  detail::RateLimits later_wins;
  later_wins.update(200, "100:error", {}, now, wall);
  later_wins.update(200, "10:error", {}, now, wall);
  EXPECT_TRUE(later_wins.limited("error", now + 99s));
}

// Parses as a receiver that insists on UTF-8 would.
rapidjson::Document strict_json(const std::string& text) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str());
  return document;
}

TEST(EnvelopeTextTest, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string_view R = "\xEF\xBF\xBD";
  struct Case {
    std::string_view input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xE9t\xE9", fmt::format("{0}t{0}", R)},                     // Latin-1 "été"
      {"\xFF\xFE", fmt::format("{0}{0}", R)},
      {"\xC0\xAF", fmt::format("{0}{0}", R)},                       // overlong "/"
      {"\xED\xA0\x80", fmt::format("{0}{0}{0}", R)},                // a surrogate
      {"\xF4\x90\x80\x80", fmt::format("{0}{0}{0}{0}", R)},         // above U+10FFFF
      {"\xE2\x82", std::string(R)},                                 // cut at the end
      {"\xF0\x9F\x98" "A", fmt::format("{}A", R)},                  // one subpart, one replacement
      {"\x80" "a\xBF", fmt::format("{0}a{0}", R)},                  // lone continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::valid_utf8(c.input), c.expected) << ::testing::PrintToString(std::string(c.input));
  }
}

TEST(EnvelopeTextTest, AnEventWithTextsInALegacyCodePageIsStillValidJson) {
  Event event;
  event.event_id = FakeSources::uuid(1);
  event.timestamp = FakeSources::START;
  event.message = "Fehler beim \xD6" "ffnen";  // Windows-1252 "Ö"
  event.tags = {{"k\xE4y", "v\xE4lue"}};
  event.user = User{.id = "id\xFF", .email = {}, .username = {}, .ip_address = {}, .other = {}};
  event.extra = {{"raw", "\"\xE9\""}};
  ExceptionValue exception;
  exception.type = "std::runtime_error";
  exception.value = "\xC9" "chec";
  exception.module = "m\xF6" "dule";
  exception.stacktrace = Stacktrace{{Frame{.function = "f\xE8",
                                           .filename = "\xE9.cpp",
                                           .abs_path = {},
                                           .module = {},
                                           .package = "libd\xE9mo.so",
                                           .instruction_addr = "0x10",
                                           .lineno = {},
                                           .vars = {}}}};
  event.exceptions.push_back(std::move(exception));

  const std::string payload = detail::event_payload(event);
  const auto json = strict_json(payload);
  ASSERT_FALSE(json.HasParseError()) << payload;
  EXPECT_STREQ(json["message"]["formatted"].GetString(), "Fehler beim \xEF\xBF\xBD" "ffnen");
  EXPECT_STREQ(json["tags"]["k\xEF\xBF\xBDy"].GetString(), "v\xEF\xBF\xBDlue");
  EXPECT_STREQ(json["user"]["id"].GetString(), "id\xEF\xBF\xBD");
  EXPECT_STREQ(json["extra"]["raw"].GetString(), "\xEF\xBF\xBD");
  const auto& value = json["exception"]["values"][0];
  EXPECT_STREQ(value["value"].GetString(), "\xEF\xBF\xBD" "chec");
  EXPECT_STREQ(value["module"].GetString(), "m\xEF\xBF\xBD" "dule");
  const auto& frame = value["stacktrace"]["frames"][0];
  EXPECT_STREQ(frame["function"].GetString(), "f\xEF\xBF\xBD");
  EXPECT_STREQ(frame["filename"].GetString(), "\xEF\xBF\xBD.cpp");
  EXPECT_STREQ(frame["package"].GetString(), "libd\xEF\xBF\xBDmo.so");
}

TEST(DebugImagesTest, AnElfBuildIdBecomesALittleEndianGuid) {
  auto bytes = [](std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
  };
  const std::string build_id = bytes("f1c3bcc0279865fe3058404b2831d9e64135386c");
  EXPECT_EQ(detail::hex_bytes(build_id), "f1c3bcc0279865fe3058404b2831d9e64135386c");
  EXPECT_EQ(detail::elf_debug_id(build_id), "c0bcc3f1-9827-fe65-3058-404b2831d9e6");
  EXPECT_EQ(detail::elf_debug_id(bytes("0102030405060708")), "04030201-0605-0807-0000-000000000000");
}

TEST(DebugImagesTest, EventsListTheirImagesInDebugMeta) {
  Event event;
  event.event_id = FakeSources::uuid(1);
  event.timestamp = FakeSources::START;
  event.debug_images = {DebugImage{.type = "elf",
                                   .code_file = "brivon",
                                   .image_addr = 0x5555'0000'0000,
                                   .image_size = 8192,
                                   .code_id = "f1c3bcc0279865fe3058404b2831d9e64135386c",
                                   .debug_id = "c0bcc3f1-9827-fe65-3058-404b2831d9e6",
                                   .debug_file = {}},
                        DebugImage{.type = "pe",
                                   .code_file = "brivon.exe",
                                   .image_addr = 0x1'4000'0000,
                                   .image_size = 40960,
                                   .code_id = "5F0A1B2Ca000",
                                   .debug_id = "25e22bac-095e-e471-97eb-6d263f3339f0-1",
                                   .debug_file = "brivon.pdb"}};
  EXPECT_THAT(detail::event_payload(event),
              ::testing::HasSubstr(
                  "\"debug_meta\":{\"images\":["
                  "{\"type\":\"elf\",\"code_file\":\"brivon\",\"image_addr\":\"0x555500000000\",\"image_size\":8192,"
                  "\"code_id\":\"f1c3bcc0279865fe3058404b2831d9e64135386c\","
                  "\"debug_id\":\"c0bcc3f1-9827-fe65-3058-404b2831d9e6\"},"
                  "{\"type\":\"pe\",\"code_file\":\"brivon.exe\",\"image_addr\":\"0x140000000\",\"image_size\":40960,"
                  "\"code_id\":\"5F0A1B2Ca000\",\"debug_id\":\"25e22bac-095e-e471-97eb-6d263f3339f0-1\","
                  "\"debug_file\":\"brivon.pdb\"}]}"));
}

void a_function_of_this_program() {}

TEST(DebugImagesTest, FindsTheModulesOfAddressesOnceEach) {
  const auto own = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&a_function_of_this_program));
#ifdef _WIN32
  const auto system = static_cast<std::uint64_t>(
      reinterpret_cast<std::uintptr_t>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount")));
  const std::string own_file = "brivon_crash_report_tests.exe";
  const std::string system_file = "kernel32.dll";
#else
  const auto system = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(dlsym(RTLD_DEFAULT, "getpid")));
  const std::string own_file = "brivon_crash_report_tests";
  const std::string system_file = "libc.so.6";
#endif
  const auto images = detail::debug_images_for({own, system, own + 1, 0x10});
  ASSERT_EQ(images.size(), 2U);
  const std::uint64_t addresses[] = {own, system};
  const std::string files[] = {own_file, system_file};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& image = images[i];
    EXPECT_EQ(image.type, (std::string_view(PLATFORM_IMAGE_TYPE)));
    EXPECT_EQ(image.code_file, files[i]);
    EXPECT_LE(image.image_addr, addresses[i]);
    EXPECT_LT(addresses[i], image.image_addr + image.image_size);
  }
  // The program's own module carries the identifiers the linker wrote.
#ifdef _WIN32
  // Time stamp and image size; the CodeView GUID and age.
  EXPECT_EQ(images[0].code_id.substr(8), fmt::format("{:x}", images[0].image_size)) << images[0].code_id;
  const std::string& id = images[0].debug_id;
  ASSERT_GE(id.size(), 38U) << id;
  for (const std::size_t dash : {8, 13, 18, 23, 36}) EXPECT_EQ(id[dash], '-') << id;
  EXPECT_EQ(id.substr(37), "1") << id;
  EXPECT_EQ(images[0].debug_file, "") << "no PDB is written";
#else
  std::string notes;
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  if (std::FILE* pipe = popen(fmt::format("readelf -n '{}' 2>/dev/null", self.string()).c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) notes += buffer.data();
    pclose(pipe);
  }
  const auto at = notes.find("Build ID: ");
  if (at == std::string::npos) GTEST_SKIP() << "no readelf to compare with";
  EXPECT_EQ(images[0].code_id, notes.substr(at + 10, notes.find('\n', at) - at - 10));
  EXPECT_EQ(images[0].debug_id.size(), 36U);
#endif
}

#ifdef _WIN32
TEST(DebugImagesTest, NamesAModuleWhosePathIsLongerThanMaxPath) {
  // A copy of the crash child, loaded from a folder deeper than MAX_PATH allows.
  std::array<wchar_t, 32768> self{};
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  const std::filesystem::path here = std::filesystem::path(std::wstring(self.data(), length)).parent_path();
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "brivon-long-path";
  while (folder.native().size() < MAX_PATH + 20) folder /= std::wstring(40, L'd');
  const std::filesystem::path copy = folder / L"brivon_long_module.exe";
  const std::wstring extended = L"\\\\?\\" + copy.wstring();
  std::error_code error;
  std::filesystem::create_directories(L"\\\\?\\" + folder.wstring(), error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_TRUE(CopyFileW((here / L"brivon_crash_child.exe").c_str(), extended.c_str(), FALSE)) << GetLastError();
  HMODULE module = LoadLibraryExW(extended.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(module, nullptr) << GetLastError();
  const auto images = detail::debug_images_for({reinterpret_cast<std::uintptr_t>(module) + 0x1000});
  FreeLibrary(module);
  std::filesystem::remove_all(L"\\\\?\\" + (std::filesystem::temp_directory_path() / "brivon-long-path").wstring(), error);
  ASSERT_EQ(images.size(), 1U);
  EXPECT_EQ(images[0].code_file, "brivon_long_module.exe");
  EXPECT_GT(images[0].image_size, 0x1000U);
  EXPECT_FALSE(images[0].code_id.empty());
}

// Headers damaged in memory after the load: every offset that points past the image is left
// unread, and what can be read is still reported.
TEST(DebugImagesTest, ReadsNothingPastTheImageOfADamagedModule) {
  struct Case {
    const char* name;
    void (*damage)(unsigned char* base, IMAGE_NT_HEADERS* nt);
    bool keeps_code_id;
  };
  const Case cases[] = {
      {"headers", [](unsigned char* base, IMAGE_NT_HEADERS*) { reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew = 0x7FFFFFF0; },
       false},
      {"directory",
       [](unsigned char*, IMAGE_NT_HEADERS* nt) {
         nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG].VirtualAddress = nt->OptionalHeader.SizeOfImage - 8;
       },
       true},
      {"record",
       [](unsigned char* base, IMAGE_NT_HEADERS* nt) {
         const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
         auto* entries = reinterpret_cast<IMAGE_DEBUG_DIRECTORY*>(base + directory.VirtualAddress);
         DWORD old = 0;
         VirtualProtect(entries, directory.Size, PAGE_READWRITE, &old);
         for (DWORD i = 0; i < directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY); ++i) {
           entries[i].AddressOfRawData = nt->OptionalHeader.SizeOfImage - 8;
         }
       },
       true},
  };
  std::array<wchar_t, 32768> self{};
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  const std::filesystem::path here = std::filesystem::path(std::wstring(self.data(), length)).parent_path();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "brivon-damaged-modules";
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path copy = folder / (std::string(c.name) + ".exe");
    ASSERT_TRUE(CopyFileW((here / L"brivon_crash_child.exe").c_str(), copy.c_str(), FALSE)) << GetLastError();
    HMODULE module = LoadLibraryExW(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr) << GetLastError();
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base, nt->OptionalHeader.SizeOfHeaders, PAGE_READWRITE, &old));
    c.damage(base, nt);
    const auto images = detail::debug_images_for({reinterpret_cast<std::uintptr_t>(module) + 0x1000});
    FreeLibrary(module);
    ASSERT_EQ(images.size(), 1U);
    EXPECT_EQ(images[0].code_file, copy.filename().string());
    EXPECT_GT(images[0].image_size, 0x1000U);
    EXPECT_EQ(images[0].code_id.empty(), !c.keeps_code_id) << images[0].code_id;
    EXPECT_EQ(images[0].debug_id, "");
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}
#endif


TEST(RateLimitsTest, RetryAfterDatesFarAwayHoldADayAtMostAndPastOnesNothing) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::time_point(100h);
  for (const char* date : {"Mon, 01 Jan 2263 00:00:00 GMT", "Fri, 31 Dec 9999 23:59:59 GMT"}) {
    detail::RateLimits limits;
    limits.update(429, {}, date, now, FakeSources::START);
    EXPECT_TRUE(limits.limited("error", now + 86399s)) << date;
    EXPECT_FALSE(limits.limited("error", now + 86400s)) << date;
  }
  for (const char* date : {"Sat, 01 Jan 1678 00:00:00 GMT", "Mon, 01 Jan 0001 00:00:00 GMT"}) {
    detail::RateLimits limits;
    limits.update(429, {}, date, now, FakeSources::START);
    EXPECT_FALSE(limits.limited("error", now)) << date;
  }
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = brivon::testing::LoopbackReceiver::start();
    if (!receiver_) GTEST_SKIP() << "no loopback receiver in this build";
    set_report_user(User{.id = "install-1", .email = {}, .username = {}, .ip_address = {}, .other = {}});
  }

  ClientOptions options() {
    ClientOptions result;
    result.dsn = *parse_dsn(receiver_->dsn());
    result.release = "brivon@0.2.1";
    result.environment = "production";
    result.traces_sample_rate = 0.1;
    result.capture_crashes = false;
    result.shutdown_timeout = std::chrono::seconds(10);
    sources_.install(result);
    return result;
  }

  std::string body(std::size_t index) const { return receiver_->requests().at(index).body; }

  FakeSources sources_;
  std::unique_ptr<brivon::testing::LoopbackReceiver> receiver_;
};

TEST_F(ClientTest, SendsAnEventWithItsSessionInOneEnvelope) {
  auto guard = start_client(options());  // ids 1 (metric trace) and 2 (session)
  Event event = new_event();             // id 3
  event.message = "Monitor operation failed";
  event.tags = {{"operation", "brightness.write"}, {"result", "error"}};
  EXPECT_EQ(capture_event(std::move(event)), FakeSources::uuid(3));
  ASSERT_TRUE(receiver_->wait_for_requests(1));

  const auto request = receiver_->requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/42/envelope/");
  EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(request.headers.at("x-sentry-auth"),
            "Sentry sentry_version=7, sentry_key=abc123, sentry_client=brivon.native/0.1.0");
  const std::string event_json =
      "{\"event_id\":\"00000000000000000000000000000003\",\"timestamp\":\"2026-01-05T10:00:00.250Z\","
      "\"platform\":\"native\",\"level\":\"error\",\"release\":\"brivon@0.2.1\",\"environment\":\"production\","
      "\"message\":{\"formatted\":\"Monitor operation failed\"},\"user\":{\"id\":\"install-1\"},"
      "\"tags\":{\"operation\":\"brightness.write\",\"result\":\"error\"},"
      "\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}";
  const std::string session_json =
      "{\"sid\":\"00000000000000000000000000000002\",\"did\":\"install-1\",\"init\":true,"
      "\"started\":\"2026-01-05T10:00:00.250Z\",\"timestamp\":\"2026-01-05T10:00:00.250Z\",\"status\":\"ok\","
      "\"errors\":1,\"attrs\":{\"release\":\"brivon@0.2.1\",\"environment\":\"production\"}}";
  EXPECT_EQ(request.body,
            "{\"event_id\":\"00000000000000000000000000000003\",\"sent_at\":\"2026-01-05T10:00:00.250Z\","
            "\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}\n" +
                item_text("event", event_json) + item_text("session", session_json));
  EXPECT_TRUE(split_envelope(request.body).well_formed);
}

TEST_F(ClientTest, HookDecidesWhatLeavesAndTheSessionClosesOnShutdown) {
  auto opts = options();
  opts.before_send = [](Event event) -> std::optional<Event> {
    if (event.message == "drop me") return std::nullopt;
    event.tags["seen"] = "yes";
    return event;
  };
  {
    auto guard = start_client(std::move(opts));
    Event dropped = new_event();
    dropped.message = "drop me";
    EXPECT_EQ(capture_event(std::move(dropped)), "");
    Event kept = new_event();
    kept.message = "keep me";
    EXPECT_FALSE(capture_event(std::move(kept)).empty());
    ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
    sources_.advance(std::chrono::milliseconds(1500));
  }
  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 2U);
  const auto first = split_envelope(requests[0].body);
  ASSERT_EQ(first.items.size(), 2U);
  EXPECT_THAT(first.items[0].payload, ::testing::HasSubstr("\"message\":{\"formatted\":\"keep me\"}"));
  EXPECT_THAT(first.items[0].payload, ::testing::HasSubstr("\"seen\":\"yes\""));
  // The dropped event did not count against the session.
  EXPECT_THAT(first.items[1].payload, ::testing::HasSubstr("\"init\":true,"));
  EXPECT_THAT(first.items[1].payload, ::testing::HasSubstr("\"errors\":1,"));

  EXPECT_EQ(requests[1].body,
            "{\"sent_at\":\"2026-01-05T10:00:01.750Z\",\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}\n" +
                item_text("session",
                          "{\"sid\":\"00000000000000000000000000000002\",\"did\":\"install-1\",\"init\":false,"
                          "\"started\":\"2026-01-05T10:00:00.250Z\",\"timestamp\":\"2026-01-05T10:00:01.750Z\","
                          "\"status\":\"exited\",\"errors\":1,\"duration\":1.5,"
                          "\"attrs\":{\"release\":\"brivon@0.2.1\",\"environment\":\"production\"}}"));
}

TEST_F(ClientTest, SessionUpdatesStayHomeWhileTheGateIsClosed) {
  std::atomic<bool> allowed{false};
  auto opts = options();
  opts.session_updates_allowed = [&allowed] { return allowed.load(); };
  {
    auto guard = start_client(std::move(opts));
    Event event = new_event();
    event.message = "first";
    capture_event(std::move(event));
    ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  }
  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 1U);  // no closing update
  const auto parts = split_envelope(requests[0].body);
  ASSERT_EQ(parts.items.size(), 1U);
  EXPECT_THAT(parts.items[0].header, ::testing::HasSubstr("\"type\":\"event\""));
}

TEST_F(ClientTest, TransactionsAreSentOnlyWhenSampled) {
  auto opts = options();
  opts.auto_session_tracking = false;
  auto guard = start_client(std::move(opts));
  sources_.set_random(0.1);  // not below 0.1: unsampled
  Transaction unsampled = start_transaction("monitor refresh", "monitor.enumerate");  // ids 2, 3
  EXPECT_FALSE(unsampled.sampled());
  unsampled.finish();
  sources_.set_random(0.0625);
  Transaction sampled = start_transaction("monitor enumeration", "monitor.enumerate");  // ids 4, 5
  EXPECT_TRUE(sampled.sampled());
  sampled.set_tag("result", "success");
  sources_.advance(std::chrono::milliseconds(40));
  sampled.finish();  // id 6
  sampled.finish();
  ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  const std::string payload =
      "{\"type\":\"transaction\",\"event_id\":\"00000000000000000000000000000006\","
      "\"transaction\":\"monitor enumeration\",\"transaction_info\":{\"source\":\"custom\"},"
      "\"start_timestamp\":\"2026-01-05T10:00:00.250Z\",\"timestamp\":\"2026-01-05T10:00:00.290Z\","
      "\"platform\":\"native\",\"release\":\"brivon@0.2.1\",\"environment\":\"production\","
      "\"user\":{\"id\":\"install-1\"},\"tags\":{\"result\":\"success\"},"
      "\"contexts\":{\"trace\":{\"trace_id\":\"00000000000000000000000000000004\","
      "\"span_id\":\"0000000000000000\",\"op\":\"monitor.enumerate\",\"status\":\"ok\",\"origin\":\"manual\"}},"
      "\"spans\":[],\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}";
  EXPECT_EQ(body(0),
            "{\"event_id\":\"00000000000000000000000000000006\",\"sent_at\":\"2026-01-05T10:00:00.290Z\","
            "\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"},"
            "\"trace\":{\"trace_id\":\"00000000000000000000000000000004\",\"public_key\":\"abc123\","
            "\"release\":\"brivon@0.2.1\",\"environment\":\"production\",\"transaction\":\"monitor enumeration\","
            "\"sample_rate\":\"0.1\",\"sample_rand\":\"0.0625\",\"sampled\":\"true\"}}\n" +
                item_text("transaction", payload));
}

TEST_F(ClientTest, TheTraceCarriesItsStatusAndTheOrganisationOfTheDsn) {
  auto opts = options();
  opts.auto_session_tracking = false;
  opts.dsn.org_id = "42";  // as from a host "o42.ingest.example.com"
  auto guard = start_client(std::move(opts));
  sources_.set_random(0.0);
  Transaction transaction = start_transaction("monitor refresh", "monitor.enumerate");
  transaction.set_status("internal_error");
  transaction.finish();
  ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  const auto parts = split_envelope(body(0));
  ASSERT_TRUE(parts.well_formed);
  const auto header = strict_json(parts.header);
  EXPECT_STREQ(header["trace"]["org_id"].GetString(), "42");
  const auto payload = strict_json(parts.items.at(0).payload);
  EXPECT_STREQ(payload["contexts"]["trace"]["status"].GetString(), "internal_error");
}

TEST_F(ClientTest, CountersAreBatchedIntoOneItem) {
  auto opts = options();
  opts.auto_session_tracking = false;
  auto guard = start_client(std::move(opts));
  capture_counter("brivon.app.start", 1, {{"app.version", "0.2.1"}});
  capture_counter("other.count", 2.5, {});
  EXPECT_TRUE(receiver_->requests().empty());  // held for the batch
  ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  ASSERT_EQ(receiver_->requests().size(), 1U);
  const std::string defaults =
      "\"sentry.release\":{\"value\":\"brivon@0.2.1\",\"type\":\"string\"},"
      "\"sentry.environment\":{\"value\":\"production\",\"type\":\"string\"},"
      "\"sentry.sdk.name\":{\"value\":\"brivon.native\",\"type\":\"string\"},"
      "\"sentry.sdk.version\":{\"value\":\"0.1.0\",\"type\":\"string\"}";
  const std::string payload =
      "{\"items\":[{\"timestamp\":1767607200.25,\"type\":\"counter\",\"name\":\"brivon.app.start\",\"value\":1,"
      "\"trace_id\":\"00000000000000000000000000000001\",\"attributes\":{"
      "\"app.version\":{\"value\":\"0.2.1\",\"type\":\"string\"}," +
      defaults +
      "}},{\"timestamp\":1767607200.25,\"type\":\"counter\",\"name\":\"other.count\",\"value\":2.5,"
      "\"trace_id\":\"00000000000000000000000000000001\",\"attributes\":{" +
      defaults + "}}]}";
  EXPECT_EQ(body(0), "{\"sent_at\":\"2026-01-05T10:00:00.250Z\",\"sdk\":{\"name\":\"brivon.native\",\"version\":\"0.1.0\"}}\n"
                     "{\"type\":\"trace_metric\",\"item_count\":2,\"content_type\":\"application/"
                     "vnd.sentry.items.trace-metric+json\",\"length\":" +
                         std::to_string(payload.size()) + "}\n" + payload + "\n");
}

TEST_F(ClientTest, TransactionsAndCountersCarryOnlyValidUtf8) {
  auto opts = options();
  opts.auto_session_tracking = false;
  auto guard = start_client(std::move(opts));
  sources_.set_random(0.0);
  Transaction transaction = start_transaction("caf\xE9", "op\xFF");
  transaction.set_tag("result", "\xE9");
  transaction.finish();
  capture_counter("brivon.app.start", 1, {{"os.version", "Windows \xAE"}});
  ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 2U);
  for (const auto& request : requests) {
    const auto parts = split_envelope(request.body);
    ASSERT_TRUE(parts.well_formed) << request.body;
    EXPECT_FALSE(strict_json(parts.header).HasParseError()) << parts.header;
    for (const auto& item : parts.items) EXPECT_FALSE(strict_json(item.payload).HasParseError()) << item.payload;
  }
  EXPECT_THAT(requests[0].body, ::testing::HasSubstr("\"transaction\":\"caf\xEF\xBF\xBD\""));
  EXPECT_THAT(requests[1].body, ::testing::HasSubstr("\"value\":\"Windows \xEF\xBF\xBD\""));
}

TEST_F(ClientTest, TheSessionIsCountedFromItsFirstAcceptedUpdate) {
  auto guard = start_client(options());
  auto send_event = [&] {
    capture_event(new_event());
    ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  };
  receiver_->respond({.status = 200, .headers = {{"X-Sentry-Rate-Limits", "60:session:key"}}, .body = "{}"});
  capture_counter("c", 1, {});
  ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  receiver_->respond({.status = 200, .headers = {}, .body = "{}"});
  send_event();  // the session's update is held back by the limit
  sources_.advance(std::chrono::seconds(60));
  receiver_->respond({.status = 500, .headers = {}, .body = "{}"});
  send_event();  // refused
  receiver_->respond({.status = 200, .headers = {}, .body = "{}"});
  send_event();  // accepted: counted from here on
  send_event();
  guard = ClientGuard();  // the closing update

  const auto requests = receiver_->requests();
  ASSERT_EQ(requests.size(), 6U);
  std::vector<std::string> init;
  for (const auto& request : requests) {
    const auto parts = split_envelope(request.body);
    ASSERT_TRUE(parts.well_formed);
    std::string seen = "-";
    for (const auto& item : parts.items) {
      if (item.header.find("\"type\":\"session\"") == std::string::npos) continue;
      seen = strict_json(item.payload)["init"].GetBool() ? "true" : "false";
    }
    init.push_back(seen);
  }
  EXPECT_THAT(init, ::testing::ElementsAre("-", "-", "true", "true", "false", "false"));
}

TEST_F(ClientTest, RetryAfterStopsSendingForThatLong) {
  receiver_->respond({.status = 429, .headers = {{"Retry-After", "30"}}, .body = ""});
  auto opts = options();
  opts.auto_session_tracking = false;
  auto guard = start_client(std::move(opts));
  auto send_one = [&](std::string message) {
    Event event = new_event();
    event.message = std::move(message);
    capture_event(std::move(event));
    ASSERT_TRUE(guard.flush(std::chrono::seconds(10)));
  };
  send_one("refused");
  ASSERT_EQ(receiver_->requests().size(), 1U);
  receiver_->respond({.status = 200, .headers = {}, .body = "{}"});
  sources_.advance(std::chrono::seconds(29));
  send_one("held back");
  EXPECT_EQ(receiver_->requests().size(), 1U);
  sources_.advance(std::chrono::seconds(1));
  send_one("after the wait");
  ASSERT_EQ(receiver_->requests().size(), 2U);
  EXPECT_THAT(body(1), ::testing::HasSubstr("after the wait"));
}

TEST_F(ClientTest, ADeadReceiverNeverBlocksACaller) {
  receiver_->hold(true);  // accepts, never answers
  auto opts = options();
  opts.queue_capacity = 3;
  opts.shutdown_timeout = std::chrono::milliseconds(0);
  opts.auto_session_tracking = false;
  {
    auto guard = start_client(std::move(opts));
    std::vector<std::string> ids;
    Event first = new_event();
    ids.push_back(capture_event(std::move(first)));
    ASSERT_TRUE(receiver_->wait_for_requests(1));  // the worker is now stuck on it
    for (int i = 0; i < 20; ++i) {
      ids.push_back(capture_event(new_event()));
      Transaction transaction = start_transaction("t", "op");
      transaction.finish();
      capture_counter("c", 1, {});
    }
    // Three fit in the queue; the rest were dropped at once rather than waited for.
    EXPECT_EQ(std::ranges::count_if(ids, [](const std::string& id) { return !id.empty(); }), 4);
    EXPECT_FALSE(guard.flush(std::chrono::milliseconds(0)));
  }  // shutting down cancels the stuck request
  receiver_->hold(false);
  EXPECT_EQ(receiver_->requests().size(), 1U);
}

// The transport every report takes: HTTPS, the certificate verified. A receiver whose
// certificate is not trusted gets nothing.
TEST(ClientOverTlsTest, ReportsReachAnHttpsReceiverOnlyWhenItsCertificateIsTrusted) {
  brivon::testing::TempDir folder;
  std::filesystem::path ca;
  brivon::testing::TlsFiles tls;
  if (!brivon::testing::make_test_certificates(folder.path(), ca, tls)) {
    GTEST_SKIP() << "no test certificates here: no openssl command (on Windows: not under Wine, or no TLS relay)";
  }
  auto receiver = brivon::testing::LoopbackReceiver::start(&tls);
  ASSERT_NE(receiver, nullptr);
  for (const bool trusted : {true, false}) {
    FakeSources sources;
    ClientOptions options;
    options.dsn = *parse_dsn(receiver->dsn());
    options.release = "brivon@0.2.1";
    options.capture_crashes = false;
    options.auto_session_tracking = false;
    options.shutdown_timeout = std::chrono::seconds(10);
    if (trusted) options.extra_ca_file = ca;
    sources.install(options);
    {
      auto guard = start_client(std::move(options));
      Event event = new_event();
      event.message = trusted ? "over TLS" : "to an unknown certificate";
      EXPECT_FALSE(capture_event(std::move(event)).empty());
      guard.flush(std::chrono::seconds(10));
    }
    const auto requests = receiver->requests();
    ASSERT_EQ(requests.size(), 1U) << (trusted ? "trusted" : "not trusted");
    EXPECT_EQ(requests[0].path, "/api/42/envelope/");
    EXPECT_TRUE(split_envelope(requests[0].body).well_formed);
    EXPECT_THAT(requests[0].body, ::testing::HasSubstr("over TLS"));
  }
}

TEST(ClientWithoutStartTest, CallsAreHarmlessWithoutARunningClient) {
  EXPECT_EQ(capture_event(new_event()), "");
  Transaction transaction = start_transaction("name", "op");
  EXPECT_FALSE(transaction.sampled());
  transaction.finish();
  capture_counter("c", 1, {});
  EXPECT_EQ(new_event().event_id.size(), 32U);
}

// The crashing half runs in a child process (the program brivon_crash_child beside this one,
// with the client's own options); the receiver stays in the parent. Every crash ends the process
// by its own end (the fatal signal on Linux, the exit code on Windows) within the crash deadline
// and a margin for a slow machine, whatever the report is stuck on, and sends at most one
// well-formed report, whose answer it waits for when one comes in time.
// Where the innermost reported frame lies (Windows).
enum class Innermost : std::uint8_t {
  Program,    // in the crashed program's module
  CrashSite,  // in the function that crashed, as the child names it
  Anywhere,   // a raised exception's starts in the system's RaiseException
};

// How the receiver answers.
enum class Answer : std::uint8_t {
  AtOnce,
  Late,   // after LATE_ANSWER, as a first request over a slow link may take
  Never,  // it accepts the request and holds it
};

// Longer than the client's shutdown time-out (the time a quit gives the queue), well inside the
// crash's.
constexpr auto LATE_ANSWER = std::chrono::seconds(3);

struct CrashCase {
  std::string name;
  std::string kind;  // as brivon_crash_child takes it
  std::string held;  // the circumstances, as brivon_crash_child takes them
  Answer answer;
  unsigned end;           // the fatal signal (Linux) or the exit code (Windows)
  std::string exception;  // the event's "type: value"; empty when no report can go out
  bool with_session;
  Innermost innermost = Innermost::Program;
  std::size_t frames = 3;  // at least
  friend void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }
};

constexpr auto CRASH_BOUND = detail::CRASH_DEADLINE + std::chrono::seconds(3);
// A child that outlives this is killed; the test has failed by then.
constexpr auto CHILD_GIVE_UP = CRASH_BOUND + std::chrono::seconds(2);

struct ChildEnd {
  bool ended = false;
  unsigned end = 0;  // the fatal signal (Linux) or the exit code (Windows); 0: exited normally
  std::chrono::milliseconds took{0};  // from the crash (the child's mark) to the child's end
  std::chrono::steady_clock::time_point ended_at;  // when the end was seen
  std::vector<std::string> windows;  // visible windows the child showed, by title
  std::vector<std::string> started;  // programs the child started (a debugger, an error reporter)
  std::string mark;                  // what the child wrote into its mark: the crash site's range
  bool aborted = false;              // whether SIGABRT was raised in the child
};

// The child makes this file at the moment it crashes, so that the bound leaves out its start
// (a cold Wine prefix on a busy machine can take seconds to start a process).
class CrashMark {
 public:
  CrashMark() {
    static int made = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("brivon-crash-mark-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" + std::to_string(++made));
    std::filesystem::remove(path_);
#ifdef _WIN32
    SetEnvironmentVariableW(L"BRIVON_CRASH_MARK", path_.wstring().c_str());
#else
    setenv("BRIVON_CRASH_MARK", path_.c_str(), 1);
#endif
  }
  CrashMark(const CrashMark&) = delete;
  CrashMark& operator=(const CrashMark&) = delete;
  ~CrashMark() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(abort_path(), ignored);
  }
  // What the child wrote into the mark, and whether it noted a SIGABRT.
  void read(ChildEnd& end) const {
    std::ifstream in(path_);
    std::getline(in, end.mark);
    std::error_code ignored;
    end.aborted = std::filesystem::exists(abort_path(), ignored);
    std::filesystem::remove(abort_path(), ignored);
  }
  // Notes the first moment the mark is seen.
  void look(std::optional<std::chrono::steady_clock::time_point>& crashed) const {
    std::error_code ignored;
    if (!crashed && std::filesystem::exists(path_, ignored)) crashed = std::chrono::steady_clock::now();
  }

 private:
  [[nodiscard]] std::filesystem::path abort_path() const { return path_.string() + ".abort"; }
  std::filesystem::path path_;
};

std::chrono::milliseconds since(std::optional<std::chrono::steady_clock::time_point> crashed,
                                std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               crashed.value_or(started));
}

// A child is given up CHILD_GIVE_UP after its crash, or CHILD_START_GIVE_UP after its start when it
// never got as far as crashing.
constexpr auto CHILD_START_GIVE_UP = std::chrono::seconds(30);
bool give_up(std::optional<std::chrono::steady_clock::time_point> crashed, std::chrono::steady_clock::time_point started) {
  return crashed ? since(crashed, started) > CHILD_GIVE_UP : since(crashed, started) > CHILD_START_GIVE_UP;
}

#ifdef __linux__
constexpr const char* CHILD_FILE = "brivon_crash_child";

ChildEnd run_crash_child(const std::vector<std::string>& arguments) {
  ChildEnd result;
  const auto child = std::filesystem::read_symlink("/proc/self/exe").parent_path() / CHILD_FILE;
  std::vector<std::string> all = {child.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const CrashMark mark;
  std::optional<std::chrono::steady_clock::time_point> crashed;
  const auto started = std::chrono::steady_clock::now();
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return result;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    mark.look(crashed);
    if (give_up(crashed, started)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.ended_at = std::chrono::steady_clock::now();
  result.took = since(crashed, started);
  mark.read(result);
  result.ended = true;
  result.end = WIFSIGNALED(status) ? static_cast<unsigned>(WTERMSIG(status)) : 0;
  return result;
}
#endif

#ifdef _WIN32
constexpr const char* CHILD_FILE = "brivon_crash_child.exe";

struct WindowSearch {
  DWORD process;
  std::vector<std::string>* titles;
};

BOOL CALLBACK note_window(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process || !IsWindowVisible(window)) return TRUE;
  std::array<char, 256> title{};
  GetWindowTextA(window, title.data(), static_cast<int>(title.size()));
  if (std::ranges::find(*search->titles, title.data()) == search->titles->end()) search->titles->emplace_back(title.data());
  return TRUE;
}

std::uint64_t creation_time(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The programs that `parent` started and that still run. Process ids are reused: a process
// counts only if it began after the parent did.
void note_children(DWORD parent, std::uint64_t parent_created, std::vector<std::string>& names) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent) continue;
    HANDLE child = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (child == nullptr) continue;
    const std::uint64_t created = creation_time(child);
    CloseHandle(child);
    if (created < parent_created) continue;
    const std::string name = std::filesystem::path(entry.szExeFile).string();
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
  }
  CloseHandle(snapshot);
}

ChildEnd run_crash_child(const std::vector<std::string>& arguments) {
  ChildEnd result;
  std::array<wchar_t, 32768> self{};
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  const std::filesystem::path child = std::filesystem::path(std::wstring(self.data(), length)).parent_path() / CHILD_FILE;
  std::wstring command = L"\"" + child.wstring() + L"\"";
  for (const auto& argument : arguments) command += L" " + std::wstring(argument.begin(), argument.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const CrashMark mark;
  std::optional<std::chrono::steady_clock::time_point> crashed;
  const auto started = std::chrono::steady_clock::now();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return result;
  }
  // Polled while it runs: a box of the runtime's is a window of the child's; the system's
  // crash handling starts a program of its own from the child (a debugger, an error reporter).
  WindowSearch search{process.dwProcessId, &result.windows};
  const std::uint64_t created = creation_time(process.hProcess);
  DWORD waited = WAIT_TIMEOUT;
  while (waited == WAIT_TIMEOUT && !give_up(crashed, started)) {
    EnumWindows(note_window, reinterpret_cast<LPARAM>(&search));
    note_children(process.dwProcessId, created, result.started);
    mark.look(crashed);
    waited = WaitForSingleObject(process.hProcess, 10);
  }
  result.ended_at = std::chrono::steady_clock::now();
  result.took = since(crashed, started);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  mark.read(result);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.ended = waited == WAIT_OBJECT_0;
  result.end = code;
  return result;
}

// Wine's own exports are in its ntdll only.
bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

std::uint64_t hex_address(const rapidjson::Value& text) {
  return std::stoull(text.GetString(), nullptr, 16);
}

// The debug image the address lies in, null when none.
const rapidjson::Value* image_of(const rapidjson::Value& images, std::uint64_t address) {
  for (const auto& image : images.GetArray()) {
    const std::uint64_t start = hex_address(image["image_addr"]);
    if (address >= start && address < start + image["image_size"].GetUint64()) return &image;
  }
  return nullptr;
}

class CrashCaptureTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashCaptureTest, EndsByTheCrashWithinTheBoundAndSendsWhatItCan) {
  const CrashCase& c = GetParam();
  auto receiver = brivon::testing::LoopbackReceiver::start();
  ASSERT_NE(receiver, nullptr);
  if (c.answer == Answer::Never) receiver->hold(true);
  if (c.answer == Answer::Late) receiver->delay("/api/42/envelope/", LATE_ANSWER);
  std::vector<std::string> arguments = {receiver->dsn(), c.kind};
  if (!c.held.empty()) arguments.push_back(c.held);
  const ChildEnd end = run_crash_child(arguments);
  receiver->hold(false);
#ifdef _WIN32
  if (c.kind == "stack-overflow" && !end.ended && receiver->requests().empty() && under_wine()) {
    GTEST_SKIP() << "this Wine hands a stack overflow to no handler of the process";
  }
  EXPECT_THAT(end.windows, ::testing::IsEmpty()) << "the crash showed a window";
  EXPECT_THAT(end.started, ::testing::IsEmpty()) << "the crash went on to the system's crash handling";
#endif
  ASSERT_TRUE(end.ended) << "the crashed child still ran " << CHILD_GIVE_UP.count() << " ms after its crash";
  EXPECT_LT(end.took, CRASH_BOUND) << "the crash took " << end.took.count() << " ms to end";
#ifdef __linux__
  EXPECT_EQ(end.end, c.end) << strsignal(static_cast<int>(end.end));
#else
  EXPECT_EQ(end.end, c.end) << fmt::format("{:#x}", end.end);
  // Only abort() goes through SIGABRT: terminate and the exceptions end by their own path,
  // whose exit code would otherwise be the same.
  EXPECT_EQ(end.aborted, c.kind == "abort");
#endif
  const auto requests = receiver->requests();
  const bool earlier_envelope = c.held == "earlier-envelope";
  if (c.exception.empty()) {
    EXPECT_TRUE(requests.empty());
    return;
  }
  // A filter installed before the client's runs after the report has left; an envelope handed
  // to the client before the crash came first.
  const bool previous_filter = c.held == "previous-filter";
  ASSERT_EQ(requests.size(), previous_filter || earlier_envelope ? 2U : 1U);
  if (previous_filter) {
    EXPECT_EQ(requests[1].path, "/previous-filter");
  }
  const auto& report = requests[earlier_envelope ? 1 : 0];
  if (earlier_envelope) {
    EXPECT_THAT(requests[0].body, ::testing::HasSubstr("\"message\":{\"formatted\":\"earlier\"}"));
    // The report did not wait behind it: it came while the earlier one still waited for its answer.
    EXPECT_FALSE(requests[0].answered.has_value() && *requests[0].answered <= report.received)
        << "the report came only after the earlier envelope's answer";
  }
  // The report's exchange was done before the end: its answer went out while the child still
  // waited for it.
  if (c.answer != Answer::Never) {
    ASSERT_TRUE(report.answered.has_value()) << "the report was never answered before the child's end";
    EXPECT_LT(*report.answered, end.ended_at) << "the child ended before the report's answer";
  }
  const auto parts = split_envelope(report.body);
  ASSERT_TRUE(parts.well_formed);
  ASSERT_EQ(parts.items.size(), c.with_session ? 2U : 1U);
  rapidjson::Document event;
  event.Parse(parts.items[0].payload.c_str());
  ASSERT_FALSE(event.HasParseError());
  EXPECT_STREQ(event["level"].GetString(), "fatal");
  const auto& exception = event["exception"]["values"][0];
  EXPECT_EQ(fmt::format("{}: {}", exception["type"].GetString(), exception["value"].GetString()), c.exception);
  EXPECT_FALSE(exception["mechanism"]["handled"].GetBool());
  const auto& frames = exception["stacktrace"]["frames"];
  ASSERT_GE(frames.Size(), c.frames);
  // Every frame points into an image of debug_meta, the crashed program's among them.
  ASSERT_TRUE(event.HasMember("debug_meta")) << parts.items[0].payload;
  const auto& images = event["debug_meta"]["images"];
  const bool own = std::ranges::any_of(images.GetArray(), [](const auto& image) {
    return std::string_view(image["code_file"].GetString()) == CHILD_FILE;
  });
  EXPECT_TRUE(own);
  for (const auto& frame : frames.GetArray()) {
    EXPECT_NE(image_of(images, hex_address(frame["instruction_addr"])), nullptr) << frame["instruction_addr"].GetString();
  }
#ifdef _WIN32
  // The innermost frame is the crash site, not the handler's own stack or the system's
  // exception dispatcher.
  const std::uint64_t innermost = hex_address(frames[frames.Size() - 1]["instruction_addr"]);
  if (c.innermost == Innermost::CrashSite) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    ASSERT_EQ(std::sscanf(end.mark.c_str(), "%llx %llx", &first, &last), 2) << "the child's mark: " << end.mark;
    // A return address (abort's caller) may be the byte after the function's last.
    EXPECT_TRUE(innermost >= first && innermost <= last)
        << fmt::format("{:#x} not in {:#x}..{:#x}: ", innermost, first, last) << parts.items[0].payload;
  } else if (c.innermost == Innermost::Program) {
    const auto* image = image_of(images, innermost);
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ((*image)["code_file"].GetString(), CHILD_FILE) << parts.items[0].payload;
  }
#endif
  if (c.with_session) {
    EXPECT_THAT(parts.items[1].payload, ::testing::HasSubstr("\"init\":true,"));
    EXPECT_THAT(parts.items[1].payload, ::testing::HasSubstr("\"status\":\"crashed\",\"errors\":1,"));
  }
}

const std::string BOOM = "std::runtime_error: boom";
const std::string ABORTED = "SIGABRT: Aborted";

#ifdef __linux__
const std::string SEGV = "SIGSEGV: Segmentation fault";

INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashCaptureTest,
    ::testing::Values(
        CrashCase{"terminate", "terminate", "", Answer::AtOnce, SIGABRT, BOOM, true},
        CrashCase{"signal", "signal", "", Answer::AtOnce, SIGSEGV, SEGV, true},
        CrashCase{"abort", "abort", "", Answer::AtOnce, SIGABRT, ABORTED, true},
        CrashCase{"uncaughtOnAThread", "thread-throw", "", Answer::AtOnce, SIGABRT, BOOM, true},
        // The session's state cannot be read while the crashing thread holds its lock: the
        // event goes alone.
        CrashCase{"terminateInSessionLock", "terminate", "session-lock", Answer::AtOnce, SIGABRT, BOOM, false},
        CrashCase{"signalInSessionLock", "signal", "session-lock", Answer::AtOnce, SIGSEGV, SEGV, false},
        // Without the client's own lock nothing can be queued; the process still ends.
        CrashCase{"terminateHoldingClientLocks", "terminate", "client-locks", Answer::AtOnce, SIGABRT, "", false},
        CrashCase{"signalHoldingClientLocks", "signal", "client-locks", Answer::AtOnce, SIGSEGV, "", false},
        // A receiver that never answers holds the report, not the end.
        CrashCase{"terminateUnanswered", "terminate", "", Answer::Never, SIGABRT, BOOM, true},
        CrashCase{"signalUnanswered", "signal", "", Answer::Never, SIGSEGV, SEGV, true},
        // An answer later than a quit waits for: the crash's report waits for it.
        CrashCase{"terminateAnsweredLate", "terminate", "", Answer::Late, SIGABRT, BOOM, true},
        CrashCase{"signalAnsweredLate", "signal", "", Answer::Late, SIGSEGV, SEGV, true},
        // The client is still waiting for an earlier envelope's late answer: the report does not
        // wait behind it.
        CrashCase{"signalWhileAnEarlierEnvelopeIsOnItsWay", "signal", "earlier-envelope", Answer::Late, SIGSEGV, SEGV,
                  true},
        // A report that never finishes: only the watchdog ends the process, or, without its
        // thread, the alarm.
        CrashCase{"reportNeverFinishes", "signal", "report-hangs", Answer::Never, SIGSEGV, "", false},
        CrashCase{"reportNeverFinishesWithoutWatchdogThread", "signal", "report-hangs-no-watchdog-thread",
                  Answer::Never, SIGALRM, "", false}),
    [](const ::testing::TestParamInfo<CrashCase>& param) { return param.param.name; });
#endif

#ifdef _WIN32
const std::string ACCESS_VIOLATION = "EXCEPTION_ACCESS_VIOLATION: unhandled exception 0xC0000005";

INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashCaptureTest,
    ::testing::Values(
        CrashCase{"exception", "signal", "", Answer::AtOnce, EXCEPTION_ACCESS_VIOLATION, ACCESS_VIOLATION, true,
                  Innermost::CrashSite},
        CrashCase{"exceptionOnAThread", "thread-fault", "", Answer::AtOnce, EXCEPTION_ACCESS_VIOLATION,
                  ACCESS_VIOLATION, true, Innermost::CrashSite},
        CrashCase{"abort", "abort", "", Answer::AtOnce, 3, ABORTED, true, Innermost::CrashSite},
        // Another thread's abort() during the report waits for the end instead of ending it.
        CrashCase{"secondAbortDuringTheReport", "abort", "second-abort", Answer::AtOnce, 3, ABORTED, true,
                  Innermost::CrashSite},
        CrashCase{"terminate", "terminate", "", Answer::AtOnce, 3, BOOM, true},
        // Not started by the C runtime: the throw reaches the unhandled-exception filter first.
        CrashCase{"uncaughtOnASystemThread", "thread-throw", "", Answer::AtOnce, 3, BOOM, true},
        CrashCase{"stackOverflow", "stack-overflow", "", Answer::AtOnce, EXCEPTION_STACK_OVERFLOW,
                  "EXCEPTION_STACK_OVERFLOW: unhandled exception 0xC00000FD", true, Innermost::CrashSite},
        // The overflow's way through the reporter thread, where Wine never calls a handler for
        // a real one.
        CrashCase{"stackOverflowRaised", "raised-stack-overflow", "", Answer::AtOnce, EXCEPTION_STACK_OVERFLOW,
                  "EXCEPTION_STACK_OVERFLOW: unhandled exception 0xC00000FD", true, Innermost::Anywhere},
        // The walk stops at a frame whose frame register points away from the stack.
        CrashCase{"exceptionWithASmashedFrame", "smashed-frame", "", Answer::AtOnce, EXCEPTION_ACCESS_VIOLATION,
                  ACCESS_VIOLATION, true, Innermost::CrashSite, 1},
        // A task of the web view engine's, at once and after a delay: run by the message loop,
        // never inside a timer callback that the system wraps in a handler of its own.
        CrashCase{"exceptionInAnEngineTask", "engine-task", "", Answer::AtOnce, EXCEPTION_ACCESS_VIOLATION,
                  ACCESS_VIOLATION, true, Innermost::CrashSite},
        CrashCase{"exceptionInADelayedEngineTask", "delayed-engine-task", "", Answer::AtOnce,
                  EXCEPTION_ACCESS_VIOLATION, ACCESS_VIOLATION, true, Innermost::CrashSite},
        CrashCase{"exceptionWithAPreviousFilter", "signal", "previous-filter", Answer::AtOnce,
                  EXCEPTION_ACCESS_VIOLATION, ACCESS_VIOLATION, true, Innermost::CrashSite},
        CrashCase{"exceptionInSessionLock", "signal", "session-lock", Answer::AtOnce, EXCEPTION_ACCESS_VIOLATION,
                  ACCESS_VIOLATION, false},
        CrashCase{"terminateInSessionLock", "terminate", "session-lock", Answer::AtOnce, 3, BOOM, false},
        CrashCase{"exceptionHoldingClientLocks", "signal", "client-locks", Answer::AtOnce, EXCEPTION_ACCESS_VIOLATION,
                  "", false},
        CrashCase{"terminateHoldingClientLocks", "terminate", "client-locks", Answer::AtOnce, 3, "", false},
        CrashCase{"exceptionUnanswered", "signal", "", Answer::Never, EXCEPTION_ACCESS_VIOLATION, ACCESS_VIOLATION,
                  true},
        CrashCase{"terminateUnanswered", "terminate", "", Answer::Never, 3, BOOM, true},
        // An answer later than a quit waits for: the crash's report waits for it.
        CrashCase{"exceptionAnsweredLate", "signal", "", Answer::Late, EXCEPTION_ACCESS_VIOLATION, ACCESS_VIOLATION,
                  true, Innermost::CrashSite},
        CrashCase{"terminateAnsweredLate", "terminate", "", Answer::Late, 3, BOOM, true},
        // The client is still waiting for an earlier envelope's late answer: the report does not
        // wait behind it.
        CrashCase{"exceptionWhileAnEarlierEnvelopeIsOnItsWay", "signal", "earlier-envelope", Answer::Late,
                  EXCEPTION_ACCESS_VIOLATION, ACCESS_VIOLATION, true, Innermost::CrashSite},
        // Only the watchdog ends these, or, without its thread, the thread pool's timer.
        CrashCase{"reportNeverFinishes", "signal", "report-hangs", Answer::Never, EXCEPTION_ACCESS_VIOLATION, "",
                  false},
        CrashCase{"reportNeverFinishesWithoutWatchdogThread", "signal", "report-hangs-no-watchdog-thread", Answer::Never,
                  EXCEPTION_ACCESS_VIOLATION, "", false}),
    [](const ::testing::TestParamInfo<CrashCase>& param) { return param.param.name; });
#endif

}  // namespace
}  // namespace brivon::platform::crash_report
