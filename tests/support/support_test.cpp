/*
 * Tests the shared support helpers: hex and SHA-256 encoding, the text forms of Windows and OS
 * error codes, Guarded's poisoning rules, JsonWriter's compact and pretty output, and the logger's
 * level filter, capture and size-limited file. System messages differ between systems, so the
 * error tests build their expectations from the same platform lookups the helpers use and check
 * only the surrounding form. The log tests call log::configure, which is global, so the last
 * configure call decides where later tests' records go.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/system_error.hpp"
#include "src/support/guarded.hpp"
#include "src/support/hash.hpp"
#include "src/support/json_writer.hpp"
#include "src/support/log.hpp"
#include "src/support/system_error.hpp"
#include "tests/common/test_support.hpp"

namespace brivon {
namespace {

// Each byte becomes two lower-case digits with a leading zero kept, so 0x0A gives "0a". An empty
// span gives an empty string.
TEST(HexLower, WritesTwoDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0A, 0xFF};
  EXPECT_EQ(support::hex_lower(bytes), "000aff");
  EXPECT_EQ(support::hex_lower({}), "");
}

// Compares against fixed digests for "abc" and for empty input, so both a padded single block and
// the zero-length case are covered.
TEST(Sha256, MatchesKnownDigests) {
  const auto abc = support::sha256("abc");
  EXPECT_EQ(support::hex_lower(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(support::hex_lower(support::sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SystemErrorText, FormsOfWindowsAndOsErrors) {
  // The messages are the system's own (Windows', Wine's and Linux's differ); the forms are ours.
  const auto windows_form = [](std::uint32_t code, const std::string& hex) {
    const auto message = platform::system_error::windows_message(code);
    return message ? *message + " (" + hex + ")" : hex;
  };
  // Codes are always written as 0x with eight upper-case digits, so 5 becomes 0x00000005 while
  // full 32-bit values keep all their digits.
  EXPECT_EQ(support::windows_error_text(0xC0262582u), windows_form(0xC0262582u, "0xC0262582"));
  EXPECT_EQ(support::windows_error_text(5), windows_form(5, "0x00000005"));
  EXPECT_EQ(support::windows_error_text(0x80070005u), windows_form(0x80070005u, "0x80070005"));
  // OS errors follow the message with the decimal code, for example "(os error 2)".
  EXPECT_EQ(support::os_error_text(2), platform::system_error::os_message(2) + " (os error 2)");
#ifdef _WIN32
  // Access denied has a message everywhere, without the line end FormatMessage gives it.
  const auto denied = platform::system_error::windows_message(5);
  ASSERT_TRUE(denied.has_value());
  EXPECT_FALSE(denied->empty());
  // The message is trimmed, so neither a line end nor a trailing space is left.
  EXPECT_NE(denied->back(), '\n');
  EXPECT_NE(denied->back(), ' ');
#else
  // Linux has no Windows messages, so the code stands alone.
  EXPECT_EQ(support::windows_error_text(5), "0x00000005");
  EXPECT_EQ(support::os_error_text(2), "No such file or directory (os error 2)");
#endif
}

TEST(SystemErrorText, HresultFromWin32) {
  // Follows the usual HRESULT_FROM_WIN32 rule. Zero stays zero, and a positive code keeps its low
  // 16 bits under facility 7 with the failure bit set, so 5 becomes 0x80070005. A value that
  // already has the top bit set, like 0xC0262582, passes through unchanged.
  EXPECT_EQ(support::hresult_from_win32(0), 0u);
  EXPECT_EQ(support::hresult_from_win32(5), 0x80070005u);
  EXPECT_EQ(support::hresult_from_win32(0x1F), 0x8007001Fu);
  EXPECT_EQ(support::hresult_from_win32(0xC0262582u), 0xC0262582u);
}

// An exception that escapes while a lock is held poisons the Guarded for good. Later locks still
// give access but report poisoned().
TEST(Guarded, ExceptionWhileHeldPoisonsForGood) {
  support::Guarded<int> value(1);
  {
    auto lock = value.lock();
    *lock = 2;
    EXPECT_FALSE(lock.poisoned());
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_THROW(
      {
        auto lock = value.lock();
        *lock = 3;
        throw std::runtime_error("fails while held");
      },
      std::runtime_error);
  EXPECT_TRUE(value.is_poisoned());
  auto lock = value.lock();
  EXPECT_TRUE(lock.poisoned());
  // Poisoning does not roll back, so the 3 written before the throw is still there.
  EXPECT_EQ(*lock, 3);  // the value stays as the failed work left it
}

// Poisoning depends on an exception starting while the lock is held. The exception already in
// flight when the destructor locks and unlocks does not count.
TEST(Guarded, LockTakenDuringUnwindingIsNotPoisonedByThatException) {
  support::Guarded<int> value(0);
  struct TakesLockInDestructor {
    support::Guarded<int>& v;
    ~TakesLockInDestructor() { *v.lock() = 7; }
  };
  EXPECT_THROW(
      {
        TakesLockInDestructor t{value};
        throw std::runtime_error("unwinding");
      },
      std::runtime_error);
  EXPECT_FALSE(value.is_poisoned());
}

TEST(JsonWriter, CompactAndPrettyForms) {
  // The same sequence of calls feeds both styles, so the two expected texts differ only in layout.
  auto build = [](support::JsonWriter& w) {
    w.begin_object()
        .key("a").number(1)
        .key("b").string("x\"\\\n\x01/\xc3\xa9")
        .key("c").begin_object().end_object()
        .key("d").begin_array().end_array()
        .key("e").begin_array().boolean(true).null().number(0.1).end_array()
        .key("f").begin_object().key("k").number(std::uint64_t{65535}).end_object()
        .end_object();
  };
  support::JsonWriter compact;
  build(compact);
  EXPECT_EQ(compact.text(),
            R"({"a":1,"b":"x\"\\\n\u0001/)" "\xc3\xa9" R"(","c":{},"d":[],"e":[true,null,0.1],"f":{"k":65535}})");
  support::JsonWriter pretty(support::JsonWriter::Style::Pretty);
  build(pretty);
  // Pretty output puts each member on its own line, indented two spaces per level, with ": " after
  // keys. Empty containers still close on the same line.
  EXPECT_EQ(pretty.text(),
            "{\n  \"a\": 1,\n  \"b\": \"x\\\"\\\\\\n\\u0001/\xc3\xa9\",\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": [\n    true,\n    null,\n    0.1\n  ],\n  \"f\": {\n    \"k\": 65535\n  }\n}");
  support::JsonWriter number;
  // A whole double is written as 1.0, so it stays distinct from the integer form that the uint64
  // 65535 gets.
  number.number(1.0);
  EXPECT_EQ(number.text(), "1.0");
}

// With Info as the level, debug records are dropped before capture. Captured lines read "LEVEL
// target: message" with the format arguments filled in.
TEST(Log, LevelFilterAndCapture) {
  log::LogCapture capture;
  log::configure(log::Level::Info);
  log::info("brivon", "Brivon starting; settings path: {}", "/x/settings.json");
  log::warn("brivon::monitor", "WMI monitor enumeration failed: {}", "boom");
  log::debug("brivon::monitor::ddc", "dropped at Info");
  EXPECT_EQ(testing::log_lines(capture),
            (std::vector<std::string>{"INFO brivon: Brivon starting; settings path: /x/settings.json",
                                      "WARN brivon::monitor: WMI monitor enumeration failed: boom"}));
  // Records from another thread reach the same capture, and the records() entry keeps target,
  // level and message separately.
  std::thread([] { log::error("brivon::telemetry", "from another thread"); }).join();
  EXPECT_EQ(capture.records().back(), (log::Record{"brivon::telemetry", log::Level::Error, "from another thread"}));
}

TEST(Log, FileKeepsOnlyTheNewestFileWithinTheLimit) {
  testing::TempDir dir;
  log::configure(log::Level::Info, dir.path());
  const std::string text(1000, 'x');
  // About 100 KB of records in total, each carrying its index and 1000 filler characters.
  for (int i = 0; i < 100; ++i) {
    log::info("brivon", "{} {}", i, text);
  }
  // Reconfiguring without a directory switches file output off before the file is inspected.
  log::configure(log::Level::Info);
  const auto path = dir.path() / log::FILE_NAME;
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_LE(std::filesystem::file_size(path), log::MAX_FILE_SIZE);
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  // Exactly one entry in the directory means no older or rotated file was left beside the current
  // one.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace brivon
