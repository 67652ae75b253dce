// The watcher's notifications on servers other than dunst: xfce4-notifyd,
// which keeps a log of them, and notify-osd, an older protocol's server.
// Each test leaves a screenshot in the folder BOXWARDEN_SHOTS names, when
// it is set, for a person to look at.
// GoogleTest goes ahead of Xlib, whose macros (None, Bool) it would trip on.
#include <gtest/gtest.h>

#include "tests/fixture.h"
#include "tests/x/sessionbus.h"
#include "tests/x/xsession.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

using std::string;
using std::vector;

namespace {

constexpr long kT1 = 1700000000;

// A watcher with -notify on its mailbox "mbox", empty at first, and the
// server on the test's bus and display; the watcher stopped first.
template <class Server> struct Watched {
	XSession x;
	SessionBus bus;
	Server server{x, bus};
	BusMonitor monitor{bus};
	TempDir dir;
	std::unique_ptr<Watcher> w;

	long mtime = kT1;

	// Started, its first poll done; the pointer where no window of the
	// watcher's is, since its coming into the list is the user looking.
	bool watch(const vector<string> &args = {})
	{
		if (x.run("xdotool mousemove 1023 767") != 0)
			return false;
		writeMailbox(dir.sub("mbox"), "", mtime);
		vector<string> all{"-mailbox", "mbox", "-poll", "1", "-debug", "-notify"};
		all.insert(all.end(), args.begin(), args.end());
		w = std::make_unique<Watcher>(x, dir.path(), all, bus.environment());
		return w->waitForOutput("rescanMailbox 1\n", 2);
	}

	// The mailbox made bytes, at a later time; the poll that read it done.
	bool deliver(const string &bytes)
	{
		const int polls = occurrences(w->out(), "rescanMailbox 1\n");
		writeMailbox(dir.sub("mbox"), bytes, ++mtime);
		return w->waitForOutput("rescanMailbox 1\n", polls + 2);
	}

	// A method of the server's, called by hand: the values of its answer
	// as dbus-send prints them, on a line; nothing if it failed.
	string call(const string &method, const string &args = "")
	{
		return bus.run("dbus-send --session --print-reply=literal --dest=org.freedesktop.Notifications "
		               "/org/freedesktop/Notifications org.freedesktop.Notifications." +
		               method + " " + args + " && echo");
	}
};

// The screen as it is now, as name in BOXWARDEN_SHOTS, if it is set.
void keepScreenshot(XSession &x, const string &name)
{
	const char *folder = std::getenv("BOXWARDEN_SHOTS");
	if (!folder || !*folder)
		return;
	std::filesystem::create_directories(folder);
	EXPECT_TRUE(x.screenshot(string(folder) + "/" + name));
}

} // namespace

// xfce4-notifyd shows the notification and logs it; the second replaces
// it on screen (the log keeps both); once the user looks at the list the
// watcher closes it, and it leaves the screen, though not the log.
TEST(Servers, XfceNotifyd)
{
	Watched<XfceNotifyd> t;
	ASSERT_TRUE(t.server.running());
	ASSERT_TRUE(t.watch());
	const string ann = message("Ann <ann@x>", "hello");
	ASSERT_TRUE(t.deliver(ann));
	ASSERT_TRUE(t.monitor.waitForCalls(1)) << t.w->err();
	EXPECT_TRUE(t.x.waitUntil([&] { return t.server.windows() == 1; }));
	const auto logged = [&](const string &entry) { return occurrences(t.server.log(), entry); };
	const string first = "summary=1 new message\nbody=Ann: hello\n";
	EXPECT_TRUE(t.x.waitUntil([&] { return logged(first) == 1; })) << t.server.log();
	// It names the program by the desktop entry of the hints, and keeps
	// the picture among its icons.
	EXPECT_EQ(logged("app_name=boxwarden\n"), 1) << t.server.log();
	EXPECT_EQ(logged("app_icon="), 1) << t.server.log();

	ASSERT_TRUE(t.deliver(ann + message("Bob <bob@x>", "again")));
	ASSERT_TRUE(t.monitor.waitForCalls(2)) << t.w->err();
	const string second = "summary=2 new messages\nbody=Ann: hello\\nBob: again\n";
	EXPECT_TRUE(t.x.waitUntil([&] { return logged(second) == 1; })) << t.server.log();
	EXPECT_EQ(t.server.windows(), 1);
	keepScreenshot(t.x, "xfce4-notifyd.png");
	EXPECT_EQ(t.w->err(), "");

	const Window list = t.x.findClient("boxwarden");
	ASSERT_EQ(t.x.run("xdotool mousemove --window " + std::to_string(list) + " 5 5"), 0);
	EXPECT_TRUE(t.x.waitUntil([&] { return t.server.windows() == 0; }));
	EXPECT_EQ(t.monitor.closes(), vector<unsigned long>{t.monitor.answers()[0]});
	EXPECT_EQ(logged(first) + logged(second), 2) << t.server.log();
}

// notify-osd, a server of the protocol's version 1.1, shows it in a
// bubble of its own, with the picture, which it reads from that version's
// hint only.
TEST(Servers, NotifyOsd)
{
	Watched<NotifyOsd> t;
	ASSERT_TRUE(t.server.running());
	const string information = t.call("GetServerInformation");
	RecordProperty("GetServerInformation", information);
	std::cout << "notify-osd: GetServerInformation: " << information;
	EXPECT_TRUE(information.starts_with("   notify-osd   ")) << information;
	// The picture all blue, that it may be found on screen.
	ASSERT_TRUE(t.watch({"-xrm", "*iconMailForeground: blue", "-xrm", "*iconMailBackground: blue"}));
	ASSERT_TRUE(t.deliver(message("Ann <ann@x>", "hello")));
	ASSERT_TRUE(t.monitor.waitForCalls(1)) << t.w->err();
	// It shows a bubble for some seconds, whatever the call asks.
	EXPECT_TRUE(t.x.waitUntil([&] { return t.server.windows() == 1; }));
	EXPECT_EQ(t.monitor.calls()[0].imageHint, "image_data");
	const auto blue = [&] {
		const vector<unsigned long> screen = t.x.image(DefaultRootWindow(t.x.display()));
		return std::count_if(screen.begin(), screen.end(), [](unsigned long pixel) {
			return (pixel & 0xff) > 0xc0 && (pixel >> 8 & 0xff) < 0x40 && (pixel >> 16 & 0xff) < 0x40;
		});
	};
	EXPECT_TRUE(t.x.waitUntil([&] { return blue() > 400; })) << blue() << " blue pixels";
	keepScreenshot(t.x, "notify-osd.png");
	const vector<unsigned long> ids = t.monitor.answers();
	ASSERT_EQ(ids.size(), 1u);
	EXPECT_NE(ids[0], 0u);
	EXPECT_EQ(t.w->err(), "");
}
