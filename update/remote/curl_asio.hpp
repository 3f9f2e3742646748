#pragma once
// The one place where libcurl's multi interface meets Asio. curl says which sockets it wants
// watched and when it wants a time-out (CURLMOPT_SOCKETFUNCTION / TIMERFUNCTION); the io_context
// watches them and hands every event back through curl_multi_socket_action.
//
// One CurlMulti belongs to one io_context (CurlMulti::of makes it on first use) and is used only
// on the thread that runs that context. Transfers keep it alive through their shared_ptr.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "update/remote/curl_handles.hpp"

namespace kestrano {

class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
 public:
  using Finished = std::function<void(CURLcode)>;
  // Told that bytes arrived on the transfer's connection, before curl reads them.
  using Arrived = std::function<void()>;

  // The io_context's multi handle; made on first use.
  static std::shared_ptr<CurlMulti> of(asio::io_context& io);

  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Starts `easy` (borrowed until it finishes or is removed). `finished` runs once, from the
  // context, when curl reports the transfer's end; `arrived` runs at every readable event of the
  // transfer's socket, whether or not curl can make anything of the bytes yet. Neither is called
  // after remove().
  [[nodiscard]] CURLMcode add(CURL* easy, Finished finished, Arrived arrived = {});
  // Abandons a running transfer; does nothing for one that has finished or was never added.
  void remove(CURL* easy);

 private:
  struct Socket;
  class Service;

  explicit CurlMulti(asio::io_context& io);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  void watch(const std::shared_ptr<Socket>& socket);
  void on_ready(const std::shared_ptr<Socket>& socket, int direction, std::error_code error);
  void on_timeout();
  void forget(Socket* socket);
  void report_finished();
  // Lets go of every socket and the timer while the io_context still exists.
  void shutdown();

  asio::io_context& io_;
  CurlMultiPtr multi_;
  std::optional<asio::steady_timer> timer_;
  std::unordered_map<Socket*, std::shared_ptr<Socket>> sockets_;
  struct Running {
    Finished finished;
    Arrived arrived;
  };
  std::unordered_map<CURL*, Running> running_;
  bool closing_ = false;
};

}  // namespace kestrano
