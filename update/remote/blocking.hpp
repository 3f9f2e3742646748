#pragma once
// The runtime's blocking threads: a small thread pool that belongs to an io_context (made on
// first use, joined when the context is destroyed). File work runs there so that the context's
// own thread keeps driving the network meanwhile.
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace kestrano {

class BlockingPool : public asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline asio::execution_context::id id;

  explicit BlockingPool(asio::io_context& io) : asio::execution_context::service(io), pool_(2) {}
  void shutdown() override { pool_.join(); }

  asio::thread_pool& pool() { return pool_; }

 private:
  asio::thread_pool pool_;
};

// Runs `work` on a blocking thread of the current io_context and resumes the caller on the
// context's thread with its result. The work is not cancellable: a cancelled caller still waits
// for it, then sees the cancellation at its next step.
// Not a coroutine itself, so `work` is never a coroutine parameter (GCC 12 mishandles copies of
// those).
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Work work) {
  using Value = std::invoke_result_t<Work&>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Value)>(
      [](auto handler, Work work) {
        auto executor = asio::get_associated_executor(handler);
        auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
        auto& pool = asio::use_service<BlockingPool>(io).pool();
        // The caller's context must not run out of work while the pool has its handler.
        auto guard = asio::make_work_guard(executor);
        asio::post(
            pool, [handler = std::move(handler), work = std::move(work), guard = std::move(guard)]() mutable {
              Value value = work();
              auto back = guard.get_executor();
              asio::dispatch(back, [handler = std::move(handler), value = std::move(value)]() mutable {
                std::move(handler)(std::move(value));
              });
            });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace kestrano
