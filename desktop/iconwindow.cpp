// The fake icon's window, which with a tray and none there stands in for
// the tray's icon, as window managers are to take it: a small window of a
// fixed size that never takes the keyboard.  A tiling window manager
// would otherwise lay it out beside the user's windows, half the screen
// wide, and make it the active window.
//
// It stays a normal window: one of the panels' window lists, under the
// list's title, which can be iconified to bring up the list.  A utility
// window would float too, but several desktops leave those out of their
// window lists and take away their iconify; a dock is kept out of them
// altogether, and i3 lays a dock across the whole screen's edge.
#include "app/boxwarden.h"
#include "desktop/desktop.h"

#include <X11/StringDefs.h>
#include <X11/Shell.h>
#include <X11/Xatom.h>

namespace {

// Its size as the toolkit made it, given as both the least and the most
// the window may be: i3, awesome, dwm and others float a window that
// cannot be resized rather than tile it.  The shell keeps that size
// anyway (it refuses its child's requests to grow), so nothing is lost.
void fixSize()
{
	Dimension width = 0, height = 0;
	XtVaGetValues(iconShell, XtNwidth, &width, XtNheight, &height, nullptr);
	if (width == 0 || height == 0)
		return;
	XtVaSetValues(iconShell, XtNminWidth, width, XtNmaxWidth, width, XtNminHeight, height, XtNmaxHeight, height,
	              nullptr);
}

// Said outright, so that no window manager guesses another kind for a
// small window.
void markNormal()
{
	Display *display = XtDisplay(iconShell);
	const Atom normal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
	XChangeProperty(display, XtWindow(iconShell), XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
	                PropModeReplace, reinterpret_cast<const unsigned char *>(&normal), 1);
}

} // namespace

void settleIconWindow()
{
	// The button needs no focus: it takes the pointer's press and release
	// as they come.  Without WM_TAKE_FOCUS either, the window manager
	// never gives it the keyboard, nor makes it the active window.
	XtVaSetValues(iconShell, XtNinput, False, nullptr);
	fixSize();
	markNormal();
}
