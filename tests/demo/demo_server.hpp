#pragma once
// The demo update server as the tests start it, and GETs of it with curl against its CA.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/demo/tools.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/test_ca.hpp"
#include "update/base64.hpp"

namespace kestrano::test {

namespace fs = std::filesystem;

struct Answer {
  int curl_exit = -1;
  int status = 0;  // 0 when no answer came
  std::string headers;
  std::string body;
};

// One demo server in a temporary folder on 127.0.0.1, stopped at the end. Port 0 picks a free
// one; without a key file the server makes its own. The server keeps its state (CA, packages,
// control file) in `state_folder`, or in a folder of its own when that is empty. A slow download
// takes `slow_seconds`.
class DemoServer {
 public:
  explicit DemoServer(const std::string& mode, int port = 0, const std::string& key_file = "",
                      const fs::path& state_folder = {}, int slow_seconds = 60)
      : state_(state_folder.empty() ? folder_.path() / "server" : state_folder) {
    log_ = folder_.path() / "server.log";
    std::vector<std::string> argv{KESTRANO_SOURCE_DIR "/demo/demo-update-server",
                                  "--dir",
                                  state().string(),
                                  "--app",
                                  KESTRANO_DEMO_APP,
                                  "--port",
                                  std::to_string(port),
                                  "--mode",
                                  mode,
                                  "--filler-mib",
                                  "1",
                                  "--slow-seconds",
                                  std::to_string(slow_seconds)};
    if (!key_file.empty()) {
      argv.push_back("--key");
      argv.push_back(key_file);
    }
    process_ = test::ChildProcess::start_server(argv, log_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (process_.running() && read_file(log_).find("demo-update-server: ready\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    url_ = printed("url");
    ca_file_ = printed("ca-file");
    release_key_ = printed("release-key");
  }

  bool ready() const { return !url_.empty() && !ca_file_.empty() && !release_key_.empty(); }
  std::string log() const { return read_file(log_); }
  const fs::path& state() const { return state_; }
  const std::string& url() const { return url_; }
  const std::string& ca_file() const { return ca_file_; }

  std::optional<std::vector<std::uint8_t>> release_key() const {
    return decode_base64_standard(release_key_);
  }

  // The stream is a temporary, so the file is written and closed before this returns and the next
  // request can already meet the new mode.
  void set_mode(const std::string& mode) const { std::ofstream(state() / "mode") << mode << "\n"; }

  // The curl arguments for a GET of `path`, its body to `body` and its head to `headers`.
  std::vector<std::string> curl_arguments(const std::string& path, const fs::path& body,
                                          const fs::path& headers,
                                          const std::vector<std::string>& extra = {}) const {
    // The body goes to a file and `-w` prints the status code, which leaves the code as the output
    // to parse. There is no `--fail`, so a 500 still gives exit code 0 and its body can be read.
    // `--noproxy *` keeps proxy settings of the environment out of the way.
    std::vector<std::string> argv{"curl", "-sS",         "--noproxy", "*",           "--max-time",
                                  "120",  "--cacert",    ca_file_,    "-D",          headers.string(),
                                  "-o",   body.string(), "-w",        "%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url_ + path);
    return argv;
  }

  // Both files are removed first: when curl gets no answer it may write neither, and the previous
  // answer would be read again. The names are the same for each call, so two calls on one server
  // must not overlap.
  Answer get(const std::string& path, const std::vector<std::string>& extra = {}) const {
    const fs::path body = folder_.path() / "body";
    const fs::path headers = folder_.path() / "headers";
    fs::remove(body);
    fs::remove(headers);
    const auto result = run_tool(curl_arguments(path, body, headers, extra));
    Answer answer;
    answer.curl_exit = result.exit_code;
    // Without a response curl prints 000, which becomes 0 here.
    answer.status = std::atoi(result.output.c_str());
    answer.headers = read_file(headers);
    answer.body = read_file(body);
    return answer;
  }

  fs::path scratch(const std::string& name) const { return folder_.path() / name; }

 private:
  // Gives the rest of the first log line with this tag, or an empty string when there is none. For
  // `url` the tag is 24 characters long, so the value runs from 24 characters after the match up
  // to the line break.
  std::string printed(const std::string& what) const {
    const std::string text = read_file(log_);
    const std::string tag = "demo-update-server: " + what + " ";
    const auto start = text.find(tag);
    if (start == std::string::npos) return "";
    const auto end = text.find('\n', start);
    return text.substr(start + tag.size(), end - start - tag.size());
  }

  test::TempDir folder_;
  fs::path state_;
  fs::path log_;
  test::ChildProcess process_;
  std::string url_;
  std::string ca_file_;
  std::string release_key_;
};

}  // namespace kestrano::test
