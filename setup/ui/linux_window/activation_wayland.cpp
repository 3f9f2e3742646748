// Activation on Wayland through xdg_activation_v1, on SDL's own connection. The manager is bound
// through a private queue (so the roundtrip dispatches nothing of SDL's) and then moved to the
// default queue, which SDL dispatches on every pump: token answers arrive during SDL's event pump
// and are turned into our token event there. libwayland-client is reached through our own table.
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "setup/ui/linux_window/activation.hpp"
#include "setup/ui/linux_window/wayland_calls.hpp"

namespace kestrano {
namespace {

class WaylandLink final : public DisplayLink {
 public:
  WaylandLink(wl_display* display, wl_surface* surface, xdg_activation_v1* manager)
      : display_(display), surface_(surface), manager_(manager) {}

  WaylandLink(const WaylandLink&) = delete;
  WaylandLink& operator=(const WaylandLink&) = delete;

  ~WaylandLink() override {
    // Unanswered requests are dropped with the window; their answers would find no listener.
    for (Request& request : requests_) xdg_activation_token_v1_destroy(request.token);
    xdg_activation_v1_destroy(manager_);
    wl_display_flush(display_);
  }

  void use_startup_token_before_show(std::string_view) override {}

  void use_startup_token_after_show(std::string_view token) override {
    const std::string text(token);
    xdg_activation_v1_activate(manager_, text.c_str(), surface_);
    wl_display_flush(display_);
  }

  void withdraw_token(std::string_view) override {}

  bool request_token(std::uint64_t serial) override {
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(manager_);
    if (token == nullptr) return false;
    Request& request = requests_.emplace_back(Request{this, serial, token});
    xdg_activation_token_v1_add_listener(token, &kTokenListener, &request);
    xdg_activation_token_v1_set_surface(token, surface_);
    xdg_activation_token_v1_commit(token);
    // EAGAIN only means the rest is sent with SDL's next flush.
    if (wl_display_flush(display_) >= 0 || errno == EAGAIN) return true;
    xdg_activation_token_v1_destroy(token);
    requests_.pop_back();
    return false;
  }

 private:
  struct Request {
    WaylandLink* link;
    std::uint64_t serial;
    xdg_activation_token_v1* token;
  };

  static void on_done(void* data, xdg_activation_token_v1* token, const char* text) {
    auto* request = static_cast<Request*>(data);
    WaylandLink* link = request->link;
    const std::uint64_t serial = request->serial;
    xdg_activation_token_v1_destroy(token);
    link->requests_.remove_if([request](const Request& r) { return &r == request; });
    post_activation_token(serial, text != nullptr ? std::string(text) : std::string());
  }

  static constexpr xdg_activation_token_v1_listener kTokenListener{&on_done};

  wl_display* display_;
  wl_surface* surface_;
  xdg_activation_v1* manager_;
  std::list<Request> requests_;  // stable addresses: each is its token's listener data
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto** manager = static_cast<xdg_activation_v1**>(data);
  if (*manager == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    *manager =
        static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{&on_global, &on_global_remove};

}  // namespace

std::unique_ptr<DisplayLink> make_wayland_link(wl_display* display, wl_surface* surface) {
  if (display == nullptr || surface == nullptr || wayland_library() == nullptr) return nullptr;
  wl_event_queue* queue = wl_display_create_queue(display);
  if (queue == nullptr) return nullptr;
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  xdg_activation_v1* manager = nullptr;
  if (wrapper != nullptr) {
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    if (registry != nullptr) {
      wl_registry_add_listener(registry, &kRegistryListener, &manager);
      wl_display_roundtrip_queue(display, queue);
      wl_registry_destroy(registry);
    }
    wl_proxy_wrapper_destroy(wrapper);
  }
  if (manager != nullptr) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(manager), nullptr);
  wl_event_queue_destroy(queue);
  if (manager == nullptr) return nullptr;
  return std::make_unique<WaylandLink>(display, surface, manager);
}

}  // namespace kestrano
