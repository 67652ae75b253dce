/*
 * Runs a private X session for the tests: an Xvfb server, optionally a window manager, and the
 * trays and watcher processes that run on it, each started by spawn in a process group of its own
 * and ended by stopProcess. XSession holds one Xlib connection through which every query on
 * windows, properties and pixels goes; pumpEvents drains it, and waitUntil calls pumpEvents before
 * each check, so that XKB bell events are recorded while a test waits. Outside commands run
 * through sh with only DISPLAY added. The file helpers write mailboxes atomically with a chosen
 * mtime, and HeldStill freezes a process group so that a change lands between two of its looks.
 */
#include "tests/x/xsession.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using std::string;
using std::vector;

namespace {

// Installed once the connection opens: windows may vanish between being listed and being asked
// about, and Xlib's default handler would end the test on the BadWindow error; the failed calls
// instead return failure or zeroed results.
int ignoreXErrors(Display *, XErrorEvent *)
{
	return 0;
}

} // namespace

// In the child, which puts itself in a new process group led by itself so that stopProcess can
// signal everything it starts. Standard input is /dev/null, and output and errors are appended to
// the given files. The entries of env are added to the inherited environment. A failed chdir exits
// 126, and a failed exec exits 127. The parent gets the pid, or -1 when fork fails.
pid_t spawn(const vector<string> &argv, const vector<string> &env, const string &out, const string &err,
            const string &cwd)
{
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	setpgid(0, 0);
	if (!cwd.empty() && chdir(cwd.c_str()) != 0)
		_exit(126);
	int in = open("/dev/null", O_RDONLY);
	int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
	int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
	dup2(in, 0);
	dup2(o, 1);
	dup2(e, 2);
	for (const string &assignment : env)
		putenv(strdup(assignment.c_str()));
	vector<char *> args;
	for (const string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);
	execvp(args[0], args.data());
	_exit(127);
}

