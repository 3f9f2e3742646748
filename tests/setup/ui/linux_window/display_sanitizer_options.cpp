// Options for AddressSanitizer in the display tests. Mesa, D-Bus, libdecor and fontconfig keep
// allocations for the life of the process, and SDL unloads the GL drivers before the leak check
// runs, so their reports come without a usable stack and cannot be told apart from ours. Leak
// checking is left to the tests without a display; every other check stays on here.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
