// The Windows build's loopback receiver: plain HTTP/1.1 over Winsock, one request per
// connection (the answer closes it), each connection on a thread of its own so that a held or
// stalled answer does not block the others. MinGW has no TLS server library: for TLS the
// receiver starts the Linux program tls_relay through Wine, which takes the TLS connections on a
// port of its own and passes the plain bytes on to this receiver (see tls_relay.cpp). The same
// program makes the test certificates with the openssl command. Where it cannot run (not under
// Wine, or no openssl), TLS receivers and certificates fail and the tests that need them skip.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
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

// Paths between the two sides of Wine: the relay is a Unix program with Unix paths.
std::optional<std::string> unix_path(const std::filesystem::path& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return std::nullopt;  // not under Wine
  char* converted = to_unix(std::filesystem::absolute(path).wstring().c_str());
  if (converted == nullptr) return std::nullopt;
  std::string result(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

std::optional<std::wstring> dos_path(const char* path) {
  using ToDos = wchar_t*(CDECL*)(const char*);
  const auto to_dos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (to_dos == nullptr) return std::nullopt;
  wchar_t* converted = to_dos(path);
  if (converted == nullptr) return std::nullopt;
  std::wstring result(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

// A UTF-8 argument of the relay's command line, in quotes (Unix paths hold no quote here).
std::wstring as_argument(std::string_view text) {
  std::wstring wide(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(std::max(length, 0)));
  return L"\"" + wide + L"\"";
}

// Waits up to `limit` for the socket to become readable.
bool readable(SOCKET socket, std::chrono::milliseconds limit) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval wait{static_cast<long>(limit.count() / 1000), static_cast<long>((limit.count() % 1000) * 1000)};
  return ::select(0, &set, nullptr, nullptr, &wait) == 1;
}

// A running tls_relay and the control connection that keeps it running: when that connection
// closes (here, or because the test process ended), the relay ends.
class TlsRelay {
 public:
  // Starts `tls_relay <mode> <control port> <arguments>` and returns once it connected back and
  // wrote its first line, which is then in `line`; null when it could not be started or did
  // not answer within `limit`.
  static std::unique_ptr<TlsRelay> start(std::string_view mode, const std::vector<std::string>& arguments,
                                         std::chrono::milliseconds limit, std::string& line) {
#ifdef BRIVON_TLS_RELAY
    const auto program = dos_path(BRIVON_TLS_RELAY);
    if (!program || GetFileAttributesW(program->c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
    auto relay = std::unique_ptr<TlsRelay>(new TlsRelay());
    if (!relay->listen()) return nullptr;
    std::wstring command = L"\"" + *program + L"\" " + as_argument(mode) + L" " + std::to_wstring(relay->control_port_);
    for (const auto& argument : arguments) command += L" " + as_argument(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Wine runs a Unix program directly and hands back no process handle.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      return nullptr;
    }
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    if (!readable(relay->listener_, limit)) return nullptr;
    relay->control_ = ::accept(relay->listener_, nullptr, nullptr);
    if (relay->control_ == INVALID_SOCKET) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char c = 0;
    line.clear();
    while (line.size() < 64) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable(relay->control_, left) || ::recv(relay->control_, &c, 1, 0) != 1) {
        return nullptr;
      }
      if (c == '\n') return relay;
      line += c;
    }
    return nullptr;
#else
    (void)mode;
    (void)arguments;
    (void)limit;
    (void)line;
    return nullptr;
#endif
  }

  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;
  ~TlsRelay() {
    if (control_ != INVALID_SOCKET) ::closesocket(control_);
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    if (started_) WSACleanup();
  }

 private:
  TlsRelay() = default;

  bool listen() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    started_ = true;
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return false;
    }
    control_port_ = ntohs(address.sin_port);
    return true;
  }

  bool started_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET control_ = INVALID_SOCKET;
  int control_port_ = 0;
};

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
  [[nodiscard]] int port() const override { return relay_ ? relay_port_ : port_; }

  // Puts a tls_relay with these certificates in front of the receiver; false if it did not start.
  bool behind_tls(const TlsFiles& tls) {
    const auto certificate = unix_path(tls.certificate);
    const auto key = unix_path(tls.private_key);
    if (!certificate || !key) return false;
    std::string line;
    relay_ = TlsRelay::start("serve", {*certificate, *key, std::to_string(port_)}, std::chrono::seconds(30), line);
    if (!relay_) return false;
    relay_port_ = std::atoi(line.c_str());
    tls_ = relay_port_ > 0;
    return tls_;
  }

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
  std::unique_ptr<TlsRelay> relay_;
  int relay_port_ = -1;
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
  auto receiver = std::make_unique<WinsockReceiver>();
  if (!receiver->valid()) return nullptr;
  if (tls != nullptr && !receiver->behind_tls(*tls)) return nullptr;
  return receiver;
}

std::string LoopbackReceiver::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port());
}

std::string LoopbackReceiver::dsn(std::string_view key, std::string_view project) const {
  return fmt::format("{}://{}@127.0.0.1:{}/{}", tls_ ? "https" : "http", key, port(), project);
}

bool make_test_certificates(const std::filesystem::path& folder, std::filesystem::path& ca_certificate,
                            TlsFiles& server) {
  const auto unix_folder = unix_path(folder);
  if (!unix_folder) return false;
  std::string answer;
  // Two RSA keys: seconds on a loaded machine.
  const auto relay = TlsRelay::start("certificates", {*unix_folder}, std::chrono::seconds(60), answer);
  if (!relay || answer != "ok") return false;
  ca_certificate = folder / "ca.pem";
  server.certificate = folder / "server.pem";
  server.private_key = folder / "server.key";
  return true;
}

namespace {

// Whether the current user's Root store holds the certificate of this PEM file.
bool in_root_store(const std::filesystem::path& pem_file) {
  std::ifstream in(pem_file, std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  const std::string text = pem.str();
  DWORD size = 0;
  if (text.empty() || !CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                                            nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size);
  if (ca == nullptr) return false;
  bool found = false;
  if (HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Root")) {
    if (PCCERT_CONTEXT match = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca, nullptr)) {
      found = true;
      CertFreeCertificateContext(match);
    }
    CertCloseStore(root, 0);
  }
  CertFreeCertificateContext(ca);
  return found;
}

}  // namespace

bool trusted_test_certificates(TlsFiles& server, std::string& why) {
#ifdef BRIVON_TRUSTED_TLS
  const auto folder = dos_path(BRIVON_TRUSTED_TLS);
  if (!folder) {
    why = "not under Wine: only a throw-away Wine prefix trusts the test CA";
    return false;
  }
  const std::filesystem::path base(*folder);
  if (!in_root_store(base / "ca.pem")) {
    why = "the test CA is not trusted here: only the set-up test brivon_trusted_test_ca trusts it, and only in "
          "the throw-away Wine prefix of scripts/wine-prefix";
    return false;
  }
  server.certificate = base / "server.pem";
  server.private_key = base / "server.key";
  return true;
#else
  (void)server;
  why = "no TLS relay in this build (no host C++ compiler with OpenSSL)";
  return false;
#endif
}

}  // namespace brivon::testing
