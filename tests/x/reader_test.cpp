// mailReader: a middle click on each of the three icons (the window
// manager's icon window under twm, the fake icon's button, the tray's icon
// under openbox with trayer) runs the reader, one at a time, as a process
// of its own that holds nothing of the watcher's and is reaped when it
// ends; without one, a middle click is what it was before.
// GoogleTest goes ahead of Xlib, whose macros (None, Bool) it would trip on.
#include <gtest/gtest.h>

#include "tests/fixture.h"
#include "tests/x/view.h"
#include "tests/x/xsession.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

using std::string;
using std::vector;

namespace {

constexpr long kT1 = 1700000000;

// The reader the tests set: it notes the signals it was given (as grep,
// which sh runs, has them), then marks that it runs, by its number, and
// runs until the test lets it end.  Redirections come first: sh holds
// descriptors of its own while it makes one.
const string kReader = "grep -E '^Sig(Blk|Ign)' /proc/self/status >signals.$$; touch ran.$$; "
                       "until [ -e release ]; do sleep 0.1; done";

// The watcher started with what a careless child would pass on: SIGPIPE
// and SIGUSR1 ignored, SIGUSR2 blocked, a descriptor 7 open without
// close-on-exec, standard input from a file, and DISPLAY naming another
// display than the one given by -display.
const vector<string> kBurdened{"python3", "-c", R"(
import os, signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
signal.signal(signal.SIGUSR1, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR2})
given = os.open('given', os.O_RDONLY)
os.dup2(given, 0)
os.dup2(given, 7)
os.environ['DISPLAY'] = ':9999'
os.execvp(sys.argv[1], sys.argv[1:])
)"};

// What /proc/<pid>/stat tells of a process.
struct ProcessStat {
	char state = 0;
	long parent = 0, group = 0, session = 0;
};

ProcessStat processStat(const string &pid)
{
	ProcessStat s;
	const string stat = readFile("/proc/" + pid + "/stat");
	const auto end = stat.rfind(')'); // of the command's name, which may hold anything
	if (end != string::npos)
		std::istringstream(stat.substr(end + 1)) >> s.state >> s.parent >> s.group >> s.session;
	return s;
}

// The watcher's children that have ended and are not reaped.
int zombies(pid_t parent)
{
	int n = 0;
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		const ProcessStat s = processStat(entry.path().filename().string());
		n += s.parent == parent && (s.state == 'Z' || s.state == 'X');
	}
	return n;
}

string target(const string &link)
{
	std::error_code error;
	return std::filesystem::read_symlink(link, error).string();
}

// The numbers of the readers that have run.
vector<string> runs(const TempDir &dir)
{
	vector<string> pids;
	for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
		const string name = entry.path().filename().string();
		if (name.starts_with("ran."))
			pids.push_back(name.substr(std::strlen("ran.")));
	}
	return pids;
}

// The descriptors a process holds, by number.
vector<int> descriptors(const string &pid)
{
	vector<int> fds;
	std::error_code error;
	for (const auto &entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error))
		fds.push_back(std::stoi(entry.path().filename().string()));
	std::sort(fds.begin(), fds.end());
	return fds;
}

enum class IconKind { window, fake, tray };

// A watcher whose list is hidden and whose icon shows, in one of the
// three ways.
struct IconUnderTest {
	XSession x;
	std::unique_ptr<TrayProcess> tray;
	TempDir dir;
	std::unique_ptr<Watcher> w;
	Window list = 0, icon = 0;

	IconUnderTest(IconKind kind, const vector<string> &more, const vector<string> &prefix = {})
		: x(kind == IconKind::tray ? WindowManager::openbox : WindowManager::twm)
	{
		if (kind == IconKind::tray)
			tray = std::make_unique<TrayProcess>(x);
		writeMailbox(dir.sub("mbox"), message("a", "s"), kT1);
		dir.write("given", "not for the reader\n");
		vector<string> args{"-mailbox", "mbox", "-poll", "1", "-debug", "-display", x.displayName()};
		if (kind == IconKind::fake)
			args.insert(args.end(), {"-fakeIcon", "-iconic"});
		if (kind == IconKind::tray)
			args.push_back("-tray");
		args.insert(args.end(), more.begin(), more.end());
		w = std::make_unique<Watcher>(x, dir.path(), args, prefix);
		switch (kind) {
		case IconKind::window:
			list = x.waitForShown("boxwarden");
			if (list)
				x.run("xdotool windowminimize " + std::to_string(list));
			icon = x.waitForShown("boxwardenIcon");
			break;
		case IconKind::fake:
			icon = x.waitForShown("boxwardenIcon");
			list = x.findClient("boxwardenList");
			break;
		case IconKind::tray:
			x.waitUntil([&] { return (icon = dockedIcon(x, *tray)) != 0; });
			list = x.findClient("boxwardenList");
			break;
		}
	}

