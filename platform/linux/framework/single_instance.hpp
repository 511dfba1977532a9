#pragma once
// One running instance per application identifier. The first process holds a lock file and
// listens on a local socket beside it, in the user's runtime folder; a later launch finds the lock
// taken, sends its arguments and working folder over the socket, waits for the receipt and ends.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::gtk {

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const Launch&, const Launch&) = default;
};

class SingleInstance {
 public:
  // The first process of `identifier` gets the instance (not yet listening). A later one hands
  // `launch` over to the running instance and gets nullptr; the error says why neither worked.
  [[nodiscard]] static FwResult<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& folder,
                                                                         std::string_view identifier,
                                                                         const Launch& launch);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts taking launches; `on_launch` runs on a listener thread of its own, once per launch,
  // only for launches of the same user.
  void start(std::function<void(Launch)> on_launch);

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve();
  void take(int connection);

  int lock_fd_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void(Launch)> on_launch_;
  std::thread listener_;
};

// The message a launch sends, and its reading: a marker, then the working folder and every
// argument, each ended by a NUL byte.
[[nodiscard]] std::string encode_launch(const Launch& launch);
[[nodiscard]] FwResult<Launch> decode_launch(std::string_view message);

}  // namespace brivon::platform::framework::gtk
