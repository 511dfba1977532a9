// The Windows build's loopback receiver: plain HTTP/1.1 over Winsock, one request per
// connection (the answer closes it), each connection on a thread of its own so that a held or
// stalled answer does not block the others. There is no TLS server here; the TLS tests skip.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/crash_report/receiver/receiver.hpp"
#include "tests/crash_report/receiver/scripted_receiver.hpp"

namespace brivon::testing {
namespace {

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool send_all(SOCKET socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(socket, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads one request: the head up to the blank line, then Content-Length bytes of body.
std::optional<ReceivedRequest> read_request(SOCKET socket) {
  std::string data;
  char buffer[16384];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const int got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  ReceivedRequest request;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return std::nullopt;
  request.method = request_line.substr(0, first_space);
  request.path = request_line.substr(first_space + 1, second_space - first_space - 1);
  std::size_t start = line_end == std::string::npos ? head.size() : line_end + 2;
  while (start < head.size()) {
    line_end = head.find("\r\n", start);
    if (line_end == std::string::npos) line_end = head.size();
    const std::string line = head.substr(start, line_end - start);
    start = line_end + 2;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    request.headers[lower(line.substr(0, colon))] = value;
  }
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = static_cast<std::size_t>(std::stoull(it->second));
  }
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    const int got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  request.body.resize(length);
  return request;
}

class WinsockReceiver final : public ScriptedReceiver {
 public:
  WinsockReceiver() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    started_ = true;
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~WinsockReceiver() override {
    {
      std::lock_guard lock(sockets_mutex_);
      closing_ = true;
      for (const SOCKET open : open_) ::shutdown(open, SD_BOTH);
    }
    stop();
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& worker : workers_) worker.join();
    if (started_) WSACleanup();
  }

  WinsockReceiver(const WinsockReceiver&) = delete;
  WinsockReceiver& operator=(const WinsockReceiver&) = delete;

  [[nodiscard]] bool valid() const { return port_ > 0; }
  [[nodiscard]] int port() const override { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      const SOCKET connection = ::accept(listener_, nullptr, nullptr);
      std::lock_guard lock(sockets_mutex_);
      if (connection == INVALID_SOCKET || closing_) {
        if (connection != INVALID_SOCKET) ::closesocket(connection);
        return;
      }
      open_.push_back(connection);
      workers_.emplace_back([this, connection] { serve(connection); });
    }
  }

  void serve(SOCKET connection) {
    if (auto request = read_request(connection)) answer(connection, std::move(*request));
    ::shutdown(connection, SD_SEND);
    std::lock_guard lock(sockets_mutex_);
    std::erase(open_, connection);
    ::closesocket(connection);
  }

  void answer(SOCKET connection, ReceivedRequest request) {
    // Scripted answers are found by the path without its query, as a router would.
    const std::string path = request.path.substr(0, request.path.find('?'));
    const Answer reply = take(std::move(request), path);
    if (reply.stopping) return;
    if (reply.stall) {
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
          "Connection: close\r\n\r\n";
      const std::string& piece = *reply.stall;
      if (!send_all(connection, head + fmt::format("{:x}\r\n{}\r\n", piece.size(), piece))) return;
      wait_for_stall_release();
      send_all(connection, "0\r\n\r\n");
      return;
    }
    const ScriptedResponse& scripted = reply.response;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", scripted.status, reason_phrase(scripted.status));
    bool typed = false;
    for (const auto& [name, value] : scripted.headers) {
      head += fmt::format("{}: {}\r\n", name, value);
      typed = typed || lower(name) == "content-type";
    }
    if (!typed) head += "Content-Type: application/json\r\n";
    head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", scripted.body.size());
    send_all(connection, head + scripted.body);
  }

  bool started_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = -1;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  // Guards the open connections and closing_, so that no connection is taken once the receiver
  // began to close and every open one is shut down.
  std::mutex sockets_mutex_;
  std::vector<SOCKET> open_;
  bool closing_ = false;
};

}  // namespace

std::unique_ptr<LoopbackReceiver> LoopbackReceiver::start(const TlsFiles* tls) {
  if (tls != nullptr) return nullptr;
  auto receiver = std::make_unique<WinsockReceiver>();
  if (!receiver->valid()) return nullptr;
  return receiver;
}

std::string LoopbackReceiver::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port());
}

std::string LoopbackReceiver::dsn(std::string_view key, std::string_view project) const {
  return fmt::format("http://{}@127.0.0.1:{}/{}", key, port(), project);
}

bool make_test_certificates(const std::filesystem::path&, std::filesystem::path&, TlsFiles&) {
  return false;
}

}  // namespace brivon::testing
