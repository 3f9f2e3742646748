// The display libraries that SDL opens at run time (Xlib's helpers, D-Bus, fontconfig, libdecor)
// keep allocations for the life of the process and are unloaded before the leak check runs, so
// their stacks can no longer be told from ours. The window tests therefore run without the leak
// check; address and undefined-behaviour errors are still caught, and every test without a
// display keeps the leak check.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}
