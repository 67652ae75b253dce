// The icon's own small window under tiling window managers (i3, awesome):
// the tray's icon standing alone with no tray there, and the fake icon.
// It floats at its own small size instead of taking half the screen, and
// the user's window keeps the focus; a click on it still shows the list.
// GoogleTest goes ahead of Xlib, whose macros (None, Bool) it would trip on.
#include <gtest/gtest.h>

#include "tests/fixture.h"
#include "tests/x/xsession.h"

#include <chrono>
#include <memory>

using std::string;
using std::vector;

namespace {

constexpr long kT1 = 1700000000;
constexpr int kScreenWidth = 1024; // XSession's screen

// Xvfb gives each client its windows from a base of its own, above the
// lowest 21 bits of their ids.
bool sameClient(Window a, Window b)
{
	return a && b && (a >> 21) == (b >> 21);
}

// A property of format 32 of any type (WINDOW, ATOM): its values.
vector<unsigned long> values(Display *display, Window w, const char *property)
{
	vector<unsigned long> result;
	Atom type = None;
	int format = 0;
	unsigned long items = 0, after = 0;
	unsigned char *data = nullptr;
	if (XGetWindowProperty(display, w, XInternAtom(display, property, False), 0, 64, False, AnyPropertyType, &type,
	                       &format, &items, &after, &data) == Success &&
	    data && format == 32) {
		const auto *longs = reinterpret_cast<const unsigned long *>(data);
		result.assign(longs, longs + items);
	}
	if (data)
		XFree(data);
	return result;
}

// A tiling window manager with a terminal of the user's open on it, the
// active window.
struct Desk {
	XSession x;
	TempDir home;
	pid_t terminal = -1;
	Window term = 0;

	explicit Desk(WindowManager manager) : x(manager)
	{
		terminal = spawn({"xterm"}, {"DISPLAY=" + x.displayName(), "HOME=" + home.path(), "LANG=C", "LC_ALL=C"});
		term = x.waitForShown("xterm");
	}
	~Desk() { stopProcess(terminal); }
	Desk(const Desk &) = delete;
	Desk &operator=(const Desk &) = delete;

	// The terminal is the active window and has the keyboard.
	bool termHasFocus()
	{
		const vector<unsigned long> active = values(x.display(), DefaultRootWindow(x.display()), "_NET_ACTIVE_WINDOW");
		Window focus = 0;
		int revert = 0;
		XGetInputFocus(x.display(), &focus, &revert);
		return active.size() == 1 && active[0] == term && sameClient(focus, term);
	}
	// ... and stays so for a while (a window manager focuses a new window
	// as it takes it in, or a moment later).
	bool termKeepsFocus()
	{
		return !x.waitUntil([&] { return !termHasFocus(); }, std::chrono::milliseconds(3000));
	}
	string focusText()
	{
		const vector<unsigned long> active = values(x.display(), DefaultRootWindow(x.display()), "_NET_ACTIVE_WINDOW");
		Window focus = 0;
		int revert = 0;
		XGetInputFocus(x.display(), &focus, &revert);
		return "active " + (active.empty() ? string("none") : std::to_string(active[0])) + ", focus " +
		       std::to_string(focus) + ", terminal " + std::to_string(term);
	}
	int width(Window w) { return x.attributes(w).width; }
	int height(Window w) { return x.attributes(w).height; }
	// i3's word for the window: floating ("auto_on", "user_on") or tiled
	// ("auto_off", "user_off"); empty when i3 does not hold it.
	string i3Floating(Window w)
	{
		const string script =
			"import json, sys\n"
			"def walk(n):\n"
			"    if n.get('window') == " + std::to_string(w) + ":\n"
			"        print(n.get('floating'))\n"
			"    for c in n.get('nodes', []) + n.get('floating_nodes', []):\n"
			"        walk(c)\n"
			"walk(json.load(sys.stdin))\n";
		string out = x.output("i3-msg -s '" + x.i3Socket() + "' -t get_tree | python3 -c \"" + script + "\"");
		while (!out.empty() && out.back() == '\n')
			out.pop_back();
		return out;
	}
};

struct Case {
	const char *what;
	vector<string> options;
};

const Case kIconsOfTheirOwn[] = {
	{"tray, none there", {"-tray"}},
	{"fake icon", {"-fakeIcon", "-iconic"}},
};

// The icon shows at its own size, which is small, floating where it is;
// the terminal keeps the whole width of the screen, and the focus.
void expectFloatingWithoutFocus(Desk &d, WindowManager manager)
{
	for (const Case &c : kIconsOfTheirOwn) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(d.x.waitUntil([&] { return d.termHasFocus(); })) << d.focusText();
		TempDir dir;
		writeMailbox(dir.sub("mbox"), message("a", "s"), kT1);
		vector<string> args{"-mailbox", "mbox", "-poll", "1"};
		args.insert(args.end(), c.options.begin(), c.options.end());
		auto w = std::make_unique<Watcher>(d.x, dir.path(), args);
		const Window icon = d.x.waitForShown("boxwardenIcon");
		ASSERT_NE(icon, 0u);
		if (manager == WindowManager::i3) {
			EXPECT_TRUE(d.x.waitUntil([&] { return d.i3Floating(icon) == "auto_on"; })) << d.i3Floating(icon);
		}

		EXPECT_TRUE(d.termKeepsFocus());
		EXPECT_LT(d.width(icon), kScreenWidth / 10);
		EXPECT_LT(d.height(icon), kScreenWidth / 10);
		EXPECT_GT(d.width(d.term), kScreenWidth * 9 / 10);

		// Its button still takes a click, without the focus.
		ASSERT_EQ(d.x.run("xdotool mousemove --window " + std::to_string(icon) + " 20 20 click 1"), 0);
		EXPECT_NE(d.x.waitForShown("boxwardenList"), 0u);
		w.reset();
		ASSERT_TRUE(d.x.waitUntil([&] { return d.x.clients("boxwardenList").empty(); }));
	}
}

} // namespace

