#!/usr/bin/python3
"""Draws the Kestrano application icon: 512 x 512 pixels, 8-bit RGBA PNG.

A rounded tile in a warm falcon-brown gradient carries a white speech bubble; inside the bubble a
swept wing and a stem form the letter K. The same file is the desktop icon and the window icon.

Run from anywhere: /usr/bin/python3 assets/icon/make_icon.py [output.png]
(needs python3-cairo; the default output is kestrano.png beside this script).
"""
import math
import os
import sys

import cairo

SIZE = 512


def rounded_rect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def tile_gradient(x0, y0, x1, y1):
    gradient = cairo.LinearGradient(x0, y0, x1, y1)
    gradient.add_color_stop_rgb(0.0, 0.984, 0.604, 0.259)  # amber
    gradient.add_color_stop_rgb(0.55, 0.878, 0.388, 0.157)
    gradient.add_color_stop_rgb(1.0, 0.667, 0.227, 0.118)  # rust
    return gradient


def draw(ctx):
    # Tile with a soft drop shadow below it.
    margin, radius = 32, 112
    for step in range(12, 0, -1):
        ctx.set_source_rgba(0.25, 0.10, 0.04, 0.018)
        rounded_rect(ctx, margin - step / 2, margin + 6 + step / 2, SIZE - 2 * margin + step,
                     SIZE - 2 * margin + step / 2, radius + step / 2)
        ctx.fill()
    rounded_rect(ctx, margin, margin, SIZE - 2 * margin, SIZE - 2 * margin, radius)
    ctx.set_source(tile_gradient(margin, margin, SIZE - margin, SIZE - margin))
    ctx.fill_preserve()
    # A faint light from the top edge.
    sheen = cairo.LinearGradient(0, margin, 0, SIZE / 2)
    sheen.add_color_stop_rgba(0, 1, 1, 1, 0.22)
    sheen.add_color_stop_rgba(1, 1, 1, 1, 0.0)
    ctx.set_source(sheen)
    ctx.fill()

    # Speech bubble: a round body with a tail to the lower left.
    cx, cy, r = 262, 246, 150
    ctx.new_path()
    ctx.arc(cx, cy, r, math.radians(128), math.radians(128) + 2 * math.pi - math.radians(22))
    ctx.line_to(118, 418)
    ctx.close_path()
    ctx.set_source_rgb(1, 1, 1)
    ctx.fill()

    # The K: a stem and a wing swept back from it, in the tile's colours, centred in the bubble.
    ctx.save()
    ctx.translate(-12, 0)
    ctx.set_source(tile_gradient(170, 150, 350, 350))
    rounded_rect(ctx, 196, 150, 46, 196, 23)
    ctx.fill()
    ctx.new_path()
    ctx.move_to(246, 262)                                   # where the wing meets the stem
    ctx.curve_to(276, 214, 314, 178, 352, 156)              # upper edge, sweeping up and out
    ctx.curve_to(340, 196, 312, 232, 282, 258)              # wing tip folding back
    ctx.curve_to(318, 284, 342, 314, 356, 346)              # lower feather reaching down
    ctx.curve_to(316, 334, 278, 306, 246, 276)
    ctx.close_path()
    ctx.fill()
    # The eye of the bird where the strokes meet.
    ctx.set_source_rgb(1, 1, 1)
    ctx.arc(230, 190, 9, 0, 2 * math.pi)
    ctx.fill()
    ctx.restore()


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "kestrano.png")
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
    ctx = cairo.Context(surface)
    ctx.set_antialias(cairo.ANTIALIAS_BEST)
    draw(ctx)
    surface.flush()
    surface.write_to_png(output)


if __name__ == "__main__":
    main()
