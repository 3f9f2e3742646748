// The framebuffer on Wayland: wl_shm buffers of the window's physical size, attached to SDL's own
// surface at the surface's integer buffer scale, so the compositor shows each pixel unscaled.
//
// A buffer stays the compositor's from its commit until it is released; a frame takes a released
// one, or a new one while there are fewer than kMaxBuffers. wl_shm is bound through a private
// queue (so the roundtrip dispatches nothing of SDL's) and then moved to the default queue, which
// SDL dispatches on every pump: the releases arrive there.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "setup/ui/linux_window/presenter.hpp"
#include "setup/ui/linux_window/wayland_handles.hpp"
#include "update/unique_fd.hpp"

namespace kestrano {
namespace {

// Two in use by the compositor (the shown frame and one on its way) and one being drawn.
constexpr std::size_t kMaxBuffers = 3;

// One shared-memory buffer and its mapping.
class ShmBuffer {
 public:
  static std::unique_ptr<ShmBuffer> create(wl_shm* shm, std::uint32_t width, std::uint32_t height) {
    const std::size_t stride = std::size_t{width} * 4;
    const std::size_t bytes = stride * height;
    if (width == 0 || height == 0 || bytes > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    UniqueFd fd(::memfd_create("kestrano-frame", MFD_CLOEXEC));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) return nullptr;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED) return nullptr;
    std::unique_ptr<ShmBuffer> result(new ShmBuffer(memory, bytes, width, height));
    // The compositor maps the memory through its own copy of the descriptor; ours goes now.
    const WlShmPoolPtr pool(wl_shm_create_pool(shm, fd.get(), static_cast<std::int32_t>(bytes)));
    if (!pool) return nullptr;
    result->buffer_.reset(wl_shm_pool_create_buffer(
        pool.get(), 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
        static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888));
    if (!result->buffer_) return nullptr;
    wl_buffer_add_listener(result->buffer_.get(), &kListener, result.get());
    return result;
  }

  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() {
    buffer_.reset();
    ::munmap(memory_, bytes_);
  }

  wl_buffer* buffer() const { return buffer_.get(); }
  std::uint32_t* words() const { return static_cast<std::uint32_t*>(memory_); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool busy = false;

 private:
  ShmBuffer(void* memory, std::size_t bytes, std::uint32_t width, std::uint32_t height)
      : memory_(memory), bytes_(bytes), width_(width), height_(height) {}

  static void on_release(void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; }
  static constexpr wl_buffer_listener kListener{&on_release};

  WlBufferPtr buffer_;
  void* memory_;
  std::size_t bytes_;
  std::uint32_t width_;
  std::uint32_t height_;
};

class WaylandFramebuffer final : public Framebuffer {
 public:
  WaylandFramebuffer(SDL_Window* window, wl_display* display, wl_surface* surface, WlShmPtr shm)
      : window_(window), display_(display), surface_(surface), shm_(std::move(shm)) {}

  WaylandFramebuffer(const WaylandFramebuffer&) = delete;
  WaylandFramebuffer& operator=(const WaylandFramebuffer&) = delete;
  ~WaylandFramebuffer() override {
    buffers_.clear();
    shm_.reset();
    wl_display_flush(display_);
  }

  // A Wayland window has no content before its first buffer: it appears with its first frame.
  void set_first_content(std::uint32_t) override {}

  std::optional<FramebufferPixels> acquire() override {
    current_ = nullptr;
    int width = 0;
    int height = 0;
    SDL_GetWindowSizeInPixels(window_, &width, &height);
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    // Released buffers of another size are of no more use.
    std::erase_if(buffers_, [&](const std::unique_ptr<ShmBuffer>& buffer) {
      return !buffer->busy && (buffer->width() != w || buffer->height() != h);
    });
    for (const std::unique_ptr<ShmBuffer>& buffer : buffers_) {
      if (!buffer->busy) {
        current_ = buffer.get();
        break;
      }
    }
    if (current_ == nullptr && buffers_.size() < kMaxBuffers) {
      std::unique_ptr<ShmBuffer> buffer = ShmBuffer::create(shm_.get(), w, h);
      if (!buffer) return std::nullopt;
      current_ = buffers_.emplace_back(std::move(buffer)).get();
    }
    if (current_ == nullptr) return std::nullopt;
    return FramebufferPixels{current_->words(), w, h, w};
  }

  bool present() override {
    if (current_ == nullptr) return false;
    ShmBuffer& buffer = *std::exchange(current_, nullptr);
    const auto version = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_));
    if (version >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) {
      wl_surface_set_buffer_scale(surface_, buffer_scale(buffer));
    }
    wl_surface_attach(surface_, buffer.buffer(), 0, 0);
    if (version >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
      wl_surface_damage_buffer(surface_, 0, 0, static_cast<std::int32_t>(buffer.width()),
                               static_cast<std::int32_t>(buffer.height()));
    } else {
      wl_surface_damage(surface_, 0, 0, INT32_MAX, INT32_MAX);
    }
    wl_surface_commit(surface_);
    buffer.busy = true;
    // EAGAIN only means the rest is sent with SDL's next flush.
    return wl_display_flush(display_) >= 0 || errno == EAGAIN;
  }

 private:
  // Physical over logical size when that is a whole number for both sides, as SDL's own scale
  // factor is on Wayland; 1 otherwise.
  std::int32_t buffer_scale(const ShmBuffer& buffer) const {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    if (width <= 0 || height <= 0) return 1;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    const std::uint32_t scale = buffer.width() / w;
    if (scale < 1 || buffer.width() != w * scale || buffer.height() != h * scale) return 1;
    return static_cast<std::int32_t>(scale);
  }

  SDL_Window* window_;
  wl_display* display_;
  wl_surface* surface_;  // SDL's
  WlShmPtr shm_;
  std::vector<std::unique_ptr<ShmBuffer>> buffers_;
  ShmBuffer* current_ = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* shm = static_cast<WlShmPtr*>(data);
  if (!*shm && std::strcmp(interface, wl_shm_interface.name) == 0) {
    shm->reset(static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{&on_global, &on_global_remove};

}  // namespace

Result<std::unique_ptr<Framebuffer>, std::string> make_wayland_framebuffer(SDL_Window* window,
                                                                           wl_display* display,
                                                                           wl_surface* surface) {
  if (display == nullptr || surface == nullptr) return unexpected(std::string("no Wayland surface"));
  if (wayland_library() == nullptr) return unexpected(std::string("libwayland-client is unavailable"));
  WlShmPtr shm;
  {
    const WlEventQueuePtr queue(wl_display_create_queue(display));
    if (!queue) return unexpected(std::string("no Wayland event queue"));
    const WlDisplayWrapperPtr wrapper(static_cast<wl_display*>(wl_proxy_create_wrapper(display)));
    if (!wrapper) return unexpected(std::string("no Wayland display wrapper"));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper.get()), queue.get());
    const WlRegistryPtr registry(wl_display_get_registry(wrapper.get()));
    if (!registry) return unexpected(std::string("no Wayland registry"));
    wl_registry_add_listener(registry.get(), &kRegistryListener, &shm);
    if (wl_display_roundtrip_queue(display, queue.get()) < 0) {
      shm.reset();
      return unexpected(std::string("the Wayland connection failed: ") + std::strerror(errno));
    }
    if (shm) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(shm.get()), nullptr);
  }
  if (!shm) return unexpected(std::string("the compositor offers no wl_shm"));
  return std::unique_ptr<Framebuffer>(
      std::make_unique<WaylandFramebuffer>(window, display, surface, std::move(shm)));
}

}  // namespace kestrano
