#pragma once
// The frame's last step, without the window: canvas words into a framebuffer of the window's
// physical size. Pure: tests run it on plain memory.
#include <cstddef>
#include <cstdint>

#include "setup/ui/draw/canvas.hpp"

namespace kestrano {

// R x 65536 + G x 256 + B of `colour`, each channel trunc(clamp(c x 255, 0, 255)).
[[nodiscard]] std::uint32_t framebuffer_word(const Rgba& colour);

// Fills a width x height framebuffer of 32-bit words (rows `pitch_words` apart): where the canvas
// covers, the low 24 bits of the canvas word (alpha dropped: the canvas is opaque); elsewhere
// `background`, packed the same way.
void fill_framebuffer(const Canvas& canvas, const Rgba& background, std::uint32_t* framebuffer,
                      std::uint32_t width, std::uint32_t height, std::size_t pitch_words);

}  // namespace kestrano
