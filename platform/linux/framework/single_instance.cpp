// The lock is an flock() on "<identifier>.lock": the kernel drops it when the holder dies, so a
// crashed instance never blocks the next start, and a socket file it left behind is replaced.
// A later launch that finds the lock taken but no socket yet (the first instance is still
// starting) tries again for a few seconds.
#include "platform/linux/framework/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

namespace brivon::platform::framework::gtk {
namespace {

// First NUL-ended field of every launch message; decode_launch refuses a message whose first field
// differs, so bytes from any other writer on the socket are not taken as a launch.
constexpr std::string_view MARKER = "brivon-launch-1";
// 1 << 20 is 1048576 bytes; take drops a connection as soon as its buffered message grows past
// this.
constexpr std::size_t MESSAGE_LIMIT = 1 << 20;
constexpr int IO_TIMEOUT_MS = 5000;
// 50 tries with a 100 ms pause before each but the first give 49 pauses, about 4.9 seconds for the
// first instance to start listening.
constexpr int CONNECT_TRIES = 50;
constexpr auto CONNECT_PAUSE = std::chrono::milliseconds(100);
// The byte take sends back after the handler has run; hand_over counts the launch as delivered
// only on reading exactly this byte.
constexpr char RECEIPT = 'k';

std::string os_error(std::string_view what, int code) {
  return fmt::format("{}: {} (os error {})", what, std::strerror(code), code);
}

// Slashes and NULs become underscores so the identifier stays a single file name inside the
// folder, e.g. "org/app" gives "org_app".
std::string file_stem(std::string_view identifier) {
  std::string stem(identifier);
  for (char& c : stem) {
    if (c == '/' || c == '\0') c = '_';
  }
  return stem;
}

FwResult<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must also hold the terminating NUL, so a path whose length equals sizeof(sun_path) is
  // already refused; the memcpy copies size() + 1 bytes for that reason.
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected(fmt::format("single-instance socket path is too long: {}", text));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a peer that has gone away show up as a failed send instead of SIGPIPE; a
    // partial send is continued from the bytes not yet written.
    ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// True only when poll reports an event before the timeout; an interrupted poll starts over with
// the full timeout.
bool wait_readable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

FwStatus hand_over(const std::filesystem::path& socket_path, const Launch& launch) {
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  int last_error = 0;
  // ENOENT (no socket yet), ECONNREFUSED (a socket file nobody listens on yet) and EAGAIN (backlog
  // full) are retried; any other connect error ends the loop and is reported through last_error.
  for (int attempt = 0; attempt < CONNECT_TRIES; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(CONNECT_PAUSE);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error("could not create the single-instance socket", errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
      last_error = errno;
      ::close(fd);
      if (last_error == ENOENT || last_error == ECONNREFUSED || last_error == EAGAIN) continue;
      break;
    }
    // Shutting the write side ends the message: take reads until recv returns 0, so without it the
    // receiver would wait out its timeout.
    bool sent = write_all(fd, encode_launch(launch)) && ::shutdown(fd, SHUT_WR) == 0;
    char receipt = 0;
    bool received = sent && wait_readable(fd, IO_TIMEOUT_MS) && ::recv(fd, &receipt, 1, 0) == 1 && receipt == RECEIPT;
    // errno is saved before close can change it; it is used only when sending failed.
    int error = errno;
    ::close(fd);
    if (received) return {};
    return std::unexpected(sent ? "the running instance did not confirm the launch"
                                : os_error("could not send the launch to the running instance", error));
  }
  return std::unexpected(os_error("could not reach the running instance", last_error));
}

}  // namespace

// E.g. cwd "/home" and args {"a"} give the marker, NUL, "/home", NUL, "a", NUL.
std::string encode_launch(const Launch& launch) {
  std::string message(MARKER);
  message.push_back('\0');
  message += launch.cwd;
  message.push_back('\0');
  for (const auto& arg : launch.args) {
    message += arg;
    message.push_back('\0');
  }
  return message;
}

FwResult<Launch> decode_launch(std::string_view message) {
  std::vector<std::string_view> fields;
  // Every field must end in a NUL, so trailing bytes without one fail as cut short; an empty
  // message yields no fields and fails below.
  while (!message.empty()) {
    auto end = message.find('\0');
    if (end == std::string_view::npos) return std::unexpected("launch message is cut short");
    fields.push_back(message.substr(0, end));
    message.remove_prefix(end + 1);
  }
  // At least the marker and the working folder; any further fields are arguments, in order.
  if (fields.size() < 2 || fields[0] != MARKER) return std::unexpected("not a launch message");
  Launch launch;
  launch.cwd = fields[1];
  for (std::size_t i = 2; i < fields.size(); ++i) launch.args.emplace_back(fields[i]);
  return launch;
}

FwResult<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& folder,
                                                                  std::string_view identifier, const Launch& launch) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), error.message()));
  std::string stem = file_stem(identifier);
  auto lock_path = folder / (stem + ".lock");
  auto socket_path = folder / (stem + ".sock");
  // Built before the lock is taken so that a path too long for sun_path fails before any file is
  // opened.
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return std::unexpected(os_error(fmt::format("could not open {}", lock_path.string()), errno));
  // EWOULDBLOCK means another live process holds the lock, so this launch is handed to it; any
  // other flock error is returned.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    ::close(lock_fd);
    if (code != EWOULDBLOCK)
      return std::unexpected(os_error(fmt::format("could not lock {}", lock_path.string()), code));
    auto handed = hand_over(socket_path, launch);
    if (!handed) return std::unexpected(handed.error());
    // A null instance with no error tells the caller the launch went to the running instance.
    return std::unique_ptr<SingleInstance>{};
  }

  ::unlink(socket_path.c_str());
  // Holding the lock proves any socket file already there is left over, so it was removed first;
  // bind would fail otherwise. Non-blocking lets accept4 in serve fail rather than hang if a
  // connection vanishes after poll.
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0) {
    int code = errno;
    ::close(lock_fd);
    return std::unexpected(os_error("could not create the single-instance socket", code));
  }
  // Only the user may connect; the peer check in take() holds even where the folder is shared.
  mode_t old_mask = ::umask(0077);
  // With umask 0077 the socket file is created for the owner only; bind's errno is kept because
  // umask and listen come between.
  int bound = ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(listen_fd, 8) != 0) {
    int code = bound != 0 ? bind_error : errno;
    ::close(listen_fd);
    ::close(lock_fd);
    return std::unexpected(os_error(fmt::format("could not listen on {}", socket_path.string()), code));
  }
  // The instance owns both descriptors from here; its destructor closes them.
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, std::move(socket_path)));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The pipe write wakes serve's poll so the thread ends; it is joined before the descriptors it
// polls are closed. The socket is unlinked while the lock is still held, so it cannot remove the
// socket of an instance that takes the lock next.
SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    char wake = 1;
    [[maybe_unused]] auto written = ::write(wake_[1], &wake, 1);
    listener_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void SingleInstance::start(std::function<void(Launch)> on_launch) {
  // A second call does nothing; if the pipe cannot be made, no listener runs and on_launch is
  // never called.
  if (listener_.joinable()) return;
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  on_launch_ = std::move(on_launch);
  listener_ = std::thread([this] { serve(); });
}

// Connections are taken one at a time, each possibly waiting up to IO_TIMEOUT_MS per read.
void SingleInstance::serve() {
  for (;;) {
    pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(entries, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends the loop, before further connections are accepted.
    if (entries[1].revents != 0) return;
    if ((entries[0].revents & POLLIN) == 0) continue;
    int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    take(connection);
    ::close(connection);
  }
}

void SingleInstance::take(int connection) {
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  // SO_PEERCRED gives the connecting process's user; other users' connections are closed without a
  // receipt.
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::geteuid()) return;
  std::string message;
  char buffer[4096];
  for (;;) {
    if (!wait_readable(connection, IO_TIMEOUT_MS)) return;
    ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    // recv returning 0 is the sender's SHUT_WR, the end of the message.
    if (got == 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
    if (message.size() > MESSAGE_LIMIT) return;
  }
  auto launch = decode_launch(message);
  if (!launch) return;
  // The handler runs before the receipt is sent, so the sending process waits on it and reports no
  // confirmation if it takes longer than its 5 second wait.
  if (on_launch_) on_launch_(std::move(*launch));
  write_all(connection, std::string_view(&RECEIPT, 1));
}

}  // namespace brivon::platform::framework::gtk