	bool ready()
	{
		return list && icon && x.waitUntil([&] { return !x.isViewable(list) && x.isViewable(icon); });
	}
	int click(int button)
	{
		return x.run("xdotool mousemove --window " + std::to_string(icon) + " 5 5 click " + std::to_string(button));
	}
	// Whatever the watcher had of the X events sent before, it has taken:
	// the list, mapped from outside, has come up.
	bool caughtUp()
	{
		const int maps = occurrences(w->out(), "MapNotify\n");
		return x.run("xdotool windowmap " + std::to_string(list)) == 0 && w->waitForOutput("MapNotify\n", maps + 1);
	}
};

const struct {
	const char *name;
	IconKind kind;
} kIcons[] = {
	{"the icon window", IconKind::window},
	{"the fake icon", IconKind::fake},
	{"the tray's icon", IconKind::tray},
};

} // namespace

TEST(MailReader, AMiddleClickOnEachIconRunsItOneAtATime)
{
	for (const auto &c : kIcons) {
		SCOPED_TRACE(c.name);
		IconUnderTest t(c.kind, {"-xrm", "*mailReader: " + kReader}, kBurdened);
		ASSERT_TRUE(t.ready()) << t.w->out() << t.w->err();
		const string watcher = std::to_string(t.w->pid());
		EXPECT_TRUE(t.w->waitForOutput("mailReader: " + kReader + "\n"));

		ASSERT_EQ(t.click(2), 0);
		ASSERT_TRUE(t.x.waitUntil([&] { return runs(t.dir).size() == 1; })) << t.w->out() << t.w->err();
		const string pid = runs(t.dir)[0];
		EXPECT_TRUE(t.w->waitForOutput("openMailReader: started " + pid + "\n"));

		// Nothing of the watcher's: no descriptor but the standard ones,
		// input from /dev/null and the watcher's output and error, no
		// signal blocked or ignored, a session and group of its own, and
		// the watcher's display.
		EXPECT_EQ(descriptors(pid), (vector<int>{0, 1, 2}));
		EXPECT_EQ(target("/proc/" + pid + "/fd/0"), "/dev/null");
		EXPECT_EQ(target("/proc/" + pid + "/fd/1"), t.dir.sub("out"));
		EXPECT_EQ(target("/proc/" + pid + "/fd/2"), t.dir.sub("err"));
		EXPECT_EQ(readFile(t.dir.sub("signals." + pid)), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
		const ProcessStat stat = processStat(pid);
		EXPECT_EQ(std::to_string(stat.parent), watcher);
		EXPECT_EQ(std::to_string(stat.group), pid);
		EXPECT_EQ(std::to_string(stat.session), pid);
		EXPECT_NE(stat.group, processStat(watcher).group);
		string environment = readFile("/proc/" + pid + "/environ");
		std::replace(environment.begin(), environment.end(), '\0', '\n');
		EXPECT_EQ(occurrences(environment, "DISPLAY="), 1) << environment;
		EXPECT_EQ(occurrences(environment, "DISPLAY=" + t.x.displayName() + "\n"), 1) << environment;

		// Clicks while it runs run no other.
		ASSERT_EQ(t.click(2), 0);
		ASSERT_EQ(t.click(2), 0);
		EXPECT_TRUE(t.w->waitForOutput("openMailReader: " + pid + " still runs\n", 2));
		EXPECT_EQ(runs(t.dir).size(), 1u);

		// Its end is reaped, and the next click runs it again.
		t.dir.write("release", "");
		ASSERT_TRUE(t.w->waitForOutput("mailReader: " + pid + " ended\n"));
		EXPECT_EQ(zombies(t.w->pid()), 0);
		std::filesystem::remove(t.dir.sub("release"));
		ASSERT_EQ(t.click(2), 0);
		ASSERT_TRUE(t.x.waitUntil([&] { return runs(t.dir).size() == 2; })) << t.w->out();
		const vector<string> both = runs(t.dir);
		const string second = both[0] == pid ? both[1] : both[0];
		t.dir.write("release", "");
		ASSERT_TRUE(t.w->waitForOutput("mailReader: " + second + " ended\n"));
		EXPECT_EQ(zombies(t.w->pid()), 0);

		// A middle click is not a left one: the list stayed hidden.
		ASSERT_TRUE(t.caughtUp());
		EXPECT_EQ(occurrences(t.w->out(), "iconCallback"), 0);
		EXPECT_EQ(t.w->err(), "");
		EXPECT_TRUE(t.w->running());
	}
}

// Unset, or set to nothing, a middle click on any icon does what it did
// before there were readers: nothing of the watcher's, and the trace says
// nothing of a reader.
TEST(MailReader, WithoutOneAMiddleClickDoesNothing)
{
	for (const auto &c : kIcons) {
		for (const vector<string> &setting : {vector<string>{}, vector<string>{"-xrm", "*mailReader:"}}) {
			SCOPED_TRACE(string(c.name) + (setting.empty() ? ", unset" : ", empty"));
			IconUnderTest t(c.kind, setting);
			ASSERT_TRUE(t.ready()) << t.w->out() << t.w->err();
			const int maps = occurrences(t.w->out(), "MapNotify\n");
			ASSERT_EQ(t.click(2), 0);
			if (c.kind == IconKind::window) {
				// The click is the window manager's, as it always was:
				// twm takes it on its icon and brings the list back.
				ASSERT_TRUE(t.w->waitForOutput("MapNotify\n", maps + 1));
			} else {
				ASSERT_TRUE(t.caughtUp());
			}
			EXPECT_EQ(occurrences(t.w->out(), "mailReader"), 0) << t.w->out();
			EXPECT_EQ(occurrences(t.w->out(), "MailReader"), 0) << t.w->out();
			EXPECT_EQ(occurrences(t.w->out(), "iconCallback"), 0);
			EXPECT_EQ(t.w->err(), "");
		}
	}
}

// A reader that cannot start says so in one line each time, sh's own when
// sh cannot run the command, the watcher's when sh itself cannot run (here
// /bin/sh is made a device in a mount namespace of the watcher's own); the
// watcher goes on, and its left click does what it always did.
TEST(MailReader, AReaderThatCannotStartIsOneLine)
{
	const vector<string> noShell{"unshare", "-m", "--propagation", "private", "sh", "-c",
	                             "mount --bind /dev/null /bin/sh && exec \"$@\"", "sh"};
	const struct {
		const char *name;
		const char *command;
		vector<string> prefix;
		string line;
	} cases[] = {
		{"no such command", "no-such-mail-reader", {}, "sh: 1: no-such-mail-reader: not found\n"},
		{"no shell", "true", noShell,
		 string(BOXWARDEN_BINARY) + ": cannot run /bin/sh for the mail reader: Permission denied\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (!c.prefix.empty() && std::system("unshare -m --propagation private true 2>/dev/null") != 0) {
			GTEST_SKIP() << "no mount namespaces here";
		}
		IconUnderTest t(IconKind::fake, {"-xrm", string("*mailReader: ") + c.command, "-keepIcon"}, c.prefix);
		ASSERT_TRUE(t.ready()) << t.w->out() << t.w->err();
		string lines;
		for (int clicks = 1; clicks <= 2; ++clicks) {
			ASSERT_EQ(t.click(2), 0);
			ASSERT_TRUE(t.x.waitUntil([&] { return occurrences(t.w->err(), "\n") == clicks; })) << t.w->err();
			// sh has said all it will once it has been reaped.
			if (c.prefix.empty()) {
				ASSERT_TRUE(t.w->waitForOutput(" ended\n", clicks));
			}
			// The left click, taken after the middle one, toggles the list.
			ASSERT_EQ(t.click(1), 0);
			ASSERT_TRUE(t.w->waitForOutput("iconCallback: ", clicks));
			lines += c.line;
			EXPECT_EQ(t.w->err(), lines);
			EXPECT_EQ(zombies(t.w->pid()), 0);
		}
		EXPECT_TRUE(t.x.waitUntil([&] { return !t.x.isViewable(t.list); })); // shown, and hidden again
		EXPECT_TRUE(t.w->running());
	}
}
