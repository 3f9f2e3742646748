#include "setup/linux/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/linux/layout.hpp"

extern char** environ;

namespace kestrano {
namespace {

// A std::mutex cannot be left unusable by a thread that failed while holding it (a failure there
// terminates the process), so "nothing happens on an unusable lock" needs no branch of its own.

constexpr std::string_view kTokenVariables[] = {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};

bool is_token_variable(std::string_view entry) {
  for (std::string_view name : kTokenVariables) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
  }
  return false;
}

std::vector<std::string> app_environment(const std::optional<std::string>& token) {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!is_token_variable(*entry)) variables.emplace_back(*entry);
  }
  if (token) {
    for (std::string_view name : kTokenVariables) variables.push_back(std::string(name) + "=" + *token);
  }
  return variables;
}

std::filesystem::path working_folder() {
  std::filesystem::path home = home_folder();
  struct stat status {};
  if (::stat(home.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return home;
  return "/";
}

}  // namespace

void PendingLaunch::set(std::filesystem::path executable) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(executable);
}

std::optional<std::filesystem::path> PendingLaunch::peek() const {
  std::lock_guard lock(mutex_);
  return executable_;
}

std::optional<std::filesystem::path> PendingLaunch::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(executable_, std::nullopt);
}

PendingLaunch& pending_launch() {
  static PendingLaunch record;
  return record;
}

LaunchOutcome launch_installed_app(const std::optional<std::string>& token) {
  const std::optional<std::filesystem::path> executable = pending_launch().take();
  if (!executable) return LaunchOutcome::NothingPending;

  const std::filesystem::path folder = working_folder();
  std::vector<std::string> variables = app_environment(token);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = executable->native();
  char* argv[] = {program.data(), nullptr};

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The app starts with no blocked signals and default dispositions, whatever the installer's
  // threads had set up.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of the installer's (its instance lock above all) may live on in the app.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  pid_t pid = 0;
  // The app is never waited for: it belongs to the desktop session from here on. glibc's spawn
  // reports a failed exec (or chdir) as its result.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());

  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? LaunchOutcome::Started : LaunchOutcome::NotStarted;
}

bool UiWaker::set(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (wake_) return false;
  wake_ = std::move(wake);
  return true;
}

bool UiWaker::is_set() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(wake_);
}

void UiWaker::wake() const {
  std::lock_guard lock(mutex_);
  if (wake_) wake_();
}

UiWaker& ui_waker() {
  static UiWaker waker;
  return waker;
}

void wake_ui() { ui_waker().wake(); }

}  // namespace kestrano
