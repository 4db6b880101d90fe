// display_loss.h -- a lost X display ends the viewer at once through
// end_viewer, whichever thread meets the loss, and whatever ending it meets:
// one line on stderr names the display.
#pragma once

// Call before the library opens the display. Does nothing where the library
// does not draw through X11.
void end_on_lost_display();
