// grid.h -- the cell grid plan and the operations that fill and advance it.
#pragma once

struct BITMAP;  // the library's bitmap: allegro.h defines it

// The grid's size in cells: even both ways, so that 2 x 2 blocks cover it
// exactly at either partition phase.
constexpr int GRID_WIDTH = 800;
constexpr int GRID_HEIGHT = 300;

// The grid: a GRID_WIDTH x GRID_HEIGHT memory bitmap at 8 bits per pixel, one
// byte per cell, cell (x, y) at plan->line[y][x]. Every cell holds 0 to 3 from
// the first fill on, and every operation here keeps it so. That is a
// precondition of update_plan: a cell outside 0 to 3 gives its block an
// unspecified new content, though never a read outside lois, since every path
// keeps its block index to 0-255.
extern BITMAP *plan;

// One generation in place: every 2 x 2 block of the partition placed at
// (phase_x, phase_y), each 0 or 1, is replaced by its entry of lois. With a
// phase of 1 the last block column or row wraps around to column or row 0.
void update_plan(int phase_x, int phase_y);

// Random noise: about two thirds 0, the rest 1, 2 and 3 in equal shares.
void init_plan_rand();

// 1100 random filled rectangles over the current content, clipped at the
// right and bottom edges; rectangle k has the value k mod 4.
void init_plan_rect();
