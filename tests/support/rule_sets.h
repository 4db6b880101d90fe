// rule_sets.h -- whole rule sets that the tests build with the rule
// constructors, for a known outcome: every block kept, or every block turned.
#pragma once

#include "rules.h"

// Every entry the identity: a generation leaves the grid as it was.
inline void identity_rules()
{
    for (int index = 0; index < 256; index++)
        loi_duplique(index);
}

// Every entry the clockwise quarter turn.
inline void clockwise_rules()
{
    for (int index = 0; index < 256; index++)
        loi_permut_droite(index);
}
