// update_bench.cpp -- the cost of one generation through the oracle and each
// update path of update_path_list.h that the processor offers (each checked
// against the oracle first); when an X display is reachable, of a whole frame
// as the viewer runs it and of its display step alone (show_grid), with the
// screen drawn through shared memory and through a plain image; and of F1's
// and F2's fills; then the ratios between them, all measured in this one run.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame.h"
#include "grid.h"
#include "grid_values.h"
#include "reference_update.h"
#include "rules.h"
#include "screen_memory.h"
#include "update_paths.h"

namespace {

BITMAP *buffer;  // the back buffer, when there is a screen

// Fixed seed, so every benchmark starts from the same grid and rule set.
void prepare_grid()
{
    std::srand(1);
    init_plan_rand();
    ensemble_lois_melange();
}

// A run counts towards the ratios only once its benchmark has checked what it
// timed; one that ends with SkipWithError never gets this counter. (Google
// Benchmark itself names a failed run differently from one version to the
// next.)
const char *const checked = "checked";

void mark_checked(benchmark::State &state) { state.counters[checked] = 1; }

// One generation at (phase_x, phase_y): the oracle's, or a path's.
using generation_function = std::function<void(int, int)>;

// Before it is timed, one generation through `update` must give what the
// oracle gives at each phase pair, or the benchmark would time a wrong update.
bool matches_oracle(const generation_function &update)
{
    const int phases[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    for (const auto &phase : phases) {
        prepare_grid();
        reference_update_plan(phase[0], phase[1]);
        const grid_bytes expected = save_grid();
        prepare_grid();
        update(phase[0], phase[1]);
        if (save_grid() != expected)
            return false;
    }
    return true;
}

void generations(benchmark::State &state, const generation_function &update, bool is_oracle)
{
    if (!is_oracle && !matches_oracle(update)) {
        state.SkipWithError("this update does not give the oracle's grid");
        return;
    }
    prepare_grid();
    int phase_x = 0, phase_y = 0;
    for (auto _ : state) {
        update(phase_x, phase_y);
        phase_x ^= 1;
        phase_y ^= 1;
        benchmark::ClobberMemory();
    }
    mark_checked(state);
}

std::string generation_name(update_path path)
{
    return std::string("generation/") + update_path_name(path);
}

// What a batch of frames runs, each frame once: a whole frame of the
// viewer's loop with no key held, or only its display step.
enum class frame_kind { whole_frame, show_grid };
const frame_kind frame_kinds[] = {frame_kind::whole_frame, frame_kind::show_grid};
const char *const frame_kind_names[] = {"frame", "show_grid"};

// How the screen reaches the X server (screen_memory.h): shared memory, as
// the viewer draws where the server can attach its memory, and a plain
// image, as it draws where the server cannot (in a container, say). Each
// benchmark of frames draws through one; its results are named after the
// frame kind, with the image's suffix.
struct image_way {
    screen_image image;
    const char *benchmark_name;
    const char *suffix;
};
const image_way image_ways[] = {{screen_image::shared_memory, "frames", ""},
                                {screen_image::plain, "frames_plain_image", "/plain_image"}};
screen_image mode_image;  // what the display mode set now draws through

// The display mode, set anew where it draws through another image.
void set_mode_drawing_through(screen_image image)
{
    if (image == mode_image)
        return;
    set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    set_screen_image(image);
    if (set_gfx_mode(GFX_AUTODETECT, DISPLAY_WIDTH, DISPLAY_HEIGHT, 0, 0) != 0) {
        std::fprintf(stderr, "cannot set %d x %d again: %s\n", DISPLAY_WIDTH, DISPLAY_HEIGHT,
                     allegro_error);
        std::exit(1);
    }
    mode_image = image;
    load_palette();
    resend_whole_screen();
}

void frame(frame_kind kind, int &phase_x, int &phase_y)
{
    switch (kind) {
    case frame_kind::whole_frame:
        run_frame(buffer, phase_x, phase_y);
        break;
    case frame_kind::show_grid:
        show_grid(buffer);
        break;
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The X server draws a frame after the program has sent it, and shares the
// machine. So the two kinds of frame run in alternating batches, each timed
// from an idle server until the server has drawn the batch's last frame
// (vsync waits for that on X11), and each batch's time per frame counts once
// towards a median.
void frames(benchmark::State &state, const image_way &way)
{
    set_mode_drawing_through(way.image);
    prepare_grid();
    const grid_value_counts counts = count_grid_values();  // a frame only rearranges cells
    const int batch = 50;
    std::vector<double> microseconds[std::size(frame_kinds)];
    int phase_x = 0, phase_y = 0;
    for (auto _ : state) {
        for (frame_kind kind : frame_kinds) {
            vsync();
            auto start = std::chrono::steady_clock::now();
            for (int f = 0; f < batch; f++)
                frame(kind, phase_x, phase_y);
            vsync();
            std::chrono::duration<double, std::micro> took =
                std::chrono::steady_clock::now() - start;
            microseconds[int(kind)].push_back(took.count() / batch);
        }
    }
    for (frame_kind kind : frame_kinds)
        state.counters[std::string(frame_kind_names[int(kind)]) + way.suffix] =
            median(microseconds[int(kind)]);
    if (count_grid_values() != counts)
        state.SkipWithError("the frames did not conserve the cell values");
    else
        mark_checked(state);
}

void fills(benchmark::State &state, void (*fill)())
{
    prepare_grid();
    for (auto _ : state) {
        fill();
        benchmark::ClobberMemory();
    }
    mark_checked(state);  // the fills' own tests check what they draw
}

const image_way *image_way_named(const std::string &benchmark_name)
{
    for (const image_way &way : image_ways)
        if (benchmark_name == way.benchmark_name)
            return &way;
    return nullptr;
}

// Prints the usual table and keeps each benchmark's CPU time for the ratios:
// on a shared machine, wall time also counts the time spent waiting for a core.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}  // plain text, fit for a log

    std::map<std::string, double> microseconds;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.counters.count(checked) == 0)
                continue;
            const image_way *way = image_way_named(run.run_name.function_name);
            if (way != nullptr) {
                for (const char *kind : frame_kind_names)
                    microseconds[std::string(kind) + way->suffix] =
                        run.counters.at(std::string(kind) + way->suffix);
            } else {
                microseconds[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }
};

void print_ratio(const RatioReporter &r, const std::string &slow, const std::string &fast)
{
    auto s = r.microseconds.find(slow), f = r.microseconds.find(fast);
    if (s != r.microseconds.end() && f != r.microseconds.end())
        std::printf("  %-44s %8.2f\n", (slow + " / " + fast).c_str(), s->second / f->second);
}

void print_summary(const RatioReporter &r)
{
    std::printf("\nmicroseconds of CPU time per iteration (frames: median wall time):\n");
    for (const auto &[name, us] : r.microseconds)
        std::printf("  %-44s %10.2f\n", name.c_str(), us);
    std::printf("\nratios, measured in this run:\n");
    for (int path = 0; path < UPDATE_PATH_COUNT; path++)
        print_ratio(r, "generation/oracle", generation_name(static_cast<update_path>(path)));
    // each slower path against the fastest here, as a check on the slower ones
    const update_path fastest = update_path_chosen();
    for (int path = 0; path < fastest; path++)
        print_ratio(r, generation_name(static_cast<update_path>(path)), generation_name(fastest));
    // the frame against its floor, the display step alone, through each image;
    // then a plain image's frame against shared memory's
    for (const image_way &way : image_ways)
        print_ratio(r, std::string("frame") + way.suffix, std::string("show_grid") + way.suffix);
    print_ratio(r, "frame/plain_image", "frame");
    print_ratio(r, "show_grid/plain_image", "show_grid");
    for (const image_way &way : image_ways) {
        auto frame_us = r.microseconds.find(std::string("frame") + way.suffix);
        if (frame_us != r.microseconds.end())
            std::printf("%sframes per second%s: %.0f\n", way.suffix[0] ? "" : "\n",
                        way.suffix[0] ? ", through a plain image" : "", 1e6 / frame_us->second);
    }
    std::printf("update_plan uses the %s path\n", update_path_name(update_path_chosen()));
}

// A reachable X display gives the frame benchmarks; without one, the rest run
// on the library started with no display.
bool start_library()
{
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == '\0') {
        install_allegro(SYSTEM_NONE, &errno, atexit);
        return false;
    }
    if (allegro_init() != 0) {
        std::fprintf(stderr, "cannot open the X display %s\n", std::getenv("DISPLAY"));
        std::exit(1);
    }
    set_screen_image(screen_image::shared_memory);
    mode_image = screen_image::shared_memory;
    if (set_gfx_mode(GFX_AUTODETECT, DISPLAY_WIDTH, DISPLAY_HEIGHT, 0, 0) != 0) {
        std::fprintf(stderr, "cannot set %d x %d: %s\n", DISPLAY_WIDTH, DISPLAY_HEIGHT,
                     allegro_error);
        std::exit(1);
    }
    load_palette();
    buffer = create_bitmap(SCREEN_W, SCREEN_H);
    clear_bitmap(buffer);
    return true;
}

void register_benchmarks(bool have_screen)
{
    benchmark::RegisterBenchmark("generation/oracle", generations, reference_update_plan, true)
        ->Unit(benchmark::kMicrosecond);
    for (int index = 0; index < UPDATE_PATH_COUNT; index++) {
        const update_path path = static_cast<update_path>(index);
        if (!update_path_available(path))
            continue;
        const generation_function through_path = [path](int phase_x, int phase_y) {
            update_plan_with(path, phase_x, phase_y);
        };
        benchmark::RegisterBenchmark(generation_name(path).c_str(), generations, through_path,
                                     false)
            ->Unit(benchmark::kMicrosecond);
    }
    if (have_screen)
        for (const image_way &way : image_ways)
            benchmark::RegisterBenchmark(way.benchmark_name, frames, way)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(3.0);
    benchmark::RegisterBenchmark("F1_init_plan_rand", fills, init_plan_rand)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("F2_init_plan_rect", fills, init_plan_rect)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char **argv)
{
    const bool have_screen = start_library();
    plan = create_bitmap(GRID_WIDTH, GRID_HEIGHT);
    if (plan == nullptr) {
        std::fprintf(stderr, "creation bitmaps\n");
        return 1;
    }
    if (!have_screen)
        std::printf("no X display: the frame benchmarks are left out\n");

    benchmark::Initialize(&argc, argv);
    register_benchmarks(have_screen);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
END_OF_MAIN()
