// A window's title where window lists read it.  The toolkit writes
// WM_NAME from the title and WM_ICON_NAME from the icon name, which would
// otherwise stay the widget's name: window lists that show icon names
// (libwnck's, as in MATE) and window managers drawing an iconified window
// showed "boxwardenList" or "boxwardenIcon".  Desktops read the EWMH names
// before those, so they carry the same title, in UTF-8.
#include "app/boxwarden.h"
#include "desktop/desktop.h"

#include <X11/Shell.h>

#include <cstring>

namespace {

void setUtf8Property(Display *display, Window window, const char *name, const char *text)
{
	XChangeProperty(display, window, XInternAtom(display, name, False), XInternAtom(display, "UTF8_STRING", False), 8,
	                PropModeReplace, reinterpret_cast<const unsigned char *>(text),
	                static_cast<int>(std::strlen(text)));
}

} // namespace

// A window is retitled only with the watcher's own words and a time, in
// ASCII, which is UTF-8 as it stands; a title given before the window is
// made (the list's, for the fake icon) is left to the toolkit alone.
void setWindowTitle(Widget shell, const char *title)
{
	XtVaSetValues(shell, XtNtitle, title, XtNiconName, title, nullptr);
	if (!XtIsRealized(shell))
		return;
	Display *display = XtDisplay(shell);
	setUtf8Property(display, XtWindow(shell), "_NET_WM_NAME", title);
	setUtf8Property(display, XtWindow(shell), "_NET_WM_ICON_NAME", title);
}