// A pid of 0 or less does nothing, and pid is set to -1 afterwards, so a second call is harmless.
void stopProcess(pid_t &pid)
{
	if (pid <= 0)
		return;
	// SIGTERM goes to the whole group and to the process itself, in case it has left that group.
	// It then has up to 200 × 10 ms = 2 s to exit before SIGKILL and a blocking wait. Only the
	// leader is reaped.
	kill(-pid, SIGTERM);
	kill(pid, SIGTERM);
	for (int i = 0; i < 200; ++i) {
		if (waitpid(pid, nullptr, WNOHANG) == pid) {
			pid = -1;
			return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	kill(-pid, SIGKILL);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	pid = -1;
}

XSession::XSession(WindowManager manager, int depth)
{
	unsetenv("DISPLAY"); // nothing here may reach a real display
	startServer(depth);
	if (manager != WindowManager::none)
		startWindowManager(manager);
}

XSession::~XSession()
{
	// The connection is closed while the server still runs; the window manager is stopped before
	// the server it is a client of.
	if (display_)
		XCloseDisplay(display_);
	stopProcess(windowManager_);
	stopProcess(server_);
}

void XSession::startServer(int depth)
{
	int fds[2];
	if (pipe(fds) != 0)
		throw std::runtime_error("pipe failed");
	// -displayfd makes Xvfb choose a free display and write its number and a newline to the pipe,
	// so "3\n" gives ":3". -noreset keeps the server up when its last client leaves.
	server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x" + std::to_string(depth),
	                 "-nolisten", "tcp", "-noreset"},
	                {}, dir_.sub("xvfb.log"), dir_.sub("xvfb.log"));
	// With the parent's write end closed, the read sees end of file if Xvfb dies before writing.
	close(fds[1]);
	string number;
	pollfd p{fds[0], POLLIN, 0};
	while (number.find('\n') == string::npos && poll(&p, 1, 10000) > 0) {
		char buf[16];
		ssize_t n = read(fds[0], buf, sizeof buf);
		if (n <= 0)
			break;
		number.append(buf, static_cast<std::size_t>(n));
	}
	close(fds[0]);
	if (number.find('\n') == string::npos)
		throw std::runtime_error("Xvfb did not start: " + readFile(dir_.sub("xvfb.log")));
	displayName_ = ":" + number.substr(0, number.find('\n'));
	display_ = XOpenDisplay(displayName_.c_str());
	if (!display_)
		throw std::runtime_error("cannot open " + displayName_);
	XSetErrorHandler(ignoreXErrors);

	// Bells arrive as XKB events with the code xkbEventBase_, selected for the core keyboard here.
	int opcode, errorBase, major = XkbMajorVersion, minor = XkbMinorVersion;
	if (!XkbQueryExtension(display_, &opcode, &xkbEventBase_, &errorBase, &major, &minor))
		throw std::runtime_error("no XKB on " + displayName_);
	XkbSelectEvents(display_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
	XSync(display_, False);
}

void XSession::startWindowManager(WindowManager manager)
{
	// openbox with its packaged configuration only (HOME is a folder of
	// the test's own); it runs its startup command once it manages
	// windows.  A client mapped before that may never be managed.  The
	// others take their packaged configurations too.
	const string ready = dir_.sub("openbox.ready");
	vector<string> argv;
	switch (manager) {
	case WindowManager::none:
		return;
	case WindowManager::twm:
		argv = {"twm", "-f", BOXWARDEN_TWMRC};
		break;
	case WindowManager::openbox:
		argv = {"openbox", "--startup", "touch " + ready};
		break;
	case WindowManager::fluxbox:
		argv = {"fluxbox"};
		break;
	case WindowManager::fvwm:
		argv = {"fvwm"};
		break;
	case WindowManager::icewm:
		argv = {"icewm"};
		break;
	case WindowManager::i3:
	case WindowManager::i3bar:
	case WindowManager::i3barNoTray:
		argv = {"i3", "-c", writeI3Config(manager)};
		break;
	case WindowManager::awesome:
		argv = {"awesome", "-c", writeAwesomeConfig()};
		break;
	}
	// No session bus: awesome would otherwise try to start one of its own.
	windowManager_ = spawn(argv,
	                       {"DISPLAY=" + displayName_, "LANG=C", "LC_ALL=C", "HOME=" + dir_.path(),
	                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.sub("no-bus")},
	                       dir_.sub("wm.log"), dir_.sub("wm.log"));
	// A window manager holds the root's substructure redirection.  It is
	// looked for among every client's event masks: selecting it here to
	// see whether that fails would, for a moment, make this process the
	// window manager and turn twm away.
	bool managed = waitUntil([&] {
		// all_event_masks is the union of every client's masks on the root, so this sees the
		// window manager's redirect without selecting it. openbox is also waited for until its
		// startup command has made the ready file.
		return (attributes(DefaultRootWindow(display_)).all_event_masks & SubstructureRedirectMask) &&
		       (manager != WindowManager::openbox || std::filesystem::exists(ready));
	});
	if (!managed)
		throw std::runtime_error(argv[0] + " did not start: " + readFile(dir_.sub("wm.log")));
}

// i3 as it is for a user with a configuration of the fewest lines: every
// default kept, and no bar, or a bar with no status line (which would
// start i3status) and a tray on the screen, or none.
string XSession::writeI3Config(WindowManager manager) const
{
	const string path = dir_.sub("i3config");
	std::ofstream config(path);
	config << "# i3 config file (v4)\n"
	          "font fixed\n"
	          "ipc-socket "
	       << i3Socket() << "\n";
	// Only i3bar and i3barNoTray get a bar section; plain i3 has none. The ipc-socket line fixes
	// the socket path that i3-msg is pointed at.
	if (manager == WindowManager::i3bar)
		config << "bar {\n\ttray_output screen\n}\n"; // Xvfb's output
	else if (manager == WindowManager::i3barNoTray)
		config << "bar {\n\ttray_output none\n}\n";
	return path;
}

// awesome as its packaged configuration has it, less the bar (which holds
// a tray) and with tiling from the start: the packaged one lays out the
// first tag's windows floating.  New windows take the focus where they
// can, as there.
string XSession::writeAwesomeConfig() const
{
	const string path = dir_.sub("rc.lua");
	std::ofstream(path) << R"(local awful = require("awful")
require("awful.autofocus")
awful.layout.layouts = { awful.layout.suit.tile }
awful.screen.connect_for_each_screen(function(s)
	awful.tag({ "1" }, s, awful.layout.suit.tile)
end)
awful.rules.rules = {
	{ rule = {}, properties = { focus = awful.client.focus.filter, raise = true,
		screen = awful.screen.preferred,
		placement = awful.placement.no_overlap + awful.placement.no_offscreen } },
}
)";
	return path;
}

