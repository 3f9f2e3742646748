// Startup notification on X11, on SDL's own Xlib connection: our start-up id goes on the window as
// _NET_STARTUP_ID and is ended with "remove:"; an id for a program we start is ours to make and is
// announced with "new:" before the program runs. The desktop's scale comes from the root window's
// resources, which SDL leaves unread. Xlib is reached through our own table.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "setup/ui/linux_window/activation.hpp"
#include "setup/ui/linux_window/startup_message.hpp"
#include "setup/ui/linux_window/x11_library.hpp"
#include "setup/ui/linux_window/x11_resources.hpp"

namespace kestrano {
namespace {

// Far beyond any real resource text; a longer one is read up to here.
constexpr long kResourceWords = 1L << 22;

Window root_of(const X11Library& x, Display* display, Window window) {
  XWindowAttributes attributes{};
  return x.XGetWindowAttributes(display, window, &attributes) != 0 && attributes.root != 0
             ? attributes.root
             : DefaultRootWindow(display);
}

class X11Link final : public DisplayLink {
 public:
  X11Link(const X11Library& x, Display* display, Window window)
      : x_(x), display_(display), window_(window), root_(root_of(x, display, window)) {
    // Changes of the resources then arrive as PropertyNotify on SDL's connection; SDL's own mask
    // on the root, if any, stays.
    XWindowAttributes root{};
    if (x_.XGetWindowAttributes(display_, root_, &root) != 0 &&
        (root.your_event_mask & PropertyChangeMask) == 0) {
      x_.XSelectInput(display_, root_, root.your_event_mask | PropertyChangeMask);
    }
  }

  void use_startup_token_before_show(std::string_view token) override {
    const Atom property = x_.XInternAtom(display_, "_NET_STARTUP_ID", False);
    const Atom utf8 = x_.XInternAtom(display_, "UTF8_STRING", False);
    x_.XChangeProperty(display_, window_, property, utf8, 8, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(token.data()), static_cast<int>(token.size()));
    x_.XFlush(display_);
  }

  void use_startup_token_after_show(std::string_view token) override {
    send_message(startup_message("remove", {{"ID", token}}));
  }

  bool request_token(std::uint64_t serial) override {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    const std::string id = make_startup_id(static_cast<std::uint32_t>(getpid()), host, serial, server_time());
    const std::string screen = std::to_string(screen_number());
    send_message(startup_message("new", {{"ID", id}, {"NAME", "Kestrano"}, {"SCREEN", screen}}));
    return post_activation_token(serial, id);
  }

  void withdraw_token(std::string_view token) override {
    send_message(startup_message("remove", {{"ID", token}}));
  }

 private:
  int screen_number() {
    XWindowAttributes attributes{};
    if (x_.XGetWindowAttributes(display_, window_, &attributes) == 0 || attributes.screen == nullptr) {
      return DefaultScreen(display_);
    }
    return x_.XScreenNumberOfScreen(attributes.screen);
  }

  // The id's timestamp: the server's time now, read from the PropertyNotify of an empty append to
  // a property of our window (there is no request that just returns the time). 0 when it does
  // not come, which the convention reads as "no time known".
  Time server_time() {
    XWindowAttributes attributes{};
    if (x_.XGetWindowAttributes(display_, window_, &attributes) == 0) return 0;
    if ((attributes.your_event_mask & PropertyChangeMask) == 0) {
      x_.XSelectInput(display_, window_, attributes.your_event_mask | PropertyChangeMask);
    }
    const Atom property = x_.XInternAtom(display_, "_KESTRANO_SETUP_TIME", False);
    x_.XChangeProperty(display_, window_, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    // After the sync the notification is in Xlib's queue; other events stay there for SDL.
    x_.XSync(display_, False);
    struct Wanted {
      Window window;
      Atom property;
    } wanted{window_, property};
    const auto matches = [](Display*, XEvent* event, XPointer data) -> Bool {
      const auto* w = reinterpret_cast<const Wanted*>(data);
      return event->type == PropertyNotify && event->xproperty.window == w->window &&
                     event->xproperty.atom == w->property
                 ? True
                 : False;
    };
    XEvent event{};
    if (x_.XCheckIfEvent(display_, &event, matches, reinterpret_cast<XPointer>(&wanted)) == False) return 0;
    return event.xproperty.time;
  }

  // The message in 20-byte client messages to the root window, as PropertyChangeMask events (the
  // mask startup-notification listeners select on the root).
  void send_message(const std::string& message) {
    const Atom begin = x_.XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = x_.XInternAtom(display_, "_NET_STARTUP_INFO", False);
    bool first = true;
    for (const auto& piece : startup_message_pieces(message)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.display = display_;
      event.xclient.window = window_;
      event.xclient.message_type = first ? begin : more;
      event.xclient.format = 8;
      for (std::size_t i = 0; i < piece.size(); ++i) event.xclient.data.b[i] = piece[i];
      x_.XSendEvent(display_, root_, False, PropertyChangeMask, &event);
      first = false;
    }
    x_.XFlush(display_);
  }

  const X11Library& x_;
  Display* display_;
  Window window_;
  Window root_;
};

}  // namespace

std::optional<double> x11_desktop_scale(_XDisplay* display, unsigned long window) {
  const X11Library* x = x11_library();
  if (display == nullptr || x == nullptr) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int read =
      x->XGetWindowProperty(display, root_of(*x, display, window), XA_RESOURCE_MANAGER, 0, kResourceWords,
                            False, XA_STRING, &type, &format, &count, &after, &data);
  std::string resources;
  if (read == Success && data != nullptr && type == XA_STRING && format == 8) {
    resources.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) x->XFree(data);
  return x11_scale_from_resources(resources);
}

bool announces_desktop_scale_change(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr) return false;
  const SDL_SysWMmsg& message = *event.syswm.msg;
  if (message.subsystem != SDL_SYSWM_X11) return false;
  const XEvent& x = message.msg.x11.event;
  return x.type == PropertyNotify && x.xproperty.atom == XA_RESOURCE_MANAGER &&
         x.xproperty.window == DefaultRootWindow(x.xproperty.display);
}

std::unique_ptr<DisplayLink> make_x11_link(_XDisplay* display, unsigned long window) {
  const X11Library* x = x11_library();
  if (display == nullptr || window == 0 || x == nullptr) return nullptr;
  return std::make_unique<X11Link>(*x, display, window);
}

}  // namespace kestrano
