// The watcher's notifications on servers other than dunst: xfce4-notifyd,
// which keeps a log of them, and notify-osd, an older protocol's server.
// Each test leaves a screenshot in the folder BOXWARDEN_SHOTS names, when
// it is set, for a person to look at.
// GoogleTest goes ahead of Xlib, whose macros (None, Bool) it would trip on.
#include <gtest/gtest.h>

#include "tests/fixture.h"
#include "tests/x/sessionbus.h"
#include "tests/x/xsession.h"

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

	// Started, its first poll done.
	bool watch()
	{
		writeMailbox(dir.sub("mbox"), "", kT1);
		w = std::make_unique<Watcher>(x, dir.path(),
		                              vector<string>{"-mailbox", "mbox", "-poll", "1", "-debug", "-notify"},
		                              bus.environment());
		return w->waitForOutput("rescanMailbox 1\n", 2);
	}

	// The mailbox made bytes, at a later time; the poll that read it done.
	bool deliver(const string &bytes)
	{
		const int polls = occurrences(w->out(), "rescanMailbox 1\n");
		writeMailbox(dir.sub("mbox"), bytes, kT1 + 1);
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

// xfce4-notifyd shows the notification and logs it; closed by the id it
// gave, it leaves the screen and stays in the log.
TEST(Servers, XfceNotifyd)
{
	Watched<XfceNotifyd> t;
	ASSERT_TRUE(t.server.running());
	ASSERT_TRUE(t.watch());
	ASSERT_TRUE(t.deliver(message("Ann <ann@x>", "hello")));
	ASSERT_TRUE(t.monitor.waitForCalls(1)) << t.w->err();
	EXPECT_TRUE(t.x.waitUntil([&] { return t.server.windows() == 1; }));
	keepScreenshot(t.x, "xfce4-notifyd.png");
	const auto logged = [&] { return occurrences(t.server.log(), "summary=1 new message\nbody=Ann: hello\n"); };
	EXPECT_TRUE(t.x.waitUntil([&] { return logged() == 1; })) << t.server.log();
	// It names the program by the desktop entry of the hints, and keeps
	// the picture among its icons.
	EXPECT_EQ(occurrences(t.server.log(), "app_name=boxwarden\n"), 1) << t.server.log();
	EXPECT_EQ(occurrences(t.server.log(), "app_icon="), 1) << t.server.log();
	EXPECT_EQ(t.w->err(), "");

	const vector<unsigned long> ids = t.monitor.answers();
	ASSERT_EQ(ids.size(), 1u);
	EXPECT_EQ(t.call("CloseNotification", "uint32:" + std::to_string(ids[0])), "\n");
	EXPECT_TRUE(t.x.waitUntil([&] { return t.server.windows() == 0; }));
	EXPECT_EQ(logged(), 1) << t.server.log();
}

// notify-osd, a server of the protocol's version 1.1, shows it in a
// bubble of its own.
TEST(Servers, NotifyOsd)
{
	Watched<NotifyOsd> t;
	ASSERT_TRUE(t.server.running());
	const string information = t.call("GetServerInformation");
	RecordProperty("GetServerInformation", information);
	std::cout << "notify-osd: GetServerInformation: " << information;
	EXPECT_TRUE(information.starts_with("   notify-osd   ")) << information;
	ASSERT_TRUE(t.watch());
	ASSERT_TRUE(t.deliver(message("Ann <ann@x>", "hello")));
	ASSERT_TRUE(t.monitor.waitForCalls(1)) << t.w->err();
	// It shows a bubble for some seconds, whatever the call asks.
	EXPECT_TRUE(t.x.waitUntil([&] { return t.server.windows() == 1; }));
	keepScreenshot(t.x, "notify-osd.png");
	const vector<unsigned long> ids = t.monitor.answers();
	ASSERT_EQ(ids.size(), 1u);
	EXPECT_NE(ids[0], 0u);
	EXPECT_EQ(t.w->err(), "");
}
