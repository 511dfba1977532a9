#include "tests/crash_report/receiver/receiver.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "tests/crash_report/receiver/scripted_receiver.hpp"

namespace brivon::testing {
namespace {

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class HttplibReceiver final : public ScriptedReceiver {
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
    stop();
    server_->stop();
    thread_.join();
  }

  [[nodiscard]] bool valid() const { return port_ > 0 && server_->is_valid(); }
  [[nodiscard]] int port() const override { return port_; }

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
    const Answer answer = take(std::move(record), request.path);
    if (answer.stall) {
      response.status = 200;
      response.set_chunked_content_provider("application/octet-stream",
                                            [this, piece = *answer.stall](std::size_t, httplib::DataSink& sink) {
                                              sink.write(piece.data(), piece.size());
                                              wait_for_stall_release();
                                              sink.done();
                                              return true;
                                            });
      return;
    }
    response.status = answer.response.status;
    for (const auto& [name, value] : answer.response.headers) response.set_header(name, value);
    response.set_content(answer.response.body, "application/json");
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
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

bool trusted_test_certificates(TlsFiles&, std::string& why) {
  why = "the system's store is this machine's own, which the tests leave alone";
  return false;
}

}  // namespace brivon::testing
