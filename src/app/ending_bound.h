// ending_bound.h -- the bound that every ending keeps within: from the moment
// an ending begins (or a stop signal, or an X error, is met for the main
// thread to act on), the process ends within ENDING_BOUND_SECONDS, a message
// box's wait for its user left out. If it has not, a thread of blockca's own
// ends it: as a lost display if the X server has closed the connection,
// otherwise as a display that did not answer, naming what began the ending
// and saying what that ending could not: its own message, and what stays as
// it was. Only where the library draws through X11: an X server is what can
// hold an ending up, and elsewhere the ending waits on nothing outside the
// process (under Wine, it takes a few seconds).
#pragma once

constexpr int ENDING_BOUND_SECONDS = 2;

// Once, first thing in main, after the stop signals are blocked: starts the
// bound's thread.
void start_ending_bound();

// Starts the clock, the first time, from any thread; takes no lock and waits
// for nothing.
void bound_the_ending();

// A message box waits for its user: the clock stops, and starts again from
// the whole bound once the box is dismissed.
void pause_bound();
void resume_bound();
