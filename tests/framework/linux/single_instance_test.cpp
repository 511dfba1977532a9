#include "platform/linux/framework/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "tests/framework/linux/temp_folder.hpp"

namespace gtkfw = brivon::platform::framework::gtk;
using brivon::testing::framework::TempFolder;

namespace {

// Collects the launches the listener thread delivers.
class Received {
 public:
  void add(gtkfw::Launch launch) {
    std::lock_guard lock(mutex_);
    launches_.push_back(std::move(launch));
    changed_.notify_all();
  }
  std::vector<gtkfw::Launch> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return launches_.size() >= count; });
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<gtkfw::Launch> launches_;
};

TEST(SingleInstance, LaterLaunchesHandTheirArgumentsAndFolderToTheFirst) {
  TempFolder folder;
  auto first = gtkfw::SingleInstance::acquire(folder.path(), "com.example.app", {{"app"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  Received received;
  (*first)->start([&](gtkfw::Launch launch) { received.add(std::move(launch)); });

  std::vector<gtkfw::Launch> launches{
      {{"/usr/bin/app", "--flag", "two words", ""}, "/home/someone/work"},
      {{"app", "line\nbreak", "\xC3\xBC"}, "/tmp/\xC3\xA4 folder"},
      {{}, ""},
  };
  for (const auto& launch : launches) {
    auto second = gtkfw::SingleInstance::acquire(folder.path(), "com.example.app", launch);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, nullptr) << "a later launch must not become an instance";
  }
  EXPECT_EQ(received.wait_for(launches.size()), launches);
}

TEST(SingleInstance, IdentifiersAreIndependentAndAnEndedInstanceFreesItsPlace) {
  TempFolder folder;
  auto a = gtkfw::SingleInstance::acquire(folder.path(), "com.example.a", {});
  auto b = gtkfw::SingleInstance::acquire(folder.path(), "com.example.b", {});
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, nullptr);
  EXPECT_NE(*b, nullptr);
  a->reset();
  auto again = gtkfw::SingleInstance::acquire(folder.path(), "com.example.a", {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*again, nullptr);
}

TEST(SingleInstance, FilesLeftByACrashedInstanceDoNotBlockTheNextStart) {
  TempFolder folder;
  // The lock file of a dead process holds no lock; its socket path is a stale file.
  std::ofstream(folder.path() / "com.example.app.lock") << "";
  std::ofstream(folder.path() / "com.example.app.sock") << "stale";
  auto instance = gtkfw::SingleInstance::acquire(folder.path(), "com.example.app", {});
  ASSERT_TRUE(instance) << instance.error();
  ASSERT_NE(*instance, nullptr);
  Received received;
  (*instance)->start([&](gtkfw::Launch launch) { received.add(std::move(launch)); });
  ASSERT_TRUE(gtkfw::SingleInstance::acquire(folder.path(), "com.example.app", {{"x"}, "/"}));
  EXPECT_EQ(received.wait_for(1).size(), 1u);
}

TEST(SingleInstance, ReadsOnlyWellFormedLaunchMessages) {
  gtkfw::Launch launch{{"a", "", "c"}, "/w"};
  auto decoded = gtkfw::decode_launch(gtkfw::encode_launch(launch));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, launch);
  std::string valid = gtkfw::encode_launch(launch);
  for (const std::string& bad :
       {std::string(), std::string("junk"), std::string("other\0/w\0", 9), valid.substr(0, valid.size() - 1)}) {
    EXPECT_FALSE(gtkfw::decode_launch(bad)) << bad;
  }
}

}  // namespace
