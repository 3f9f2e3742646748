// The least an SDL program does to show a window: SDL's video, one window of the installer's size,
// its window surface (framebuffer acceleration off, so no GL) filled with one colour and shown,
// then events until it is told to end. bench/startup times it beside the installer.
#include <SDL.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t stop = 0;

void on_signal(int) { stop = 1; }

}  // namespace

int main() {
  std::signal(SIGTERM, on_signal);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("bare SDL window", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        600, 470, SDL_WINDOW_BORDERLESS);
  if (window == nullptr) return 1;
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr) return 1;
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 246, 247, 249));
  SDL_UpdateWindowSurface(window);
  while (stop == 0) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100) == 1 && event.type == SDL_QUIT) break;
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
