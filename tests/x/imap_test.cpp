// A mailbox on an IMAP server, watched through the helper, on a real
// display against a real Dovecot.
// GoogleTest goes ahead of Xlib, whose macros (None, Bool) it would trip on.
#include <gtest/gtest.h>

#include "tests/fixture.h"
#include "tests/imap/dovecot.h"
#include "tests/x/view.h"
#include "tests/x/xsession.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using std::string;
using std::vector;

namespace {

string mail(const string &from, const string &subject)
{
	return "From: " + from + "\nSubject: " + subject + "\n\nHello.\n";
}

vector<string> remoteArgs(const Dovecot &dovecot, const string &passwordFile)
{
	return {"-mailbox", "imaps://alice@localhost:" + std::to_string(dovecot.imapsPort()) + "/INBOX",
	        "-xrm", "*passwordCommand: cat " + passwordFile, "-xrm", "*caFile: " + dovecot.caFile(),
	        "-debug", "-poll", "1", "-fakeIcon", "-keepIcon"};
}

// A watcher on alice's INBOX of a Dovecot of the test's own, its list
// shown and its first poll (of the empty folder) done.
struct WatchedFolder {
	Dovecot dovecot;
	XSession x;
	TempDir dir;
	std::unique_ptr<Watcher> w;
	Window list = 0;

	bool start(const vector<string> &more = {})
	{
		vector<string> args = remoteArgs(dovecot, dir.write("password", string(Dovecot::kPassword) + "\n"));
		args.insert(args.end(), more.begin(), more.end());
		w = std::make_unique<Watcher>(x, dir.path(), args);
		list = x.waitForShown("boxwardenList");
		return list != 0 && w->waitForOutput("Empty, 1 ");
	}
};

} // namespace

TEST(Imap, DeliveredThenReadElsewhere)
{
	Dovecot dovecot;
	XSession x;
	TempDir dir;
	const string password = dir.write("password", string(Dovecot::kPassword) + "\n");
	Watcher w(x, dir.path(), remoteArgs(dovecot, password));
	const Window list = x.waitForShown("boxwardenList");
	ASSERT_NE(list, 0u);
	// The first poll is a change: an empty folder.
	ASSERT_TRUE(x.waitUntil([&] { return x.wmName(list).starts_with("No mail since "); })) << w.out() << w.err();
	ASSERT_TRUE(x.waitUntil([&] { return iconBackground(x) == kWhite; }));
	const auto empty = stableLabelImage(x, list);

	dovecot.deliver(mail("Ann <ann@x>", "hello from the server"));
	ASSERT_TRUE(x.waitUntil([&] { return x.wmName(list).starts_with("Mail at "); })) << w.out();
	EXPECT_TRUE(w.waitForOutput("Scanned, 1 1 "));
	EXPECT_TRUE(x.waitUntil([&] { return iconBackground(x) == kBlack; }));
	EXPECT_TRUE(x.waitUntil([&] { return stableLabelImage(x, list) != empty; })); // the line shows
	EXPECT_EQ(x.bells().size(), 1u);

	dovecot.doveadm("flags add -u alice '\\Seen' mailbox INBOX uid 1");
	ASSERT_TRUE(x.waitUntil([&] { return x.wmName(list).starts_with("No mail since "); })) << w.out();
	EXPECT_TRUE(x.waitUntil([&] { return iconBackground(x) == kWhite; }));
	x.waitUntil([] { return false; }, std::chrono::milliseconds(1500));
	EXPECT_EQ(x.bells().size(), 1u);
	EXPECT_EQ(w.err(), "");
	// Only the flag set elsewhere: not even \Recent was taken.
	EXPECT_EQ(dovecot.flags(), "uid: 1\nflags: \\Seen \\Recent\n");
}

