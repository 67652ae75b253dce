// Where the look goes besides the icon widget: the taskbar's picture
// always, the urgency hint and the tray when they are asked for; and the
// mail reader behind the icon's middle click, when there is one.
#include "app/boxwarden.h"
#include "desktop/desktop.h"

void startDesktop()
{
	prepareLooks();
	showLook(false);
	if (appResources.urgent || appResources.notify)
		startAttention();
	if (appResources.tray)
		startTray();
	if (mailReaderSet())
		startMailReader();
}

void showLook(bool mail)
{
	setTaskbarIcon(XtWindow(listShell), mail);
	if (appResources.fakeIcon)
		setTaskbarIcon(XtWindow(iconShell), mail);
	if (appResources.tray)
		showTrayLook(mail);
}