TEST(Tiling, I3FloatsTheIconAndLeavesTheFocus)
{
	Desk d(WindowManager::i3);
	ASSERT_NE(d.term, 0u);
	expectFloatingWithoutFocus(d, WindowManager::i3);
}

TEST(Tiling, AwesomeFloatsTheIconAndLeavesTheFocus)
{
	Desk d(WindowManager::awesome);
	ASSERT_NE(d.term, 0u);
	expectFloatingWithoutFocus(d, WindowManager::awesome);
}

// What window managers read of the icon's window: a size it keeps (the
// least and the most it may be, its own), no keyboard input, and a normal
// window's type, which keeps it in window lists and lets it be iconified.
TEST(Tiling, TheIconWindowSaysItIsSmallAndTakesNoFocus)
{
	for (const Case &c : kIconsOfTheirOwn) {
		SCOPED_TRACE(c.what);
		XSession x(WindowManager::openbox);
		TempDir dir;
		vector<string> args{"-mailbox", "mbox", "-poll", "1"};
		args.insert(args.end(), c.options.begin(), c.options.end());
		Watcher w(x, dir.path(), args);
		const Window icon = x.waitForShown("boxwardenIcon");
		ASSERT_NE(icon, 0u);
		XSizeHints size{};
		long supplied = 0;
		ASSERT_TRUE(XGetWMNormalHints(x.display(), icon, &size, &supplied));
		ASSERT_TRUE((size.flags & PMinSize) && (size.flags & PMaxSize)) << size.flags;
		EXPECT_EQ(size.min_width, size.max_width);
		EXPECT_EQ(size.min_height, size.max_height);
		EXPECT_EQ(size.min_width, x.attributes(icon).width);
		EXPECT_EQ(size.min_height, x.attributes(icon).height);
		const XWMHints hints = x.wmHints(icon);
		EXPECT_TRUE(hints.flags & InputHint);
		EXPECT_FALSE(hints.input);
		const vector<unsigned long> type = values(x.display(), icon, "_NET_WM_WINDOW_TYPE");
		ASSERT_EQ(type.size(), 1u);
		EXPECT_EQ(type[0], XInternAtom(x.display(), "_NET_WM_WINDOW_TYPE_NORMAL", False));
	}
}
