#pragma once
// Owners of cairo handles, and cairo surfaces over the program's own pixel buffers.
//
// Every wrapper is a unique_ptr with a stateless deleter, so a handle is released exactly once
// whichever way its scope is left. The surfaces made here borrow the pixels of a Canvas or an Image
// (no copy): the buffer must stay alive and must not be resized while the surface exists. Cairo
// refuses surfaces wider or taller than 32767 pixels; the wrappers then give nullptr.
#include <cairo.h>

#include <memory>

#include "setup/ui/draw/canvas.hpp"

namespace kestrano {

struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
  void operator()(cairo_path_t* path) const { cairo_path_destroy(path); }
};

using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;
using CairoPatternPtr = std::unique_ptr<cairo_pattern_t, CairoDeleter>;
using CairoPathPtr = std::unique_ptr<cairo_path_t, CairoDeleter>;

// An ARGB32 surface drawing straight into the canvas's pixels; nullptr when cairo refuses the size
// or the buffer is shorter than width * height.
CairoSurfacePtr surface_for(Canvas& canvas);
CairoSurfacePtr surface_for(Image& image);

// An ARGB32 surface over the image's pixels, for use as a drawing source only (cairo never writes
// to a source surface); nullptr as above.
CairoSurfacePtr source_surface_for(const Image& image);

}  // namespace kestrano
