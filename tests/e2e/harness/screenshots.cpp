// screenshots.cpp -- screenshots and the checks on them.
#include "screenshots.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "process.h"

// Turns the X server's picture into plain RGB bytes and compares it with the grid. A shot goes
// through a temporary PPM file that read_ppm decodes; the band checks then look only at the grid's
// rows, while shows_the_picture compares every pixel of the display with the colour its cell calls
// for. Pixels are stored row after row, three bytes each, and Screenshot::pixel checks no bounds,
// so sizes must be right before pixels are read.
const Rgb palette_rgb[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

Screenshot read_ppm(const std::string &path)
{
    Screenshot shot;
    const std::string bytes = read_whole_file(path);
    // a binary PPM: "P6", width, height, maximum value, one white space, pixels
    std::istringstream header(bytes);
    std::string magic;
    int maximum = 0;
    header >> magic >> shot.width >> shot.height >> maximum;
    const std::size_t size = std::size_t(3) * shot.width * shot.height;
    // tellg stands just after the maximum value, and one white space follows it. For "P6\n800
    // 600\n255\n" it gives 14, so the pixels start at byte 15.
    const std::size_t start = std::size_t(header.tellg()) + 1;
    EXPECT_TRUE(magic == "P6" && maximum == 255 && bytes.size() == start + size)
        << "not a picture of 8-bit channels: " << bytes.substr(0, 20);
    shot.rgb.assign(size, 0);
    // Without this check, a short file would make the copy read past the end of its bytes.
    if (bytes.size() >= start + size)
        std::copy(bytes.begin() + start, bytes.begin() + start + size, shot.rgb.begin());
    return shot;
}

Screenshot crop(const Screenshot &shot, int x, int y, int width, int height)
{
    Screenshot part;
    // The far edges are exclusive: in a shot 800 wide, x 700 with width 100 still fits.
    if (x < 0 || y < 0 || x + width > shot.width || y + height > shot.height) {
        ADD_FAILURE() << "a " << width << " x " << height << " part at (" << x << ", " << y
                      << ") lies outside a " << shot.width << " x " << shot.height << " picture";
        return part;
    }
    part.width = width;
    part.height = height;
    for (int row = y; row < y + height; row++) {
        // Three bytes per pixel: in a shot 800 wide, row 2 and x 5 start at byte 3 * 1605 = 4815.
        const auto first = shot.rgb.begin() + 3 * (std::size_t(row) * shot.width + x);
        part.rgb.insert(part.rgb.end(), first, first + 3 * width);
    }
    return part;
}

Screenshot take_screenshot(const XDisplay &display, const std::string &window)
{
    const std::string path = make_temp_path("shot") + ".ppm";
    run_command({"import", "-window", window, "-depth", "8", "ppm:" + path}, nullptr,
                display.env());
    Screenshot shot = read_ppm(path);
    std::remove(path.c_str());
    return shot;
}

long band_black_pixels(const Screenshot &shot)
{
    long black = 0;
    // Counts across the shot's full width; the shot must reach down to the band's last row.
    for (int y = BAND_TOP; y < BAND_TOP + GRID_HEIGHT; y++)
        for (int x = 0; x < shot.width; x++)
            black += shot.pixel(x, y) == palette_rgb[0];
    return black;
}

bool band_equal(const Screenshot &a, const Screenshot &b)
{
    const std::size_t row_bytes = std::size_t(3) * a.width;
    const std::size_t first = BAND_TOP * row_bytes, end = (BAND_TOP + GRID_HEIGHT) * row_bytes;
    // The sizes are compared first, because std::equal would otherwise run past the end of a
    // smaller shot. Shots of different sizes are never equal.
    return a.width == b.width && a.height == b.height && a.height >= BAND_TOP + GRID_HEIGHT &&
           std::equal(a.rgb.begin() + first, a.rgb.begin() + end, b.rgb.begin() + first);
}

// The colour of pixel (x, y) of the display for the grid `cells`, or false
// for a cell outside the palette.
static bool picture_colour(const std::vector<std::uint8_t> &cells, int x, int y, Rgb &colour)
{
    const bool in_band = y >= BAND_TOP && y < BAND_TOP + GRID_HEIGHT;
    // Rows outside the band take value 0, the palette's black, without touching the cells.
    const int value = in_band ? cells[std::size_t(y - BAND_TOP) * GRID_WIDTH + x] : 0;
    if (value > 3)
        return false;
    colour = palette_rgb[value];
    return true;
}

::testing::AssertionResult shows_the_picture(const Screenshot &shot,
                                             const std::vector<std::uint8_t> &cells)
{
    // Checked before the loop, as picture_colour indexes the cells without a bound of its own.
    if (cells.size() != std::size_t(GRID_WIDTH) * GRID_HEIGHT)
        return ::testing::AssertionFailure() << cells.size() << " cells, not a whole grid";
    if (shot.width < DISPLAY_WIDTH || shot.height < DISPLAY_HEIGHT)
        return ::testing::AssertionFailure()
               << "a " << shot.width << " x " << shot.height << " shot cannot show the display";
    for (int y = 0; y < DISPLAY_HEIGHT; y++) {
        for (int x = 0; x < DISPLAY_WIDTH; x++) {
            Rgb expected;
            if (!picture_colour(cells, x, y, expected))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") shows a cell outside the palette";
            const Rgb shown = shot.pixel(x, y);
            // Stops at the first difference, row by row from the top; whatever a larger shot holds
            // beyond the display is ignored.
            if (shown != expected)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") shows (" << int(shown[0]) << ", "
                       << int(shown[1]) << ", " << int(shown[2]) << "), the picture ("
                       << int(expected[0]) << ", " << int(expected[1]) << ", " << int(expected[2])
                       << ")";
        }
    }
    return ::testing::AssertionSuccess();
}
