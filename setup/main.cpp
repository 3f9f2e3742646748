// kestrano-setup: installs the newest Kestrano release for this user, or removes it with
// --uninstall. Everything the run does happens inside run_setup; main only fixes the language and
// the mode first, and prints nothing itself.
#include "setup/entry.hpp"
#include "setup/startup.hpp"
#include "setup/ui/app/texts.hpp"

int main(int argc, char** argv) {
  (void)kestrano::set_current_language(kestrano::choose_language(kestrano::process_env));
  const kestrano::SetupMode mode =
      kestrano::choose_mode(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  return kestrano::run_setup(mode);
}
