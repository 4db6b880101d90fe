// rules.h -- the block rule table lois, its four rule constructors and the two
// generators that rebuild the whole rule set.
#pragma once

// Block index: the four cells of a 2 x 2 block, two bits each, TL lowest.
//
//   bit:    7 6 | 5 4 | 3 2 | 1 0
//   cell:    BR |  BL |  TR |  TL       index = TL + 4 TR + 16 BL + 64 BR
//
// with TL (x, y), TR (x + 1, y), BL (x, y + 1), BR (x + 1, y + 1), y downwards.

// lois[index][k]: the new value of position k (0 TL, 1 TR, 2 BL, 3 BR) of the
// block whose present content is index. Every entry a constructor writes holds
// its own index's four values rearranged, so a generation conserves the count
// of each cell value. All zeros until the first rule set is built.
extern signed char lois[256][4];

void loi_duplique(int index);       // identity
void loi_permut_droite(int index);  // clockwise quarter turn, as seen on screen
void loi_permut_gauche(int index);  // counter-clockwise quarter turn
void loi_permut_rand(int index);    // 16 random swaps of two distinct positions

// Mixed rule set: each entry the identity (one draw in three) or a quarter turn.
void ensemble_lois_melange();
// Random rule set: each entry built by loi_permut_rand.
void ensemble_lois_rand();
