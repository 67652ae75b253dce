// The watcher's windows by name, as window lists show them: each goes by
// the list's title, as its name and as its icon name, in every mode.
// GoogleTest goes ahead of Xlib, whose macros (None, Bool) it would trip on.
#include <gtest/gtest.h>

#include "tests/fixture.h"
#include "tests/x/xsession.h"

#include <memory>

using std::string;
using std::vector;

namespace {

constexpr long kT1 = 1700000000;           // Tue Nov 14 22:13:20 2023 UTC
constexpr const char *kTitle2 = "Mail at Tue Nov 14 22:13:30 2023"; // kT1 + 10

struct Mode {
	const char *what;
	vector<string> options;
	WindowManager manager;
	bool tray;                // a tray there to take the icon
	vector<string> instances; // the watcher's top-level windows, by WM_CLASS name
};

// Every name a window list may read of the window, each to be the title:
// the EWMH ones in UTF-8, and the ICCCM ones as the toolkit writes them.
void expectNamed(XSession &x, Window w, const string &title)
{
	const XSession::Text name = x.textProperty(w, "WM_NAME");
	const XSession::Text iconName = x.textProperty(w, "WM_ICON_NAME");
	EXPECT_EQ(name.bytes, title);
	EXPECT_EQ(iconName.bytes, title);
	EXPECT_EQ(iconName.type, name.type);
	for (const char *ewmh : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"}) {
		SCOPED_TRACE(ewmh);
		const XSession::Text text = x.textProperty(w, ewmh);
		EXPECT_EQ(text.bytes, title);
		EXPECT_EQ(text.type, "UTF8_STRING");
	}
}

} // namespace

TEST(Names, EveryWindowGoesByTheTitleAsNameAndIconName)
{
	const Mode modes[] = {
		{"ordinary", {}, WindowManager::twm, false, {"boxwarden"}},
		{"ordinary, international", {"-utf8"}, WindowManager::twm, false, {"boxwarden"}},
		{"fake icon", {"-fakeIcon", "-keepIcon"}, WindowManager::twm, false, {"boxwardenList", "boxwardenIcon"}},
		{"fake icon, international", {"-fakeIcon", "-iconic", "-utf8"}, WindowManager::openbox, false,
		 {"boxwardenList", "boxwardenIcon"}},
		{"tray", {"-tray"}, WindowManager::openbox, true, {"boxwardenList", "boxwardenIcon"}},
		{"tray, none there", {"-tray"}, WindowManager::openbox, false, {"boxwardenList", "boxwardenIcon"}},
	};
	for (const Mode &m : modes) {
		SCOPED_TRACE(m.what);
		XSession x(m.manager);
		std::unique_ptr<TrayProcess> tray;
		if (m.tray)
			tray = std::make_unique<TrayProcess>(x);
		TempDir dir;
		writeMailbox(dir.sub("mbox"), message("a", "s"), kT1);
		vector<string> args{"-mailbox", "mbox", "-poll", "1"};
		args.insert(args.end(), m.options.begin(), m.options.end());
		Watcher w(x, dir.path(), args);
		vector<Window> windows;
		ASSERT_TRUE(x.waitUntil([&] {
			windows.clear();
			for (const string &instance : m.instances)
				if (const Window found = x.findClient(instance))
					windows.push_back(found);
			return windows.size() == m.instances.size() &&
			       x.wmName(windows.front()).starts_with("Mail at ");
		}));

		// A delivery retitles them all.
		writeMailbox(dir.sub("mbox"), message("a", "s") + message("b", "t"), kT1 + 10);
		ASSERT_TRUE(x.waitUntil([&] {
			for (Window window : windows)
				if (x.textProperty(window, "WM_ICON_NAME").bytes != kTitle2)
					return false;
			return true;
		})) << x.textProperty(windows.back(), "WM_ICON_NAME").bytes;
		for (Window window : windows)
			expectNamed(x, window, kTitle2);
	}
}