// OAuth 2.0: the token tool named by tokenCommand, and the server's
// oauth2 login; the watcher behaves as with a password.
TEST(Imap, ByOAuthToken)
{
	Dovecot dovecot("oauthbearer xoauth2");
	dovecot.setTokens({"tok-x1"});
	XSession x;
	TempDir dir;
	const string tool = dir.write("tool", "#!/bin/sh\necho tok-x1\n");
	chmod(tool.c_str(), 0755);
	Watcher w(x, dir.path(),
	          {"-mailbox", "imaps://alice@localhost:" + std::to_string(dovecot.imapsPort()) + "/INBOX", "-xrm",
	           "*tokenCommand: " + tool, "-xrm", "*caFile: " + dovecot.caFile(), "-debug", "-poll", "1"});
	const Window list = x.waitForShown("boxwarden");
	ASSERT_NE(list, 0u);
	ASSERT_TRUE(w.waitForOutput("Empty, 1 ")) << w.err();
	dovecot.deliver(mail("Ann <ann@x>", "by token"));
	ASSERT_TRUE(w.waitForOutput("Scanned, 1 1 ")) << w.err();
	EXPECT_TRUE(x.waitUntil([&] { return x.wmName(list).starts_with("Mail at "); }));
	EXPECT_EQ(x.bells().size(), 1u);
	EXPECT_EQ(w.err(), "");
	EXPECT_NE(dovecot.log().find("method=OAUTHBEARER"), string::npos);
}

TEST(Imap, APasswordInTheUrlIsRefused)
{
	XSession x;
	TempDir dir;
	Watcher w(x, dir.path(), {"-mailbox", "imaps://alice:secret@localhost/INBOX", "-debug"});
	ASSERT_TRUE(w.waitForOutput("rescanMailbox 1\n"));
	EXPECT_EQ(w.err(), string(BOXWARDEN_BINARY) + ": imaps://alice:secret@localhost/INBOX: the URL holds a password; "
	                                            "give it with passwordCommand or ~/.netrc instead\n");
	EXPECT_TRUE(w.waitForOutput("No mail file, 1 0\n"));
}

TEST(Imap, ASilentServerLeavesTheWindowAnswering)
{
	TempDir certificates;
	makeCertificates(certificates);
	TinyServer server("silent", certificates);
	XSession x;
	TempDir dir;
	Watcher w(x, dir.path(),
	          {"-mailbox", "imaps://alice@localhost:" + std::to_string(server.port()) + "/INBOX", "-xrm",
	           "*passwordCommand: echo x", "-xrm", "*caFile: " + certificates.sub("ca.pem"), "-debug", "-poll", "1"});
	const Window list = x.waitForShown("boxwarden");
	ASSERT_NE(list, 0u);
	// The helper waits on the server; the window does not.
	for (int round = 1; round <= 2; ++round) {
		const auto start = Clock::now();
		ASSERT_EQ(x.run("xdotool windowminimize " + std::to_string(list)), 0);
		ASSERT_TRUE(w.waitForOutput("UnmapNotify\n", round));
		ASSERT_EQ(x.run("xdotool windowmap " + std::to_string(list)), 0);
		ASSERT_TRUE(w.waitForOutput("MapNotify\n", round + 1));
		EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
	}
	EXPECT_TRUE(w.running());
}

TEST(Imap, AHelperThatEndsIsStartedAgain)
{
	WatchedFolder f;
	ASSERT_TRUE(f.start());
	Dovecot &dovecot = f.dovecot;
	XSession &x = f.x;
	Watcher &w = *f.w;
	ASSERT_EQ(x.run("pkill -KILL -P " + std::to_string(w.pid()) + " -f boxwarden-imap"), 0);
	ASSERT_TRUE(x.waitUntil([&] { return w.err().find("the IMAP helper ended") != string::npos; })) << w.err();
	dovecot.deliver(mail("Ann <ann@x>", "after the restart"));
	EXPECT_TRUE(w.waitForOutput("Scanned, 1 1 "));
	EXPECT_EQ(w.err(), string(BOXWARDEN_BINARY) +
	                       ": the IMAP helper ended; it is started again at the next poll\n");
	// The trace line comes before the bell has reached the server.
	EXPECT_TRUE(x.waitUntil([&] { return x.bells().size() == 1; }));
}

