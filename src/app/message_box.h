// message_box.h -- an ending's message box, which the library shows in a
// process of its own on X11 (xmessage): that process takes the stop signals
// as a shell would give them, and ends with blockca, however blockca ends.
#pragma once

// Shows the message, and waits until the user dismisses it. Call on the main
// thread, which lives until the process ends.
void show_message_box(const char *message);
