#include "tests/crash_report/receiver/receiver.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

namespace brivon::testing {
namespace {

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class HttplibReceiver final : public LoopbackReceiver {
 public:
  explicit HttplibReceiver(const TlsFiles* tls) {
    if (tls != nullptr) {
      server_ = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->private_key.c_str());
      tls_ = true;
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }

  ~HttplibReceiver() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      held_ = false;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
  }

  [[nodiscard]] bool valid() const { return port_ > 0 && server_->is_valid(); }
  [[nodiscard]] int port() const override { return port_; }

  [[nodiscard]] std::vector<ReceivedRequest> requests() const override {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

  void respond(ScriptedResponse response, std::string path) override {
    std::lock_guard lock(mutex_);
    responses_[std::move(path)] = std::move(response);
  }

  void hold(bool held) override {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
      if (!held) stall_released_ = true;
    }
    changed_.notify_all();
  }

  void delay(std::string path, std::chrono::milliseconds wait) override {
    std::lock_guard lock(mutex_);
    delays_[std::move(path)] = wait;
  }

  void stall_body(std::string path, std::string first_piece) override {
    std::lock_guard lock(mutex_);
    stalls_[std::move(path)] = std::move(first_piece);
  }

 private:
  void handle(const httplib::Request& request, httplib::Response& response) {
    ReceivedRequest record;
    record.method = request.method;
    record.path = request.path;
    if (!request.params.empty()) {
      std::string query;
      for (const auto& [key, value] : request.params) query += (query.empty() ? "?" : "&") + key + "=" + value;
      record.path += query;
    }
    for (const auto& [name, value] : request.headers) record.headers[lower(name)] = value;
    record.body = request.body;
    ScriptedResponse scripted;
    std::optional<std::string> stall;
    std::chrono::milliseconds wait{0};
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(std::move(record));
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      if (auto it = responses_.find(request.path); it != responses_.end()) {
        scripted = it->second;
      } else if (auto all = responses_.find(""); all != responses_.end()) {
        scripted = all->second;
      }
      if (auto it = stalls_.find(request.path); it != stalls_.end()) stall = it->second;
      if (auto it = delays_.find(request.path); it != delays_.end()) wait = it->second;
      changed_.wait_for(lock, wait, [&] { return stopping_; });
    }
    if (stall) {
      response.status = 200;
      response.set_chunked_content_provider("application/octet-stream",
                                            [this, piece = *stall](std::size_t, httplib::DataSink& sink) {
                                              sink.write(piece.data(), piece.size());
                                              std::unique_lock lock(mutex_);
                                              changed_.wait(lock, [&] { return stall_released_ || stopping_; });
                                              sink.done();
                                              return true;
                                            });
      return;
    }
    response.status = scripted.status;
    for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
    response.set_content(scripted.body, "application/json");
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::map<std::string, ScriptedResponse> responses_;
  std::map<std::string, std::string> stalls_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  bool held_ = false;
  bool stall_released_ = false;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<LoopbackReceiver> LoopbackReceiver::start(const TlsFiles* tls) {
  auto receiver = std::make_unique<HttplibReceiver>(tls);
  if (!receiver->valid()) return nullptr;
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
  const auto ca_key = folder / "ca.key";
  ca_certificate = folder / "ca.pem";
  server.private_key = folder / "server.key";
  server.certificate = folder / "server.pem";
  const auto request = folder / "server.csr";
  const auto extensions = folder / "server.ext";
  {
    std::FILE* file = std::fopen(extensions.c_str(), "w");
    if (file == nullptr) return false;
    std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n", file);
    std::fclose(file);
  }
  const std::string commands = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=BrivonTestCA -keyout '{0}' -out '{1}' && "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout '{2}' -out '{3}' && "
      "openssl x509 -req -in '{3}' -CA '{1}' -CAkey '{0}' -CAcreateserial -days 2 -extfile '{4}' -out '{5}'",
      ca_key.string(), ca_certificate.string(), server.private_key.string(), request.string(), extensions.string(),
      server.certificate.string());
  return std::system(fmt::format("( {} ) >/dev/null 2>&1", commands).c_str()) == 0;
}

}  // namespace brivon::testing
