/*
 * Lists the fonts embedded in the program and parses them into a TextContext, which numbers its
 * faces in list order.
 */
#include <array>

#include "setup/ui/text/text.hpp"
#include "update/embedded.hpp"

namespace kestrano {

KESTRANO_EMBEDDED(font_regular, kestrano_font_noto_sans_regular)
KESTRANO_EMBEDDED(font_medium, kestrano_font_noto_sans_medium)
KESTRANO_EMBEDDED(font_semibold, kestrano_font_noto_sans_semibold)
KESTRANO_EMBEDDED(font_bold, kestrano_font_noto_sans_bold)
KESTRANO_EMBEDDED(font_extrabold, kestrano_font_noto_sans_extrabold)

std::span<const std::string_view> embedded_font_files() {
  // Static because the returned span points into this array and must stay valid after the call.
  static const std::array<std::string_view, 5> files = {
      font_regular(), font_medium(), font_semibold(), font_bold(), font_extrabold(),
  };
  return files;
}

TextContext load_embedded_fonts() { return TextContext::from_font_files(embedded_font_files()); }

}  // namespace kestrano
