#include "platform/linux/framework/autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/framework/linux/temp_folder.hpp"

namespace gtkfw = brivon::platform::framework::gtk;
using brivon::testing::framework::TempFolder;

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Autostart, SwitchesTheEntryOnAndOffAndHonoursTheDesktopsOwnSwitch) {
  TempFolder folder;
  gtkfw::AutostartEntry entry{
      folder.path() / "autostart" / "com.example.app.desktop", "Example", "/opt/example/bin", {}};
  EXPECT_EQ(gtkfw::autostart_enabled(entry), false);
  ASSERT_TRUE(gtkfw::enable_autostart(entry));
  EXPECT_EQ(gtkfw::autostart_enabled(entry), true);
  EXPECT_EQ(read_file(entry.file),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Example\nExec=\"/opt/example/bin\"\n"
            "Terminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n");

  for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    std::ofstream(entry.file) << "[Desktop Entry]\nType=Application\nExec=/opt/example/bin\n" << off;
    EXPECT_EQ(gtkfw::autostart_enabled(entry), false) << off;
  }
  ASSERT_TRUE(gtkfw::disable_autostart(entry));
  EXPECT_EQ(gtkfw::autostart_enabled(entry), false);
  EXPECT_TRUE(gtkfw::disable_autostart(entry)) << "switching off twice is not an error";
}

void write_entry(const std::filesystem::path& file, const std::string& exec) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=Example\nExec=" << exec << "\n";
}

// On only when the entry starts this program: an entry left by a copy elsewhere, or one that is
// no entry at all, is off, and switching on makes it start this one.
TEST(Autostart, IsOnOnlyWhenTheEntryStartsThisProgram) {
  TempFolder folder;
  const auto bin = folder.path() / "bin dir";
  std::filesystem::create_directories(bin);
  const auto program = bin / "example";
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);
  std::filesystem::create_symlink(program, folder.path() / "link");
  gtkfw::AutostartEntry entry{folder.path() / "autostart" / "com.example.app.desktop", "Example", program.string(), {}};

  const std::string quoted = "\"" + program.string() + "\"";
  struct Case {
    std::string exec;
    bool on;
  };
  const Case cases[] = {
      {quoted, true},
      {quoted + " --minimized \"two words\"", true},
      {"'" + program.string() + "' %U", true},
      {"\"" + (folder.path() / "link").string() + "\"", true},
      {"\"" + (bin / ".." / "bin dir" / "example").string() + "\"", true},
      {"\"/opt/old copy/example\"", false},
      {"\"" + program.string() + ".old\"", false},
      {"\"" + bin.string() + "\"", false},
      {"\"unterminated", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write_entry(entry.file, c.exec);
    EXPECT_EQ(gtkfw::autostart_enabled(entry), c.on) << c.exec;
  }
  std::ofstream(entry.file) << "not a key file";
  EXPECT_EQ(gtkfw::autostart_enabled(entry), false);
  std::ofstream(entry.file) << "[Desktop Entry]\nType=Application\n";
  EXPECT_EQ(gtkfw::autostart_enabled(entry), false) << "no Exec line";

  write_entry(entry.file, "\"/opt/old copy/example\" --minimized");
  ASSERT_TRUE(gtkfw::enable_autostart(entry));
  EXPECT_EQ(gtkfw::autostart_enabled(entry), true);
  EXPECT_NE(read_file(entry.file).find("Exec=" + quoted + "\n"), std::string::npos) << read_file(entry.file);
}

// A bare program name starts whatever the search path finds first.
TEST(Autostart, ABareNameIsTheProgramTheSearchPathFinds) {
  TempFolder folder;
  const auto program = folder.path() / "example";
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);
  gtkfw::AutostartEntry entry{folder.path() / "autostart" / "a.desktop", "Example", program.string(), {}};
  const std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (folder.path().string() + ":" + saved).c_str(), 1);
  write_entry(entry.file, "example --minimized");
  const auto found = gtkfw::autostart_enabled(entry);
  write_entry(entry.file, "brivon-no-such-program");
  const auto missing = gtkfw::autostart_enabled(entry);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(found, true);
  EXPECT_EQ(missing, false);
}

// The desktop itself (GLib's launcher) starts exactly the program with exactly the arguments,
// however odd the characters in the path and the arguments are.
TEST(Autostart, TheDesktopRunsExactlyTheProgramAndArguments) {
  TempFolder folder;
  // GLib looks the program up before it expands "%%", so the path itself carries no percent sign.
  auto odd = folder.path() / "odd \"dir\" $HOME `id` back\\slash";
  std::filesystem::create_directories(odd);
  auto program = odd / "record";
  auto output = folder.path() / "arguments";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" << output.string() << ".tmp'\nmv '"
           << output.string() << ".tmp' '" << output.string() << "'\n";
  }
  ::chmod(program.c_str(), 0755);
  std::vector<std::string> args{"--minimized", "two words", "$(touch pwned)", "%u", "a\\b", "quote\"d", "`id`"};
  gtkfw::AutostartEntry entry{folder.path() / "autostart" / "t.desktop", "Odd; Name", program.string(), args};
  ASSERT_TRUE(gtkfw::enable_autostart(entry));

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.file.c_str());
  ASSERT_NE(info, nullptr) << read_file(entry.file);
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(info);
  for (int i = 0; i < 500 && !std::filesystem::exists(output); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string expected;
  for (const auto& arg : args) expected += arg + "|";
  EXPECT_EQ(read_file(output), expected);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "pwned"));
}

}  // namespace