TEST(Imap, InstantNoticeThroughIdle)
{
	WatchedFolder f;
	ASSERT_TRUE(f.start({"-instant", "-poll", "3600"}));
	Dovecot &dovecot = f.dovecot;
	XSession &x = f.x;
	Watcher &w = *f.w;
	x.waitUntil([] { return false; }, std::chrono::milliseconds(500)); // idling by now
	for (std::size_t n = 1; n <= 2; ++n) {
		dovecot.deliver(mail("Ann <ann@x>", "now " + std::to_string(n)));
		const auto start = Clock::now();
		ASSERT_TRUE(x.waitUntil([&] { return x.bells().size() == n; })) << w.out() << w.err();
		std::printf("IMAP delivery %zu rang after %lld ms\n", n,
		            static_cast<long long>(
		                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
		// A second apart, so that the title's time moves too.
		x.waitUntil([] { return false; }, std::chrono::milliseconds(1100));
		EXPECT_EQ(x.bells().size(), n);
	}
	EXPECT_EQ(w.err(), "");
}

// A delivery and its reading elsewhere within one second: the title
// follows both, though its time, in seconds, does not move.  Hiding and
// showing the list makes the watcher look at once.
TEST(Imap, TwoChangesWithinASecondBothReachTheTitle)
{
	WatchedFolder f;
	ASSERT_TRUE(f.start({"-poll", "3600"}));
	XSession &x = f.x;
	const string list = std::to_string(f.list);
	waitForNextSecond(); // so that both changes fall within it
	f.dovecot.deliver(mail("Ann <ann@x>", "read at once"));
	ASSERT_EQ(x.run("xdotool windowminimize " + list), 0);
	ASSERT_TRUE(x.waitUntil([&] { return x.wmName(f.list).starts_with("Mail at "); })) << f.w->out();
	f.dovecot.doveadm("flags add -u alice '\\Seen' mailbox INBOX uid 1");
	ASSERT_EQ(x.run("xdotool windowmap " + list), 0);
	EXPECT_TRUE(x.waitUntil([&] { return x.wmName(f.list).starts_with("No mail since "); })) << f.w->out();
	EXPECT_EQ(f.w->err(), "");
}

TEST(Imap, AServerStoppedAndStartedDuringARun)
{
	WatchedFolder f;
	ASSERT_TRUE(f.start());
	Dovecot &dovecot = f.dovecot;
	XSession &x = f.x;
	Watcher &w = *f.w;
	const Window list = f.list;
	const string title = x.wmName(list);
	dovecot.stop();
	// While the server is down, the list, title and icon stay as they are.
	ASSERT_TRUE(x.waitUntil([&] { return !w.err().empty(); }));
	x.waitUntil([] { return false; }, std::chrono::milliseconds(2500));
	EXPECT_EQ(x.wmName(list), title);
	EXPECT_TRUE(x.bells().empty());
	dovecot.start();
	dovecot.deliver(mail("Ann <ann@x>", "once it was back"));
	EXPECT_TRUE(w.waitForOutput("Scanned, 1 1 "));
	EXPECT_TRUE(x.waitUntil([&] { return x.bells().size() == 1; }));
	const string err = w.err(), name = BOXWARDEN_BINARY;
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
	EXPECT_TRUE(err.starts_with(name + ": imaps://localhost/INBOX: ")) << err;
	EXPECT_TRUE(err.ends_with(name + ": imaps://localhost/INBOX: can be read again\n")) << err;
}

TEST(Imap, EveryMessageWithAllMail)
{
	Dovecot dovecot;
	dovecot.deliver(mail("Ann <ann@x>", "read"));
	dovecot.deliver(mail("Bob <bob@x>", "unread"));
	dovecot.doveadm("flags add -u alice '\\Seen \\Answered' mailbox INBOX uid 1");
	XSession x;
	TempDir dir;
	const string password = dir.write("password", string(Dovecot::kPassword) + "\n");
	vector<string> args = remoteArgs(dovecot, password);
	args.push_back("-allmail");
	Watcher w(x, dir.path(), args);
	ASSERT_NE(x.waitForShown("boxwardenList"), 0u);
	// The list shows, so the folder is read (by the first rescan or by the
	// one of the list's mapping, whichever the answer comes in): both
	// messages, the read one with its flags.
	EXPECT_TRUE(x.waitUntil([&] {
		const string out = w.out();
		return out.find("Scanned, 1 2 ") != string::npos || out.find("Scanned, 0 2 ") != string::npos;
	})) << w.out() << w.err();
	EXPECT_EQ(w.err(), "");
}

TEST(Imap, ThousandsUnseenAndALittleRoom)
{
	Dovecot dovecot;
	vector<string> messages;
	for (int i = 0; i < 2000; ++i)
		messages.push_back(mail("P" + std::to_string(i) + " <p@x>", "s"));
	dovecot.placeInInbox(messages);
	XSession x;
	TempDir dir;
	const string password = dir.write("password", string(Dovecot::kPassword) + "\n");
	vector<string> args = remoteArgs(dovecot, password);
	args.insert(args.end(), {"-xrm", "*bufferSize: 200"});
	Watcher w(x, dir.path(), args);
	const Window list = x.waitForShown("boxwardenList");
	ASSERT_NE(list, 0u);
	// The count is the folder's; the lines, as many as the room holds:
	// "P0 << s >>" to "P16 << s >>", 194 bytes and the terminator.
	ASSERT_TRUE(w.waitForOutput("Scanned, 1 2000 ")) << w.out() << w.err();
	EXPECT_TRUE(x.waitUntil([&] { return x.wmName(list).starts_with("Mail at "); }));
	EXPECT_TRUE(x.waitUntil([&] { return iconBackground(x) == kBlack; }));
	EXPECT_TRUE(x.waitUntil([&] { return listView(x, list).labelHeight == 17 * 13 + 4; }))
		<< listView(x, list).labelHeight;
	EXPECT_EQ(x.bells().size(), 1u);
	EXPECT_EQ(w.err(), "");
}

TEST(Imap, AHelperThatHangsIsReplaced)
{
	WatchedFolder f;
	ASSERT_TRUE(f.start());
	XSession &x = f.x;
	Watcher &w = *f.w;
	// Stopped, the helper takes requests into its pipe and never answers;
	// only SIGKILL ends it.
	const string helper = "-P " + std::to_string(w.pid()) + " -f boxwarden-imap";
	ASSERT_EQ(x.run("pkill -STOP " + helper), 0);
	const string hung = string(BOXWARDEN_BINARY) + ": the IMAP helper stopped answering; it is started again at "
	                                                "the next poll\n";
	ASSERT_TRUE(x.waitUntil([&] { return w.err() == hung; }, std::chrono::seconds(180))) << w.err();
	f.dovecot.deliver(mail("Ann <ann@x>", "after the hang"));
	EXPECT_TRUE(w.waitForOutput("Scanned, 1 1 "));
	EXPECT_TRUE(x.waitUntil([&] { return x.bells().size() == 1; }));
	EXPECT_EQ(w.err(), hung);
	// One helper, answering: the stopped one is gone, not left behind.
	EXPECT_EQ(x.run("test \"$(pgrep -c " + helper + ")\" = 1 && ! pgrep -r T " + helper), 0);
}

namespace {

// The watcher run as a copy of itself in dir/copy, so that the helper it
// finds beside itself is the one written there, or none.
vector<string> copiedWatcher(const TempDir &dir, const string &helperScript = "")
{
	std::filesystem::create_directories(dir.sub("copy"));
	if (!helperScript.empty()) {
		dir.write("copy/boxwarden-imap", helperScript);
		chmod(dir.sub("copy/boxwarden-imap").c_str(), 0755);
	}
	return {"sh", "-c", "cp \"$0\" copy/boxwarden && exec copy/boxwarden \"$@\""};
}

} // namespace

// A helper that cannot be run is told of once, not at every poll.
TEST(Imap, AMissingHelperIsToldOfOnce)
{
	XSession x;
	TempDir dir;
	Watcher w(x, dir.path(), {"-mailbox", "imaps://alice@localhost/INBOX", "-debug", "-poll", "1"},
	          copiedWatcher(dir));
	ASSERT_TRUE(w.waitForOutput("rescanMailbox 1\n", 4)) << w.out() << w.err();
	const string err = w.err();
	EXPECT_TRUE(err.starts_with("copy/boxwarden: cannot run ")) << err;
	EXPECT_TRUE(err.ends_with("boxwarden-imap: No such file or directory\n")) << err;
	EXPECT_EQ(occurrences(err, "\n"), 1) << err;
}

// A broken helper that writes without end is dropped, and the window
// keeps answering meanwhile.
TEST(Imap, AHelperThatFloodsIsDropped)
{
	XSession x;
	TempDir dir;
	Watcher w(x, dir.path(), {"-mailbox", "imaps://alice@localhost/INBOX", "-debug", "-poll", "1"},
	          copiedWatcher(dir, "#!/bin/sh\nwhile :; do echo changed; done\n"));
	const Window list = x.waitForShown("boxwarden");
	ASSERT_NE(list, 0u);
	ASSERT_TRUE(x.waitUntil([&] { return !w.err().empty(); })) << w.out();
	EXPECT_EQ(w.err(), "copy/boxwarden: the IMAP helper answered what it may not; it is started again at the next "
	                   "poll\n");
	ASSERT_TRUE(w.waitForOutput("rescanMailbox 1\n", 4)); // and again, and again
	const auto start = Clock::now();
	ASSERT_EQ(x.run("xdotool windowminimize " + std::to_string(list)), 0);
	EXPECT_TRUE(w.waitForOutput("UnmapNotify\n"));
	std::printf("the window answered after %lld ms\n",
	            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
	EXPECT_TRUE(w.running());
}

// Without the international list, a Q-encoded word in the list font's
// charset is decoded for a folder on a server as for a local mailbox.
TEST(Imap, QEncodedWordsAsInALocalMailbox)
{
	const string message = "From: " + produce({"encode_header.py", "word", "iso-8859-1", "q", "Jürgen Müller"}) +
	                       " <j@x>\nSubject: " + produce({"encode_header.py", "word", "iso-8859-1", "q", "Grüße aus Köln"}) +
	                       "\n\nHallo.\n";
	vector<unsigned long> local;
	{
		XSession x;
		TempDir dir;
		writeMailbox(dir.sub("mbox"), "From j@x Tue Nov 14 22:13:20 2023\n" + message, 1700000000);
		Watcher w(x, dir.path(), {"-mailbox", "mbox", "-debug", "-fakeIcon", "-keepIcon"});
		const Window list = x.waitForShown("boxwardenList");
		ASSERT_NE(list, 0u);
		ASSERT_TRUE(w.waitForOutput("Scanned, 1 1 ")) << w.out();
		local = stableLabelImage(x, list);
	}
	WatchedFolder f;
	ASSERT_TRUE(f.start());
	f.dovecot.deliver(message);
	ASSERT_TRUE(f.w->waitForOutput("Scanned, 1 1 ")) << f.w->out() << f.w->err();
	EXPECT_TRUE(f.x.waitUntil([&] { return stableLabelImage(f.x, f.list) == local; }));
	EXPECT_EQ(f.w->err(), "");
}

namespace {

// The certificates made in dir, for a tiny server.
const TempDir &certified(const TempDir &dir)
{
	makeCertificates(dir);
	return dir;
}

// A watcher on the INBOX of a tiny server of the mode given, polling at the
// interval given; started iconic, so that no rescan of the list's mapping
// comes between its polls.
struct WatchedTinyServer {
	WatchedTinyServer(const string &mode, const string &poll)
		: server(mode, certified(certificates)),
		  w(x, dir.path(),
		    {"-mailbox", "imaps://alice@localhost:" + std::to_string(server.port()) + "/INBOX", "-xrm",
		     "*passwordCommand: echo x", "-xrm", "*caFile: " + certificates.sub("ca.pem"), "-debug", "-poll", poll,
		     "-iconic"})
	{
	}

	TempDir certificates;
	TinyServer server;
	XSession x;
	TempDir dir;
	Watcher w;
};

// The numbers of the lines that start with the word given.
vector<double> numbersAfter(const string &text, const string &word)
{
	vector<double> numbers;
	std::istringstream lines(text);
	for (string line; std::getline(lines, line);)
		if (line.starts_with(word + " "))
			numbers.push_back(std::stod(line.substr(word.size() + 1)));
	return numbers;
}

// The CPU time a process has used so far, in seconds: user and system.
double cpuSeconds(pid_t pid)
{
	const string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
	// Past the name, which may hold anything: the state is the 3rd field,
	// utime the 14th and stime the 15th.
	std::istringstream fields(stat.substr(stat.rfind(')') + 1));
	string field;
	for (int i = 3; i < 14 && fields >> field; ++i) {
	}
	long long user = 0, system = 0;
	fields >> user >> system;
	return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

// A server that answers slowly is asked again a whole interval after its
// answer has come, not as soon as it comes because the interval ran out
// while it was awaited.
TEST(Imap, ThePollIntervalRunsFromTheAnswer)
{
	WatchedTinyServer t("slow-3", "2");
	TinyServer &server = t.server;
	XSession &x = t.x;
	Watcher &w = t.w;
	// The server logs, for each STATUS after the first, the time since the
	// last answer ended.
	ASSERT_TRUE(x.waitUntil([&] { return numbersAfter(server.heard(), "gap").size() >= 3; },
	                        std::chrono::seconds(120)))
		<< server.heard() << w.err();
	for (const double gap : numbersAfter(server.heard(), "gap"))
		EXPECT_GE(gap, 1.8) << server.heard();
	EXPECT_TRUE(w.running());
}

// With no interval, and an answer a long time coming, the watcher waits
// for it: no timer comes due again and again meanwhile, and the folder is
// polled again once the answer has come.
TEST(Imap, NoSpinningWhileAnAnswerIsAwaited)
{
	WatchedTinyServer t("slow-6", "0");
	TinyServer &server = t.server;
	XSession &x = t.x;
	Watcher &w = t.w;
	ASSERT_TRUE(x.waitUntil([&] { return occurrences(server.heard(), " STATUS ") >= 1; }, std::chrono::seconds(60)))
		<< server.heard() << w.err();
	const double before = cpuSeconds(w.pid());
	x.waitUntil([] { return false; }, std::chrono::seconds(4));
	EXPECT_LT(cpuSeconds(w.pid()) - before, 0.5);
	ASSERT_TRUE(x.waitUntil([&] { return occurrences(server.heard(), " STATUS ") >= 2; }, std::chrono::seconds(60)))
		<< server.heard() << w.err();
	// Every poll asked the server, but the last, which may be on its way.
	const int polls = occurrences(w.out(), "rescanMailbox 1\n");
	EXPECT_LE(polls, occurrences(server.heard(), " STATUS ") + 1) << polls;
	EXPECT_TRUE(w.running());
}

// A helper that answers "failed" a while after each first request, and
// ends a while after each second one without answering it: the next poll
// comes an interval after either.
TEST(Imap, ThePollIntervalRunsFromAFailureOrTheHelpersEnd)
{
	XSession x;
	TempDir dir;
	const string request = "read request; echo asked $(date +%s.%N) >> times; sleep 3; "
	                       "echo over $(date +%s.%N) >> times";
	Watcher w(x, dir.path(), {"-mailbox", "imaps://alice@localhost/INBOX", "-debug", "-poll", "2", "-iconic"},
	          copiedWatcher(dir, "#!/bin/sh\n" + request + "; echo failed\n" + request + "\n"));
	ASSERT_TRUE(x.waitUntil([&] { return numbersAfter(readFile(dir.sub("times")), "asked").size() >= 5; },
	                        std::chrono::seconds(120)))
		<< readFile(dir.sub("times")) << w.err();
	const string times = readFile(dir.sub("times"));
	const vector<double> asked = numbersAfter(times, "asked"), over = numbersAfter(times, "over");
	ASSERT_GE(over.size(), 4u) << times;
	for (std::size_t i = 1; i < 5; ++i)
		EXPECT_GE(asked[i] - over[i - 1], 1.8) << times;
	EXPECT_EQ(w.err(), "copy/boxwarden: the IMAP helper ended; it is started again at the next poll\n");
}
