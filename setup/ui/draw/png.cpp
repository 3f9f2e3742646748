/*
 * Decodes PNG bytes held in memory by letting cairo pull them through a callback, then repaints
 * the result into an Image's own buffer. The reader lives on the stack of the decoding call and is
 * used only while cairo builds the first surface. Failed cairo calls and unusable sizes come back
 * as cairo's status text.
 */
#include "setup/ui/draw/png.hpp"

#include <cstring>

#include "setup/ui/draw/cairo_handles.hpp"

namespace kestrano {
namespace {

struct ByteReader {
  const std::uint8_t* next;
  std::size_t left;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<ByteReader*>(closure);
  // A request is met in full or refused without moving the cursor: with 10 bytes left, asking for
  // 12 gives a read error, which is how truncated data shows up.
  if (length > reader->left) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->next, length);
  reader->next += length;
  reader->left -= length;
  return CAIRO_STATUS_SUCCESS;
}

std::string status_text(cairo_status_t status) { return cairo_status_to_string(status); }

}  // namespace

Result<Image, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  ByteReader reader{bytes.data(), bytes.size()};
  const CairoSurfacePtr decoded(cairo_image_surface_create_from_png_stream(read_bytes, &reader));
  if (const cairo_status_t status = cairo_surface_status(decoded.get()); status != CAIRO_STATUS_SUCCESS)
    return unexpected(status_text(status));

  const int width = cairo_image_surface_get_width(decoded.get());
  const int height = cairo_image_surface_get_height(decoded.get());
  if (width < 1 || height < 1) return unexpected(status_text(CAIRO_STATUS_INVALID_SIZE));

  // cairo picks the surface format by the PNG's colour type (RGB24 without alpha); painting it with
  // SOURCE into an ARGB32 surface over our own buffer gives one layout for every input.
  Image image = Image::make(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  {
    // The inner scope destroys the context and this surface, which borrow the image's pixels,
    // before the image is returned.
    const CairoSurfacePtr target = surface_for(image);
    if (!target) return unexpected(status_text(CAIRO_STATUS_INVALID_SIZE));
    const CairoPtr cr(cairo_create(target.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr.get(), decoded.get(), 0.0, 0.0);
    cairo_paint(cr.get());
    // Errors stick to a cairo context, so one check after the last call covers the earlier ones
    // too.
    if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS)
      return unexpected(status_text(status));
    cairo_surface_flush(target.get());
  }
  return image;
}

}  // namespace kestrano