// display_ is dropped without XCloseDisplay, which would talk to a dead server; afterwards
// pumpEvents returns at once.
void XSession::killServer()
{
	if (server_ > 0)
		kill(server_, SIGKILL);
	waitpid(server_, nullptr, 0);
	server_ = -1;
	display_ = nullptr; // its connection is gone with it; never closed
}

int XSession::run(const string &command) const
{
	// The command's output and errors are appended to commands.log; the result is the exit code,
	// or -1 when a signal ended it.
	pid_t pid = spawn({"sh", "-c", command}, {"DISPLAY=" + displayName_}, dir_.sub("commands.log"),
	                  dir_.sub("commands.log"));
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

string XSession::output(const string &command) const
{
	// DISPLAY is set as a shell assignment in front of the command. Only standard output is read,
	// to the end, and an empty string comes back if popen fails.
	FILE *pipe = popen(("DISPLAY=" + displayName_ + " " + command).c_str(), "r");
	string text;
	char buf[65536];
	for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
		text.append(buf, n);
	if (pipe)
		pclose(pipe);
	return text;
}

bool XSession::screenshot(const string &png) const
{
	// netpbm, as the demo's screenshots: it is there for the build.
	return run("xwd -silent -root | xwdtopnm 2>/dev/null | pnmtopng >'" + png + "'") == 0;
}

void XSession::pumpEvents()
{
	if (!display_)
		return;
	while (XPending(display_)) {
		XEvent event;
		XNextEvent(display_, &event);
		// Only XKB bell notifications are kept, each as its volume percent; every other event is
		// dropped.
		if (event.type != xkbEventBase_)
			continue;
		auto *xkb = reinterpret_cast<XkbEvent *>(&event);
		if (xkb->any.xkb_type == XkbBellNotify)
			bells_.push_back(xkb->bell.percent);
	}
}

// Events are pumped and ready is checked before the deadline is looked at, so it is tried at least
// once; tries are 20 ms apart.
bool XSession::waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds patience)
{
	const auto deadline = Clock::now() + patience;
	for (;;) {
		pumpEvents();
		if (ready())
			return true;
		if (Clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
}

vector<Window> XSession::children(Window w)
{
	Window root, parent, *kids = nullptr;
	unsigned int count = 0;
	vector<Window> result;
	// Children come bottom to top in stacking order; a window that is gone gives none.
	if (XQueryTree(display_, w, &root, &parent, &kids, &count)) {
		result.assign(kids, kids + count);
		XFree(kids);
	}
	return result;
}

Window XSession::parent(Window w)
{
	Window root = 0, up = 0, *kids = nullptr;
	unsigned int count = 0;
	if (!XQueryTree(display_, w, &root, &up, &kids, &count))
		return 0;
	if (kids)
		XFree(kids);
	// A top-level window, whose parent is the root, gives 0 like a failed query, so a walk up the
	// parents ends below the root.
	return up == root ? 0 : up;
}

vector<unsigned long> XSession::cardinals(Window w, const string &property)
{
	std::ostringstream command;
	// xprop prints, for example, "NAME = 1, 2, 3"; what follows " = " is split at commas, and
	// stoul skips the blank after each one.
	command << "xprop -id " << w << " -notype 32c " << property;
	const string text = output(command.str());
	vector<unsigned long> numbers;
	const auto equals = text.find(" = ");
	if (equals == string::npos)
		return numbers;
	std::istringstream in(text.substr(equals + 3));
	for (string word; std::getline(in, word, ',');)
		numbers.push_back(std::stoul(word));
	return numbers;
}

vector<Window> XSession::clients(const string &instance)
{
	// Depth first over the whole tree from the root, matching the instance name of WM_CLASS, so
	// client windows inside window manager frames are found too. Taking from the back visits each
	// window's topmost child first.
	vector<Window> found, pending{DefaultRootWindow(display_)};
	while (!pending.empty()) {
		Window w = pending.back();
		pending.pop_back();
		XClassHint hint{};
		if (XGetClassHint(display_, w, &hint)) {
			if (hint.res_name && instance == hint.res_name)
				found.push_back(w);
			XFree(hint.res_name);
			XFree(hint.res_class);
		}
		for (Window child : children(w))
			pending.push_back(child);
	}
	return found;
}

Window XSession::findClient(const string &instance)
{
	const vector<Window> found = clients(instance);
	return found.empty() ? 0 : found.front();
}

Window XSession::waitForShown(const string &instance)
{
	Window w = 0;
	// w is looked up afresh on every try, since the window may appear or be replaced while
	// waiting; 0 comes back if it never becomes viewable in time.
	return waitUntil([&] { return (w = findClient(instance)) && isViewable(w); }) ? w : 0;
}

int XSession::wmState(Window w)
{
	Atom wmState = XInternAtom(display_, "WM_STATE", False);
	Atom type;
	int format;
	unsigned long items, after;
	unsigned char *data = nullptr;
	// WithdrawnState is returned when the property is absent or empty.
	int state = WithdrawnState;
	if (XGetWindowProperty(display_, w, wmState, 0, 2, False, wmState, &type, &format, &items, &after, &data) ==
	            Success &&
	    data && items >= 1)
		state = static_cast<int>(reinterpret_cast<long *>(data)[0]);
	if (data)
		XFree(data);
	return state;
}

XWindowAttributes XSession::attributes(Window w)
{
	XWindowAttributes attributes{};
	// On a window that is gone the error is ignored and the zeroed struct comes back: width 0 and
	// map_state IsUnmapped.
	XGetWindowAttributes(display_, w, &attributes);
	return attributes;
}

bool XSession::isViewable(Window w)
{
	// IsViewable needs the window and each of its ancestors to be mapped.
	return w && attributes(w).map_state == IsViewable;
}

string XSession::wmName(Window w)
{
	char *name = nullptr;
	string result;
	if (XFetchName(display_, w, &name) && name) {
		result = name;
		XFree(name);
	}
	return result;
}

XSession::Text XSession::textProperty(Window w, const string &property)
{
	Text result;
	XTextProperty text{};
	if (!XGetTextProperty(display_, w, &text, XInternAtom(display_, property.c_str(), False)))
		return result;
	// Only 8-bit properties with an encoding are kept, with the encoding's atom name as the type
	// (such as STRING) and the raw bytes; anything else gives an empty Text.
	if (text.encoding != None && text.format == 8) {
		char *type = XGetAtomName(display_, text.encoding);
		result.type = type ? type : "";
		if (type)
			XFree(type);
		result.bytes.assign(reinterpret_cast<const char *>(text.value), text.nitems);
	}
	if (text.value)
		XFree(text.value);
	return result;
}

XWMHints XSession::wmHints(Window w)
{
	// Without hints the zeroed struct comes back, whose flags are 0.
	XWMHints result{};
	if (XWMHints *hints = XGetWMHints(display_, w)) {
		result = *hints;
		XFree(hints);
	}
	return result;
}

unsigned long XSession::pixel(Window w, int x, int y)
{
	// XGetImage fails on a window that is not viewable, giving ~0ul. The value is the raw pixel,
	// not converted to RGB as image() does.
	XImage *image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
	if (!image)
		return ~0ul;
	unsigned long value = XGetPixel(image, 0, 0);
	XDestroyImage(image);
	return value;
}

vector<unsigned long> XSession::image(Window w)
{
	XWindowAttributes a = attributes(w);
	vector<unsigned long> pixels;
	XImage *image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
	                          AllPlanes, ZPixmap);
	if (!image)
		return pixels;
	// Row by row: entry y × width + x.
	for (int y = 0; y < a.height; ++y)
		for (int x = 0; x < a.width; ++x)
			pixels.push_back(XGetPixel(image, x, y));
	XDestroyImage(image);
	// Pixels as colours, asked of the colormap once each: at depth 24
	// they are the same, at 16 and 8 they are not.
	if (a.depth != 24) {
		std::map<unsigned long, unsigned long> rgb;
		for (unsigned long p : pixels)
			rgb.emplace(p, 0);
		vector<XColor> colours;
		for (const auto &[p, unused] : rgb)
			colours.push_back(XColor{p, 0, 0, 0, 0, 0});
		// One query for all distinct pixels; the top 8 bits of each 16-bit channel make 0xRRGGBB,
		// so a red of 0xffff becomes 0xff0000.
		XQueryColors(display_, a.colormap, colours.data(), static_cast<int>(colours.size()));
		for (const XColor &c : colours)
			rgb[c.pixel] = static_cast<unsigned long>(c.red >> 8) << 16 | static_cast<unsigned long>(c.green >> 8) << 8 |
			               static_cast<unsigned long>(c.blue >> 8);
		for (unsigned long &p : pixels)
			p = rgb[p];
	}
	return pixels;
}

TrayProcess::TrayProcess(XSession &x, TrayKind kind, bool wait) : x_(x), kind_(kind)
{
	vector<string> argv;
	switch (kind) {
	case TrayKind::trayer:
		argv = {"trayer", "--edge", "top", "--align", "right", "--height", "24", "--widthtype", "request"};
		break;
	case TrayKind::tint2:
		argv = {"tint2"}; // its packaged configuration, which has a tray
		break;
	case TrayKind::wmdocker:
		argv = {"wmdocker"};
		break;
	}
	pid_ = spawn(argv, {"DISPLAY=" + x.displayName(), "HOME=" + dir_.path()}, dir_.sub("tray.log"),
	             dir_.sub("tray.log"));
	if (!wait)
		return;
	// Up once it holds the tray's selection.
	const Atom selection = XInternAtom(x.display(), "_NET_SYSTEM_TRAY_S0", False);
	// The owner of the screen 0 tray selection, _NET_SYSTEM_TRAY_S0, appearing shows that the tray
	// has started.
	if (!x.waitUntil([&] { return XGetSelectionOwner(x.display(), selection) != 0; }))
		throw std::runtime_error(argv[0] + " did not start: " + readFile(dir_.sub("tray.log")));
}

TrayProcess::~TrayProcess()
{
	stopProcess(pid_);
}

void TrayProcess::stop()
{
	// SIGKILL first, so the tray dies with no teardown of its own; stopProcess then reaps it.
	if (pid_ > 0)
		kill(pid_, SIGKILL);
	stopProcess(pid_);
}

Window TrayProcess::window()
{
	// WM_CLASS "panel", "trayer"; "tint2", "Tint2"; "docker", "Docker"
	switch (kind_) {
	case TrayKind::trayer:
		return x_.findClient("panel");
	case TrayKind::tint2:
		return x_.findClient("tint2");
	case TrayKind::wmdocker:
		break;
	}
	return x_.findClient("docker");
}

Watcher::Watcher(XSession &x, const string &dir, const vector<string> &args, const vector<string> &prefix)
	: x_(x), dir_(dir)
{
	vector<string> argv = prefix;
	argv.push_back(BOXWARDEN_BINARY);
	argv.insert(argv.end(), args.begin(), args.end());
	// spawn appends, so the old files are removed first and out() and err() hold only this run.
	std::filesystem::remove(dir_ + "/out");
	std::filesystem::remove(dir_ + "/err");
	// Only the display, the installed-to-be application defaults and a
	// fixed time zone: no resources of the developer's own.
	pid_ = spawn(argv,
	             {"DISPLAY=" + x.displayName(), "TZ=UTC", "HOME=" + dir_, "LANG=C", "LC_ALL=C",
	              "XFILESEARCHPATH=" BOXWARDEN_APP_DEFAULTS, "XUSERFILESEARCHPATH=", "XENVIRONMENT=" + dir_ + "/none",
	              "XAPPLRESDIR=" + dir_ + "/none/"},
	             dir_ + "/out", dir_ + "/err", dir_);
}

Watcher::~Watcher()
{
	stopProcess(pid_);
}

string Watcher::out() const
{
	return readFile(dir_ + "/out");
}

string Watcher::err() const
{
	return readFile(dir_ + "/err");
}

bool Watcher::waitForOutput(const string &text, int count)
{
	// The whole output file is read again on every try, and count is over the whole run, so
	// callers pass the earlier count plus one to wait for a new occurrence.
	return x_.waitUntil([&] { return occurrences(out(), text) >= count; });
}

bool Watcher::running()
{
	if (pid_ <= 0)
		return false;
	int status;
	// Reaping here keeps the raw wait status for exitStatus.
	if (waitpid(pid_, &status, WNOHANG) == pid_) {
		status_ = status;
		pid_ = -1;
		return false;
	}
	return true;
}

int Watcher::exitStatus()
{
	// Blocks until the watcher exits, then returns the raw wait status rather than the exit code.
	if (pid_ > 0) {
		waitpid(pid_, &status_, 0);
		pid_ = -1;
	}
	return status_;
}

void setMtime(const string &path, long mtime)
{
	const timespec times[2] = {{mtime, 0}, {mtime, 0}};
	utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void waitForNextSecond()
{
	const auto now = std::chrono::system_clock::now().time_since_epoch();
	// At 12.3 s past a second this sleeps 0.7 s, to the start of the next whole second.
	std::this_thread::sleep_for(std::chrono::seconds(1) - now % std::chrono::seconds(1));
}

void writeMailbox(const string &path, const string &bytes, long mtime)
{
	// The bytes and the mtime are set on a file beside the target, which is then renamed over it,
	// so the mailbox is replaced in one step and never seen half written.
	const string aside = path + ".new~";
	std::ofstream(aside, std::ios::binary | std::ios::trunc) << bytes;
	setMtime(aside, mtime);
	std::filesystem::rename(aside, path);
}

namespace {

// Whether every process of the group is stopped (or gone).
bool allStopped(pid_t group)
{
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		const string stat = readFile(entry.path().string() + "/stat");
		const auto end = stat.rfind(')'); // of the command's name, which may hold anything
		if (end == string::npos)
			continue;
		// After the name come the state, the parent pid and the process group. Entries of /proc
		// that are not processes have no ')' and are skipped.
		std::istringstream fields(stat.substr(end + 1));
		char state = 0;
		long parent = 0, processGroup = 0;
		if (fields >> state >> parent >> processGroup && processGroup == group && state != 'T' &&
		    state != 't' && state != 'Z' && state != 'X')
			return false;
	}
	return true;
}

} // namespace

HeldStill::HeldStill(pid_t group) : group_(group)
{
	// SIGSTOP goes to each process of the group; each one is then checked until all are stopped,
	// and after kPatience the group is resumed and the constructor throws.
	kill(-group_, SIGSTOP);
	// The signal is only sent: a process in a system call ends it first.
	const auto start = Clock::now();
	while (!allStopped(group_)) {
		if (Clock::now() - start > kPatience) {
			kill(-group_, SIGCONT);
			throw std::runtime_error("process group " + std::to_string(group_) + " does not stop");
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

HeldStill::~HeldStill()
{
	kill(-group_, SIGCONT);
}

string message(const string &sender, const string &subject, bool read)
{
	// The fixed "From " line starts an mbox message, and the trailing blank line parts it from the
	// next; read adds "Status: RO".
	return "From " + sender + " Mon Dec  7 10:00:00 2026\nFrom: " + sender + "\nSubject: " + subject + "\n" +
	       (read ? "Status: RO\n" : "") + "\nbody\n\n";
}

int occurrences(const string &text, const string &what)
{
	int n = 0;
	// Occurrences are counted without overlap: "aa" is found 2 times in "aaaa".
	for (auto at = text.find(what); at != string::npos; at = text.find(what, at + what.size()))
		++n;
	return n;
}
