// probe_client.cpp -- the mapped file shared with the frame probe, and the
// waits on what it reports.
#include "probe_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process.h"

Probe::Probe() : path_(make_temp_path("probe"))
{
    // The path must be new: O_EXCL refuses a file that already exists and O_NOFOLLOW a symbolic
    // link. Mode 0600 keeps other users out.
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    void *shared = MAP_FAILED;
    // A new file is empty, and touching a mapping beyond a file's end raises SIGBUS, so it gets
    // its full size first. If open or ftruncate fails, shared stays MAP_FAILED, and one check
    // covers all three calls.
    if (fd >= 0 && ftruncate(fd, sizeof(probe_state)) == 0)
        shared = mmap(nullptr, sizeof(probe_state), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared == MAP_FAILED) {
        // nothing of the tests can run without it
        std::fprintf(stderr, "cannot map the probe file %s: %s\n", path_.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    // The mapping stays valid without the descriptor.
    close(fd);
    state_ = static_cast<probe_state *>(shared);  // zero-filled by ftruncate
}

Probe::~Probe()
{
    // Must come before munmap, since it writes through state_; it also lets a viewer that is still
    // held go on.
    release();
    munmap(state_, sizeof(probe_state));
    std::remove(path_.c_str());
}

std::vector<std::string> Probe::env() const
{
    return {std::string("LD_PRELOAD=") + FRAME_PROBE_LIBRARY,
            std::string(PROBE_FILE_VARIABLE) + "=" + path_};
}

bool Probe::wait_until_loaded(double seconds) const
{
    return wait_until([&] { return state_->loaded.load() != 0; }, seconds);
}

bool Probe::wait_for_frames(probe_count count, double seconds) const
{
    return wait_until([&] { return frames() >= count; }, seconds);
}

std::vector<FrameInfo> Probe::frames_since(probe_count first) const
{
    // frames() is a count, so the last frame shown is end - 1; if first equals end, the result is
    // empty.
    const probe_count end = frames();
    std::vector<FrameInfo> infos;
    for (probe_count n = first; n < end; n++) {
        // Frames n and n + recent_frame_count share a slot.
        const frame_record &record = state_->recent[n % recent_frame_count];
        infos.push_back({record.frame.load(), record.draws.load(), record.keys.load()});
    }
    // the ring may have moved on while it was read
    const probe_count oldest_kept = frames() - recent_frame_count;
    // Strictly greater, because the next frame to be shown reuses the slot of oldest_kept. Were
    // the ring 100 slots, with 250 frames shown, first would have to be 151 or more.
    EXPECT_GT(first, oldest_kept) << "the probe no longer keeps frame " << first;
    for (const FrameInfo &info : infos)
        EXPECT_TRUE(info.frame >= first && info.frame < end) << "slot overwritten";
    return infos;
}

probe_count Probe::wait_for_frame(probe_count first,
                                  const std::function<bool(const FrameInfo &)> &wanted,
                                  double seconds) const
{
    probe_count found = -1;
    probe_count next = first;
    wait_until(
        [&] {
            for (const FrameInfo &info : frames_since(next)) {
                if (wanted(info)) {
                    found = info.frame;
                    return true;
                }
                // The next poll starts after the frames already examined, so a long wait does not
                // ask for ones the ring has dropped.
                next = info.frame + 1;
            }
            return false;
        },
        seconds);
    return found;
}

int Probe::releases(const std::string &key_name) const
{
    // The order gives the index into releases: "F3" is 3.
    const char *const names[probed_key_count] = {"Escape", "F1", "F2", "F3", "F4", "F5"};
    for (int k = 0; k < probed_key_count; k++)
        if (key_name == names[k])
            return state_->releases[k].load();
    ADD_FAILURE() << "the probe does not follow the key " << key_name;
    return 0;
}

bool Probe::hold(double seconds)
{
    state_->hold_requested.store(1);
    return wait_until([&] { return state_->holding.load() != 0; }, seconds);
}

bool Probe::step(double seconds)
{
    // Read before the step is requested, or a quick frame might already be counted and the wait
    // would time out. The holding flag alone is not enough, as it may still be set from the
    // previous hold.
    const probe_count shown = frames();
    state_->steps.fetch_add(1);
    // the next hold comes after the frame that was held has been shown
    return wait_until([&] { return frames() > shown && state_->holding.load() != 0; }, seconds);
}

std::vector<std::uint8_t> Probe::held_cells() const
{
    const unsigned char *first = &state_->band[0][0];
    return {first, first + sizeof state_->band};
}

bool Probe::wait_until_ending_held(double seconds) const
{
    return wait_until([&] { return state_->ending_held.load() != 0; }, seconds);
}

void Probe::release()
{
    // Cleared first, so that a viewer let go from a frame hold is not then caught at its ending.
    state_->hold_ending_requested.store(0);
    state_->hold_requested.store(0);
    // a viewer that died while held never clears the flag: do not wait for ever
    wait_until([&] { return state_->holding.load() == 0; }, 5);
}
