// Startup notification on X11, on SDL's own Xlib connection: our start-up id goes on the window as
// _NET_STARTUP_ID and is ended with "remove:"; an id for a program we start is ours to make and is
// announced with "new:" before the program runs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "setup/ui/linux_window/activation.hpp"
#include "setup/ui/linux_window/startup_message.hpp"

namespace kestrano {
namespace {

class X11Link final : public DisplayLink {
 public:
  X11Link(Display* display, Window window) : display_(display), window_(window) {}

  void use_startup_token_before_show(std::string_view token) override {
    const Atom property = XInternAtom(display_, "_NET_STARTUP_ID", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(token.data()), static_cast<int>(token.size()));
    XFlush(display_);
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

 private:
  int screen_number() {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window_, &attributes) == 0 || attributes.screen == nullptr) {
      return DefaultScreen(display_);
    }
    return XScreenNumberOfScreen(attributes.screen);
  }

  // The id's timestamp: the server's time now, read from the PropertyNotify of an empty append to
  // a property of our window (there is no request that just returns the time). 0 when it does
  // not come, which the convention reads as "no time known".
  Time server_time() {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window_, &attributes) == 0) return 0;
    if ((attributes.your_event_mask & PropertyChangeMask) == 0) {
      XSelectInput(display_, window_, attributes.your_event_mask | PropertyChangeMask);
    }
    const Atom property = XInternAtom(display_, "_KESTRANO_SETUP_TIME", False);
    XChangeProperty(display_, window_, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    // After the sync the notification is in Xlib's queue; other events stay there for SDL.
    XSync(display_, False);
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
    if (XCheckIfEvent(display_, &event, matches, reinterpret_cast<XPointer>(&wanted)) == False) return 0;
    return event.xproperty.time;
  }

  // The message in 20-byte client messages to the root window, as PropertyChangeMask events (the
  // mask startup-notification listeners select on the root).
  void send_message(const std::string& message) {
    const Atom begin = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    XWindowAttributes attributes{};
    const Window root = XGetWindowAttributes(display_, window_, &attributes) != 0 && attributes.root != 0
                            ? attributes.root
                            : DefaultRootWindow(display_);
    bool first = true;
    for (const auto& piece : startup_message_pieces(message)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.display = display_;
      event.xclient.window = window_;
      event.xclient.message_type = first ? begin : more;
      event.xclient.format = 8;
      for (std::size_t i = 0; i < piece.size(); ++i) event.xclient.data.b[i] = piece[i];
      XSendEvent(display_, root, False, PropertyChangeMask, &event);
      first = false;
    }
    XFlush(display_);
  }

  Display* display_;
  Window window_;
};

}  // namespace

std::unique_ptr<DisplayLink> make_x11_link(_XDisplay* display, unsigned long window) {
  if (display == nullptr || window == 0) return nullptr;
  return std::make_unique<X11Link>(display, window);
}

}  // namespace kestrano
