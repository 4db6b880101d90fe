// message_box.h -- an ending's message box, which the library shows in a
// process of its own on X11 (xmessage): that process is entered in the
// record of the run (taken.h) while the box shows, takes the stop signals as
// a shell would give them, and ends with blockca, however blockca ends.
#pragma once

// Shows the message, and waits until the user dismisses it.
void show_message_box(const char *message);

// Ends the box's process, if a box shows: for an ending that cannot wait for
// its user.
void end_message_box();
