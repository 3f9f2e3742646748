#pragma once
// The scale factor an X11 desktop asks for, from the resource text that its settings daemon (or
// xrdb) keeps in the root window's RESOURCE_MANAGER property. Pure: no display needed.
#include <string_view>

namespace kestrano {

// Xft.dpi / 96 from `resources` ("name:\tvalue" lines; '!' starts a comment), the last Xft.dpi line
// deciding; fractions are kept (120 gives 1.25). 1 when there is no such line or its value is not a
// positive finite number.
[[nodiscard]] double x11_scale_from_resources(std::string_view resources);

}  // namespace kestrano
