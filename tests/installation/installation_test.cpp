/*
 * Tests load_or_create_installation_id. It reads a UUID text file and returns the identity
 * lower-cased and hyphenated when the text is valid; otherwise it makes a version-4 identity from
 * a random source and stores it through a temporary file that then replaces the target. The
 * single-argument form uses the real file system and random bytes. The three-argument form takes a
 * FaultyFileSystem and a random function, so failures can be injected and the generated identity
 * is known in advance. Each test captures the log to check which cases stay silent and which warn.
 */
#include "src/installation.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "src/support/system_error.hpp"
#include "tests/common/fake_file_system.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::installation {
namespace {

using platform::files::FileError;
using testing::FaultyFileSystem;
using testing::TempDir;

// Answers bytes 0x00, 0x01, ... so generated identities are known in advance.
bool counting_random(std::span<std::uint8_t> out) {
  // Byte i gets value i, so a 16-byte request yields 00 through 0f; only bytes 6 and 8 differ in
  // the result, where version and variant are forced.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
  return true;
}
bool all_ones_random(std::span<std::uint8_t> out) {
  // Shows the masks clear bits as well as set them: 0xFF at byte 6 becomes 0x4F and at byte 8
  // becomes 0xBF.
  std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
  return true;
}
// Version nibble forced to 4, variant bits to 10.
constexpr std::string_view COUNTING_ID = "00010203-0405-4607-8809-0a0b0c0d0e0f";

// Canonical spelling that every accepted form below must normalise to.
constexpr std::string_view ID = "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8";

TEST(InstallationId, FirstStartCreatesFolderAndFile) {
  TempDir dir;
  const auto path = dir.path() / "com.kelpwork.brivon" / "installation-id";
  log::LogCapture capture;
  // The parent folder "com.kelpwork.brivon" does not exist yet, so creating the file must also
  // create it.
  const auto id = load_or_create_installation_id(path);
  // Lower-case hex only, with version digit 4 and a variant digit among 8, 9, a and b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(testing::file_contents(path), id);
  EXPECT_TRUE(testing::log_lines(capture).empty());
  // The temporary file beside the target must be gone once the replace has succeeded.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  // The next start reads the same identity; two first starts do not make the same one.
  EXPECT_EQ(load_or_create_installation_id(path), id);
  // A path with no file gets a fresh random identity, so equal values here would mean the random
  // source was not used.
  EXPECT_NE(load_or_create_installation_id(dir.path() / "other"), id);
}

TEST(InstallationId, VersionAndVariantBitsAreSetWhateverTheRandomBytes) {
  TempDir dir;
  FaultyFileSystem files;
  // Counting bytes traced: byte 6 is 0x06 and becomes 0x46, byte 8 is 0x08 and becomes 0x88,
  // giving the "4607" and "8809" groups.
  EXPECT_EQ(load_or_create_installation_id(dir.path() / "a", files, counting_random), COUNTING_ID);
  EXPECT_EQ(load_or_create_installation_id(dir.path() / "b", files, all_ones_random),
            "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(InstallationId, AcceptedFormsAreReturnedHyphenatedAndLowerCaseAndTheFileKept) {
  const std::string_view forms[] = {
      ID,
      "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
      "6f1c2a3b4d5e4f60817293a4b5c6d7e8",
      "{6f1c2a3b-4d5e-4f60-8172-93A4b5c6d7e8}",
      "urn:uuid:6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8",
      "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8\r\n",
      "  \t6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8 \n",
      // Unicode white space counts too (no-break space, ideographic space).
      "\xC2\xA0" "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8\xE3\x80\x80",
  };
  // Each form gets its own TempDir so no file carries over between iterations.
  for (const auto form : forms) {
    TempDir dir;
    const auto path = dir.path() / "installation-id";
    testing::write_file(path, form);
    log::LogCapture capture;
    // Upper case, missing hyphens, braces, a lower-case "urn:uuid:" prefix and surrounding ASCII
    // or Unicode white space all give the same canonical identity.
    EXPECT_EQ(load_or_create_installation_id(path), ID) << form;
    // Normalisation only affects the returned value; a valid file is never rewritten.
    EXPECT_EQ(testing::file_contents(path), std::string(form)) << form;
    EXPECT_TRUE(testing::log_lines(capture).empty()) << form;
  }
  // Version and variant are not checked: the nil UUID is valid.
  TempDir dir;
  testing::write_file(dir.path() / "id", "00000000000000000000000000000000");
  // Thirty-two bare digits are hyphenated into 8-4-4-4-12 groups even though the version and
  // variant digits are 0.
  EXPECT_EQ(load_or_create_installation_id(dir.path() / "id"), "00000000-0000-0000-0000-000000000000");
}

TEST(InstallationId, InvalidFileIsReplacedWithAWarning) {
  const std::string_view contents[] = {
      "",
      " \r\n",
      "URN:UUID:6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8",
      "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8a",
      "6f1c2a3b4-d5e-4f60-8172-93a4b5c6d7e8",
      "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8\n6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8",
      "\xEF\xBB\xBF" "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8",
      "{6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8",
      "(6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8)",
      "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7eg",
      "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e",
  };
  // Among the rejected texts are whitespace-only contents, an upper-case URN prefix, an extra or
  // misplaced digit, two identities on two lines, a leading byte-order mark, an unbalanced brace,
  // parentheses, a non-hex digit and a digit short.
  for (const auto text : contents) {
    TempDir dir;
    const auto path = dir.path() / "installation-id";
    testing::write_file(path, text);
    FaultyFileSystem files;
    log::LogCapture capture;
    EXPECT_EQ(load_or_create_installation_id(path, files, counting_random), COUNTING_ID) << text;
    // The invalid file is overwritten with the new identity.
    EXPECT_EQ(testing::file_contents(path), COUNTING_ID) << text;
    // Exactly one warning, which names the full path of the file.
    EXPECT_EQ(testing::log_lines(capture),
              std::vector<std::string>{"WARN brivon::installation: installation identity file " + path.string() +
                                       " is invalid; generating a new identity"})
        << text;
  }
}

TEST(InstallationId, UnreadableFileIsReplacedSilently) {
  TempDir dir;
  const auto path = dir.path() / "installation-id";
  // A trailing 0xFF byte makes the file invalid UTF-8, which counts as unreadable rather than
  // invalid, so no warning is logged.
  testing::write_file(path, "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e\xFF");
  FaultyFileSystem files;
  log::LogCapture capture;
  EXPECT_EQ(load_or_create_installation_id(path, files, counting_random), COUNTING_ID);
  EXPECT_EQ(testing::file_contents(path), COUNTING_ID);
  EXPECT_TRUE(testing::log_lines(capture).empty());

  // The file now holds COUNTING_ID but the read fails, so a new identity from all_ones_random is
  // generated, still without a warning.
  files.fail_read = FaultyFileSystem::os_error(13);
  EXPECT_EQ(load_or_create_installation_id(path, files, all_ones_random), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_TRUE(testing::log_lines(capture).empty());
}

TEST(InstallationId, StoreFailureIsWarnedAndTheIdentityStillReturned) {
  struct Case {
    std::string_view name;
    std::function<void(FaultyFileSystem&)> inject;
    std::string error;
  };
  // Each case breaks one storing step (creating folders, creating the temporary file, writing,
  // flushing, replacing) and gives the error text the warning must end with.
  const Case cases[] = {
      {"folder", [](FaultyFileSystem& f) { f.fail_create_directories = FaultyFileSystem::os_error(13); },
       support::os_error_text(13)},
      {"temporary file", [](FaultyFileSystem& f) { f.fail_create = FaultyFileSystem::os_error(30); },
       support::os_error_text(30)},
      {"write", [](FaultyFileSystem& f) { f.write_script = {std::size_t{0}}; }, "failed to write whole buffer"},
      {"flush", [](FaultyFileSystem& f) { f.fail_flush = FaultyFileSystem::os_error(5); }, support::os_error_text(5)},
      {"replace", [](FaultyFileSystem& f) { f.fail_replace = FileError{FileError::Kind::Other, 5, FileError::Form::WindowsApi}; },
       support::windows_error_text(0x80070005)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.path() / "installation-id";
    testing::write_file(path, "not an identity");
    FaultyFileSystem files;
    c.inject(files);
    log::LogCapture capture;
    // Storing failure does not change the result: the generated identity is still returned.
    EXPECT_EQ(load_or_create_installation_id(path, files, counting_random), COUNTING_ID) << c.name;
    const auto lines = testing::log_lines(capture);
    // The first line is the invalid-file warning for "not an identity"; the second is the storing
    // failure.
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[1], "WARN brivon::installation: could not persist installation identity at " + path.string() + ": " +
                            c.error)
        << c.name;
    // Whatever step fails, the old file is left as it was.
    EXPECT_EQ(testing::file_contents(path), "not an identity") << c.name;
    // Every file the code opened has been closed again, including on the failure paths.
    EXPECT_EQ(files.open_files, 0) << c.name;
    if (c.name == "replace") {
      // Only a failed replace leaves the fully written temporary file behind.
      EXPECT_EQ(testing::file_contents(dir.path() / "installation-id.tmp"), COUNTING_ID);
    }
  }
}

TEST(InstallationId, FailedRandomSourceGivesTheNilIdentityUnstored) {
  TempDir dir;
  FaultyFileSystem files;
  log::LogCapture capture;
  const auto failing = [](std::span<std::uint8_t>) { return false; };
  // With no random bytes the nil identity is returned rather than a partly filled one.
  EXPECT_EQ(load_or_create_installation_id(dir.path() / "installation-id", files, failing),
            "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(testing::log_lines(capture).size(), 1u);
  // The file is not created, so the next start generates an identity again.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "installation-id"));
}

}  // namespace
}  // namespace brivon::installation
