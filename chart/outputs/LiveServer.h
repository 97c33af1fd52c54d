// LiveServer: the live view over HTTP, served by Debian's cpp-httplib on
// threads of its own: GET and HEAD of /metrics, / (the page) and /json;
// any other path is 404, any other method 405. A client that sends nothing
// or reads slowly holds a worker for at most a second (read and write
// timeouts of 0.4 s, keep-alive 1 s); connections beyond the workers wait in a
// queue of bounded length, and those beyond it are answered 503 by a thread
// of refusals, or, when that is full too, at once by the accepting thread.
// A request line or a header line over 8 KiB is refused by the library; a
// connection may send 64 KiB in all (five requests at most), so that header
// lines without end cannot grow the process.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// What the server answers with, made by the caller and replaced whole.
struct ServedPages {
  std::string metrics;
  std::string page;
  std::string json;
};

// An address to listen on: "HOST:PORT", "[IPV6]:PORT" or ":PORT" and "PORT"
// for the loopback address. False with the message when it is none.
bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string& error);

class LiveServer {
 public:
  LiveServer();
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  // Binds to host:port (port 0: a free one). False with the message.
  bool Bind(const std::string& host, int port, std::string& error);
  // The address bound, as "HOST:PORT" ("[HOST]:PORT" for IPv6).
  std::string BoundAddress() const;
  // Serves from now on, on threads of its own.
  void Start();
  // Replaces what is served.
  void Publish(ServedPages pages);
  // Stops taking connections and waits up to `patience` for the workers:
  // true when they have ended. A worker may still wait on a client that
  // keeps its connection open without a request, for up to the keep-alive
  // time of 1 s; the destructor waits for it.
  bool Stop(std::chrono::milliseconds patience);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
