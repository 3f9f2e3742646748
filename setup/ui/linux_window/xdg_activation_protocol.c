/* The activation protocol's generated code, its references to the core interfaces renamed to our
 * copies. */
#include "setup/ui/linux_window/wayland_interfaces.h"
#include "xdg-activation-v1-protocol.c"
