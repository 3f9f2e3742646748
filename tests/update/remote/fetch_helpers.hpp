/*
 * Wraps the client's coroutine interface for blocking tests: client_for builds a client or throws,
 * and fetch appends a path to its base URL and drives fetch_all until head and body are in, so a
 * failure at either stage comes back as one HttpError.
 */
#pragma once
// A whole GET through the client under test, run on a fresh io_context.
#include <string>
#include <vector>

#include "tests/support/run_coroutine.hpp"
#include "update/remote/client.hpp"

namespace kestrano::test {

struct Fetched {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;
};

// Takes url and headers by value so that the coroutine owns them; client is a reference and must
// outlive the run.
inline asio::awaitable<Result<Fetched, HttpError>> fetch_all(const UpdateClient& client, std::string url,
                                                             std::vector<std::string> headers) {
  auto response = co_await http_get(client, std::move(url), std::move(headers));
  if (!response) co_return unexpected(response.error());
  Fetched fetched{response->status(), response->headers(), {}};
  auto body = co_await response->read_all();
  if (!body) co_return unexpected(body.error());
  fetched.body = std::move(*body);
  co_return fetched;
}

inline Result<Fetched, HttpError> fetch(const UpdateClient& client, const std::string& path,
                                        std::vector<std::string> headers = {}) {
  return run_coroutine(fetch_all(client, client.base_url + path, std::move(headers)));
}

inline UpdateClient client_for(const std::string& base_url) {
  auto client = new_update_client(base_url);
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

}  // namespace kestrano::test
