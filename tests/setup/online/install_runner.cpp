// A stand-alone installer process for the crash tests: runs one install job as the interface
// does (on a worker thread, layout from the environment) and reports on standard output every
// phase it sees ("phase N") and the outcome ("done VERSION" or "failed KIND TEXT"), so a test can
// kill it with SIGKILL at a chosen moment.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "setup/linux/layout.hpp"
#include "setup/online/install_job.hpp"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

}  // namespace

int main() {
  using namespace kestrano;
  InstallJobInput input{build_install_layout(), std::make_shared<JobProgress>(),
                        std::make_shared<CancelFlag>(), DesktopShortcut::create, RunningApp::leave};
  auto progress = input.progress;
  std::atomic<bool> finished{false};
  JobResult result = unexpected(JobError::io("not run"));
  std::thread worker([&] {
    result = run_install_job(std::move(input));
    finished = true;
  });
  int seen = -1;
  while (!finished) {
    const int phase = static_cast<int>(progress->current_phase());
    if (phase != seen) say("phase " + std::to_string(seen = phase));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  worker.join();
  if (result) {
    say("done " + *result);
    return 0;
  }
  say("failed " + std::to_string(static_cast<int>(result.error().kind)) + " " + result.error().text);
  return 1;
}
