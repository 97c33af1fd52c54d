#include "LiveServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "Conversions.h"

namespace {

constexpr size_t kWorkers = 8;
constexpr size_t kQueued = 32;         // connections waiting for a worker
constexpr size_t kRefusalsQueued = 128;  // connections waiting to be refused
// A silent or slow client holds a worker this long at most; an end of the
// run waits for the workers, so it stays well under a second.
constexpr time_t kTimeoutMicroseconds = 400000;
constexpr time_t kKeepAliveSeconds = 1;
constexpr size_t kLargestBody = 8192;
// The bytes a connection may send in all. The library bounds each line of a
// request's head but not their number, so that one client sending header
// lines without end would grow the process without end; a scraper's
// requests are a few hundred bytes each, the longest allowed line 8 KiB.
constexpr size_t kConnectionBytes = 64 * 1024;
constexpr size_t kRequestsPerConnection = 5;

// Set on the threads that answer every request with 503.
thread_local bool refusing = false;

// A pool of workers with a queue of bounded length; what overflows it is
// refused rather than kept waiting without end.
class BoundedTaskQueue final : public httplib::TaskQueue {
 public:
  BoundedTaskQueue() {
    for (size_t i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Work(jobs_, false); });
    threads_.emplace_back([this] { Work(refusals_, true); });
  }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.size() < kQueued) {
        jobs_.push_back(std::move(fn));
        ready_.notify_all();
        return;
      }
      if (refusals_.size() < kRefusalsQueued) {
        refusals_.push_back(std::move(fn));
        ready_.notify_all();
        return;
      }
    }
    // Both queues are full: this connection is refused here, and the next
    // ones wait in the system's backlog meanwhile.
    refusing = true;
    fn();
    refusing = false;
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      ready_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work(std::deque<std::function<void()>>& queue, bool refuse) {
    refusing = refuse;
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !queue.empty(); });
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_, refusals_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// A client's connection as the library reads and writes it, each wait at
// most the timeout, and no more than kConnectionBytes read in all.
class BoundedSocketStream final : public httplib::Stream {
 public:
  explicit BoundedSocketStream(socket_t sock) : sock_(sock) {}

  bool is_readable() const override { return Ready(POLLIN); }
  bool is_writable() const override { return Ready(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (left_ == 0 || !Ready(POLLIN)) return -1;
    ssize_t got;
    do got = recv(sock_, ptr, std::min(size, left_), 0);
    while (got < 0 && errno == EINTR);
    if (got > 0) left_ -= static_cast<size_t>(got);
    return got;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!Ready(POLLOUT)) return -1;
    ssize_t put;
    do put = send(sock_, ptr, size, MSG_NOSIGNAL);
    while (put < 0 && errno == EINTR);
    return put;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool Ready(short events) const {
    struct pollfd watched = {sock_, events, 0};
    int ready;
    do ready = poll(&watched, 1, static_cast<int>(kTimeoutMicroseconds / 1000));
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (watched.revents & (events | POLLHUP)) != 0;
  }

  void Address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (name(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  socket_t sock_;
  size_t left_ = kConnectionBytes;
};

// The library's server, its requests read through BoundedSocketStream: the
// library parses, routes and answers; this only keeps the connection for
// its next request (kRequestsPerConnection at most, each within the
// keep-alive time) while the server runs.
class BoundedServer final : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    BoundedSocketStream stream(sock);
    bool served = true;
    for (size_t left = kRequestsPerConnection; left > 0 && served && NextRequestComes(sock); --left) {
      bool closed = false;
      served = process_request(stream, left == 1, closed, nullptr) && !closed;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return served;
  }

  // Waits up to the keep-alive time for the client's next bytes, a little at
  // a time, so that a stop of the server is not kept waiting.
  bool NextRequestComes(socket_t sock) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kKeepAliveSeconds);
    while (svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < until) {
      struct pollfd watched = {sock, POLLIN, 0};
      const int ready = poll(&watched, 1, 50);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }
};

}  // namespace

bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string& error) {
  std::string_view rest = text;
  host = "127.0.0.1";
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      error = "--listen " + text + ": expected [ADDRESS]:PORT";
      return false;
    }
    host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 2);
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    if (colon > 0) host = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  uint64_t value = 0;
  if (host.empty() || !ParsePlainDecimal(rest, 65535, value) ||
      (rest.size() > 1 && rest.front() == '0')) {
    error = "--listen " + text + ": expected ADDRESS:PORT, PORT from 0 to 65535 (0: any free port)";
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

struct LiveServer::Impl {
  BoundedServer server;
  std::thread listener;
  std::mutex mutex;
  std::shared_ptr<const ServedPages> pages = std::make_shared<ServedPages>();
  std::string host;
  int port = 0;
  bool ended = false;  // the listener and its workers are done
  std::condition_variable endedChange;

  std::shared_ptr<const ServedPages> Pages() {
    std::lock_guard<std::mutex> lock(mutex);
    return pages;
  }
};

LiveServer::LiveServer() : impl_(std::make_unique<Impl>()) {
  httplib::Server& server = impl_->server;
  server.new_task_queue = [] { return new BoundedTaskQueue; };
  server.set_read_timeout(0, kTimeoutMicroseconds);
  server.set_write_timeout(0, kTimeoutMicroseconds);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(kRequestsPerConnection);
  server.set_payload_max_length(kLargestBody);
  // The library's own options would let a second program bind the same
  // port (SO_REUSEPORT) and take half the scrapes; only a restart's quick
  // rebind is allowed.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (refusing) {
      response.status = 503;
      response.set_header("Retry-After", "1");
      response.set_header("Connection", "close");
      response.set_content("busy: try again\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      response.status = 405;
      response.set_header("Allow", "GET, HEAD");
      response.set_content("method not allowed\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto serve = [this](std::string ServedPages::*member, const char* type) {
    return [this, member, type](const httplib::Request&, httplib::Response& response) {
      const std::shared_ptr<const ServedPages> pages = impl_->Pages();
      response.set_content((*pages).*member, type);
    };
  };
  server.Get("/metrics", serve(&ServedPages::metrics, "text/plain; version=0.0.4; charset=utf-8"));
  server.Get("/", serve(&ServedPages::page, "text/html; charset=utf-8"));
  server.Get("/json", serve(&ServedPages::json, "application/json"));
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.status == 404) response.set_content("not found\n", "text/plain; charset=utf-8");
  });
}

LiveServer::~LiveServer() {
  Stop(std::chrono::milliseconds(0));
  if (impl_->listener.joinable()) impl_->listener.join();
}

bool LiveServer::Bind(const std::string& host, int port, std::string& error) {
  impl_->host = host;
  errno = 0;
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port(host);
    if (impl_->port > 0) return true;
  } else if (impl_->server.bind_to_port(host, port)) {
    impl_->port = port;
    return true;
  }
  // The library looks the name up and binds without telling which failed:
  // errno is the bind's only when it says the address is taken or closed.
  const int number = errno;
  error = "cannot listen on " + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
          std::to_string(port) + ": " +
          (number == EADDRINUSE || number == EACCES || number == EADDRNOTAVAIL
               ? std::string(std::strerror(number))
               : std::string("no such address on this machine"));
  return false;
}

std::string LiveServer::BoundAddress() const {
  const std::string& host = impl_->host;
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port);
}

void LiveServer::Start() {
  impl_->listener = std::thread([this] {
    impl_->server.listen_after_bind();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ended = true;
    impl_->endedChange.notify_all();
  });
}

void LiveServer::Publish(ServedPages pages) {
  auto next = std::make_shared<const ServedPages>(std::move(pages));
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->pages = std::move(next);
}

bool LiveServer::Stop(std::chrono::milliseconds patience) {
  if (!impl_->listener.joinable()) return true;
  // A stop before the listener runs would be lost: it is waited for.
  for (int i = 0; i < 200 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl_->server.stop();
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (!impl_->endedChange.wait_for(lock, patience, [this] { return impl_->ended; })) return false;
  lock.unlock();
  impl_->listener.join();
  return true;
}
