// rules.cpp -- the block rule table and the constructors and generators that fill it.
// Every random choice takes one draw of random_source, in the order given here.
#include "rules.h"

#include <cstdlib>

#include "random_source.h"

int (*random_source)() = rand;

signed char lois[256][4];

// cell values of a block index, in position order TL, TR, BL, BR
static int cell_tl(int index) { return index & 3; }
static int cell_tr(int index) { return (index >> 2) & 3; }
static int cell_bl(int index) { return (index >> 4) & 3; }
static int cell_br(int index) { return (index >> 6) & 3; }

static void set_loi(int index, int tl, int tr, int bl, int br)
{
    lois[index][0] = static_cast<signed char>(tl);
    lois[index][1] = static_cast<signed char>(tr);
    lois[index][2] = static_cast<signed char>(bl);
    lois[index][3] = static_cast<signed char>(br);
}

void loi_duplique(int index)
{
    set_loi(index, cell_tl(index), cell_tr(index), cell_bl(index), cell_br(index));
}

// TL's value moves to TR, TR's to BR, BR's to BL, BL's to TL
void loi_permut_droite(int index)
{
    set_loi(index, cell_bl(index), cell_tl(index), cell_br(index), cell_tr(index));
}

// TL's value moves to BL, BL's to BR, BR's to TR, TR's to TL
void loi_permut_gauche(int index)
{
    set_loi(index, cell_tr(index), cell_br(index), cell_tl(index), cell_bl(index));
}

// Each swap exchanges two different positions, so the result is always one of
// the 12 even arrangements of the block: a redraw replaces a second position
// equal to the first, rather than letting the swap do nothing.
void loi_permut_rand(int index)
{
    int cells[4] = {cell_tl(index), cell_tr(index), cell_bl(index), cell_br(index)};

    for (int swap = 0; swap < 16; swap++) {
        int p = random_source() % 4;
        int q = random_source() % 4;
        while (q == p)
            q = random_source() % 4;
        int kept = cells[p];
        cells[p] = cells[q];
        cells[q] = kept;
    }
    set_loi(index, cells[0], cells[1], cells[2], cells[3]);
}

void ensemble_lois_melange()
{
    for (int index = 0; index < 256; index++) {
        if (random_source() % 3 == 0)
            loi_duplique(index);
        else if (random_source() % 2 == 1)
            loi_permut_droite(index);
        else
            loi_permut_gauche(index);
    }
}

void ensemble_lois_rand()
{
    for (int index = 0; index < 256; index++)
        loi_permut_rand(index);
}
