// scripted_draws.h -- points the program's random source at a fixed list of
// draws for one test, and tells how many the code under test took. Code that
// asks for more draws than the script holds fails the test at once: a draw
// made up instead could send a redraw loop round for ever.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "random_source.h"

class ScriptedDraws {
public:
    explicit ScriptedDraws(std::vector<int> draws)
    {
        script() = std::move(draws);
        taken() = 0;
        random_source = next_draw;
    }
    ~ScriptedDraws() { random_source = rand; }
    ScriptedDraws(const ScriptedDraws &) = delete;
    ScriptedDraws &operator=(const ScriptedDraws &) = delete;

    std::size_t draws_taken() const { return taken(); }

private:
    static std::vector<int> &script()
    {
        static std::vector<int> draws;
        return draws;
    }
    static std::size_t &taken()
    {
        static std::size_t count;
        return count;
    }
    static int next_draw()
    {
        if (taken() >= script().size())
            throw std::out_of_range("took more than the " + std::to_string(script().size()) +
                                    " scripted draws");
        return script()[taken()++];
    }
};
