#pragma once
// Xlib, opened at run time: the calls of our own layer over SDL's X11 connection (startup
// notification, the desktop's scale, the keys held at focus, the window's background, the kind of
// place the window asks for). SDL opens its own copy of the library for the connection itself.
// Xlib's types and macros come from its headers; only the functions go through the table.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "setup/ui/linux_window/runtime_library.hpp"

namespace kestrano {

#define KESTRANO_X11_FUNCTIONS(X) \
  X(XChangeProperty)              \
  X(XCheckIfEvent)                \
  X(XFlush)                       \
  X(XFree)                        \
  X(XGetWindowAttributes)         \
  X(XGetWMNormalHints)            \
  X(XGetWindowProperty)           \
  X(XInternAtom)                  \
  X(XKeysymToKeycode)             \
  X(XQueryKeymap)                 \
  X(XScreenNumberOfScreen)        \
  X(XSelectInput)                 \
  X(XSendEvent)                   \
  X(XSetWMNormalHints)            \
  X(XSetWindowBackground)         \
  X(XSync)

struct X11Library {
#define KESTRANO_X11_SLOT(name) decltype(&::name) name = nullptr;
  KESTRANO_X11_FUNCTIONS(KESTRANO_X11_SLOT)
#undef KESTRANO_X11_SLOT
  RuntimeLibrary library;
};

// The table, filled on the first call (from any thread); null when libX11.so.6 cannot be opened or
// lacks any of the functions, and then on every later call too.
[[nodiscard]] const X11Library* x11_library();

}  // namespace kestrano
