// reference_update.h -- the plain update: one generation cell by cell through
// the library's pixel accessors, exactly as the algorithm reads. Slow; the
// oracle that every fast update path must match, byte for byte.
#pragma once

void reference_update_plan(int phase_x, int phase_y);
