// screenshots.h -- what the X server shows, read back with ImageMagick's
// import, and the checks made on it: the palette's colours, the grid band
// (rows BAND_TOP to BAND_TOP + GRID_HEIGHT - 1) and the margins around it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"
#include "grid.h"
#include "x_display.h"

using Rgb = std::array<std::uint8_t, 3>;

// The palette's four colours as a 24-bit X server shows them, by cell value.
extern const Rgb palette_rgb[4];

// A window's pixels, 8 bits per channel.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb pixel(int x, int y) const
    {
        const std::uint8_t *p = &rgb[3 * (std::size_t(y) * width + x)];
        return {p[0], p[1], p[2]};
    }
};

// A binary PPM file's pixels (empty, failing the test, if it is not one).
Screenshot read_ppm(const std::string &path);
// The part of a shot at (x, y) of the given size.
Screenshot crop(const Screenshot &shot, int x, int y, int width, int height);

// The window `window` ("root", or an X window id) of a display as it is now.
Screenshot take_screenshot(const XDisplay &display, const std::string &window = "root");

// The black pixels of the band.
long band_black_pixels(const Screenshot &shot);

// Whether the bands of two shots are the same.
bool band_equal(const Screenshot &a, const Screenshot &b);

// The picture that the viewer shows for `cells` (the grid, row after row):
// each cell in its palette colour in the band, every other pixel of the
// display black. The shot (at least the display's size) shows exactly that at
// its top left, or the first pixel that differs.
::testing::AssertionResult shows_the_picture(const Screenshot &shot,
                                             const std::vector<std::uint8_t> &cells);
