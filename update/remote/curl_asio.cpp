#include "update/remote/curl_asio.hpp"

#include <poll.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <chrono>

namespace kestrano {

namespace {
constexpr int kIn = 0;
constexpr int kOut = 1;
constexpr int kWantBit[2] = {CURL_POLL_IN, CURL_POLL_OUT};
constexpr int kSelect[2] = {CURL_CSELECT_IN, CURL_CSELECT_OUT};

// Asio's reactor is edge-triggered: a wait started on a socket that is already readable (curl
// stopped reading with data left) would never complete. curl expects level-triggered polling, so
// the level is checked before every wait.
bool ready_now(curl_socket_t fd, int direction) {
  pollfd p{fd, static_cast<short>(direction == kIn ? POLLIN : POLLOUT), 0};
  return ::poll(&p, 1, 0) > 0;
}
}  // namespace

// curl's socket, watched but never owned: the descriptor is released, not closed, when curl lets
// go of it. Pending waits hold the shared_ptr, so a socket forgotten meanwhile stays valid memory
// for them and they see `removed`.
struct CurlMulti::Socket : std::enable_shared_from_this<Socket> {
  Socket(asio::io_context& io, curl_socket_t native) : fd(native), descriptor(io, native) {}
  ~Socket() { release(); }
  void release() {
    if (descriptor.is_open()) {
      std::error_code ignored;
      descriptor.cancel(ignored);
      (void)descriptor.release();
    }
  }

  curl_socket_t fd;
  // The transfer that last asked for this socket: the one whose bytes arrive on it.
  CURL* easy = nullptr;
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;
  bool waiting[2] = {false, false};
  bool removed = false;
};

// Keeps the context's CurlMulti and lets it drop its sockets when the context shuts down. Made
// after the timer service it depends on, so it is shut down before that one.
class CurlMulti::Service : public asio::execution_context::service {
 public:
  using key_type = Service;
  static inline asio::execution_context::id id;

  explicit Service(asio::io_context& io) : asio::execution_context::service(io), multi(new CurlMulti(io)) {}
  void shutdown() override {
    if (multi) multi->shutdown();
  }

  std::shared_ptr<CurlMulti> multi;
};

std::shared_ptr<CurlMulti> CurlMulti::of(asio::io_context& io) {
  return asio::use_service<Service>(io).multi;
}

CurlMulti::CurlMulti(asio::io_context& io) : io_(io), multi_(curl_multi_init()), timer_(std::in_place, io) {
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti() {
  closing_ = true;
  for (auto& [easy, running] : running_) curl_multi_remove_handle(multi_.get(), easy);
  running_.clear();
  multi_.reset();
  for (auto& [raw, socket] : sockets_) socket->removed = true;
  sockets_.clear();
}

void CurlMulti::shutdown() {
  closing_ = true;
  for (auto& [raw, socket] : sockets_) {
    socket->removed = true;
    socket->release();
  }
  timer_.reset();
}

CURLMcode CurlMulti::add(CURL* easy, Finished finished, Arrived arrived) {
  running_.emplace(easy, Running{std::move(finished), std::move(arrived)});
  CURLMcode code = curl_multi_add_handle(multi_.get(), easy);
  if (code != CURLM_OK) running_.erase(easy);
  return code;
}

void CurlMulti::remove(CURL* easy) {
  if (running_.erase(easy) != 0) curl_multi_remove_handle(multi_.get(), easy);
}

int CurlMulti::on_socket(CURL* easy, curl_socket_t fd, int what, void* self_ptr, void* socket_ptr) {
  auto* self = static_cast<CurlMulti*>(self_ptr);
  auto* socket = static_cast<Socket*>(socket_ptr);
  if (what == CURL_POLL_REMOVE) {
    if (socket) self->forget(socket);
    return 0;
  }
  if (self->closing_) return 0;
  if (!socket) {
    auto made = std::make_shared<Socket>(self->io_, fd);
    socket = made.get();
    self->sockets_.emplace(socket, std::move(made));
    curl_multi_assign(self->multi_.get(), fd, socket);
  }
  socket->wanted = what;
  socket->easy = easy;
  self->watch(socket->shared_from_this());
  return 0;
}

void CurlMulti::forget(Socket* socket) {
  auto found = sockets_.find(socket);
  if (found == sockets_.end()) return;
  found->second->removed = true;
  found->second->release();
  if (!closing_) curl_multi_assign(multi_.get(), socket->fd, nullptr);
  sockets_.erase(found);
}

void CurlMulti::watch(const std::shared_ptr<Socket>& socket) {
  for (int direction : {kIn, kOut}) {
    if (!(socket->wanted & kWantBit[direction]) || socket->waiting[direction]) continue;
    socket->waiting[direction] = true;
    auto done = [self = shared_from_this(), socket, direction](std::error_code error) {
      self->on_ready(socket, direction, error);
    };
    if (ready_now(socket->fd, direction)) {
      asio::post(io_, [done]() mutable { done(std::error_code()); });
    } else {
      socket->descriptor.async_wait(direction == kIn ? asio::posix::stream_descriptor::wait_read
                                                     : asio::posix::stream_descriptor::wait_write,
                                    std::move(done));
    }
  }
}

void CurlMulti::on_ready(const std::shared_ptr<Socket>& socket, int direction, std::error_code error) {
  socket->waiting[direction] = false;
  if (socket->removed || closing_ || error == asio::error::operation_aborted) return;
  // A wait that curl no longer asks for is simply dropped; watch() starts the wanted ones.
  if (!(socket->wanted & kWantBit[direction])) return;
  if (direction == kIn && !error) {
    if (auto found = running_.find(socket->easy); found != running_.end() && found->second.arrived)
      found->second.arrived();
  }
  int running = 0;
  curl_multi_socket_action(multi_.get(), socket->fd, error ? CURL_CSELECT_ERR : kSelect[direction], &running);
  report_finished();
  if (!socket->removed && !closing_) watch(socket);
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self_ptr) {
  auto* self = static_cast<CurlMulti*>(self_ptr);
  if (self->closing_ || !self->timer_) return 0;
  self->timer_->cancel();
  if (timeout_ms < 0) return 0;
  // 0 means "as soon as possible", which must still not be inside this callback: the wait
  // completes from the context's queue.
  self->timer_->expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_->async_wait([self = self->shared_from_this()](std::error_code error) {
    if (!error) self->on_timeout();
  });
  return 0;
}

void CurlMulti::on_timeout() {
  if (closing_) return;
  int running = 0;
  curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
  report_finished();
}

void CurlMulti::report_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    auto found = running_.find(easy);
    if (found == running_.end()) continue;
    Finished finished = std::move(found->second.finished);
    running_.erase(found);
    curl_multi_remove_handle(multi_.get(), easy);
    finished(result);
  }
}

}  // namespace kestrano
