// One GET through the client in a process of its own, for tests of what the process's
// environment does to it: prints the status and the body, or the transport error.
#include <cstdio>
#include <string>

#include "tests/update/remote/fetch_helpers.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string url = argv[1];
  auto client = kestrano::new_update_client("");
  if (!client) {
    std::printf("client %s\n", client.error().c_str());
    return 1;
  }
  auto got = kestrano::test::run_coroutine(kestrano::test::fetch_all(*client, url, {}));
  if (!got) {
    std::printf("error %s\n", got.error().text.c_str());
    return 1;
  }
  std::printf("%u %s\n", static_cast<unsigned>(got->status), got->body.c_str());
  return 0;
}
