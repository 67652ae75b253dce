// mailReader: a middle click on the icon runs the user's mail reader, a
// shell command, so that the mail the icon tells of is one click away.
// The click is taken on the icon window (the window manager's icon in the
// ordinary mode), on the fake icon's button and on the tray's icon; the
// left click does there what it always did.
//
// The reader is the user's program, not a part of the watcher: it runs in
// a session of its own (no terminal's signals reach it, and it outlives
// the watcher), with nothing of the watcher's but the standard output and
// error and the environment, and with the display the watcher is on.  It
// is never waited for: its end comes in as one more input of the toolkit's
// loop, and it is reaped then.  One runs at a time: a second click while
// it still runs, as an impatient user gives while it starts, runs no
// second one.
#include "app/boxwarden.h"
#include "desktop/desktop.h"

#include <X11/StringDefs.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using std::string;
using std::vector;

namespace {

constexpr const char *kShell = "/bin/sh";
constexpr int kFirstInherited = 3; // every descriptor from here on is closed on exec
// Where the kernel has no pidfd_open (before Linux 5.3), the reader's end
// is looked for this often while it runs.
constexpr unsigned long kReapInterval = 500; // milliseconds

struct Reader {
	pid_t pid = -1;       // while it runs
	int pidfd = -1;       // readable once it has ended
	XtInputId input = 0;  // on pidfd
	XtIntervalId timer = 0; // without a pidfd
};

Reader reader;

// The environment the reader gets: the watcher's, with DISPLAY naming the
// display the watcher is on, which -display may have chosen.
vector<string> readerEnvironment()
{
	const string display = string("DISPLAY=") + DisplayString(XtDisplay(toplevel));
	vector<string> env;
	for (char **e = environ; *e; ++e)
		if (std::strncmp(*e, "DISPLAY=", std::strlen("DISPLAY=")) != 0)
			env.emplace_back(*e);
	env.push_back(display);
	return env;
}

// The reader, reaped if it has ended; whether it has.
bool reaped()
{
	pid_t r;
	while ((r = waitpid(reader.pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
	}
	if (r == 0)
		return false;
	if (appResources.debug)
		std::printf("mailReader: %ld ended\n", static_cast<long>(reader.pid));
	reader.pid = -1;
	return true;
}

void readerEnded(XtPointer, int *, XtInputId *)
{
	if (!reaped())
		return;
	XtRemoveInput(reader.input);
	reader.input = 0;
	close(reader.pidfd);
	reader.pidfd = -1;
}

void lookForEnd(XtPointer, XtIntervalId *)
{
	reader.timer = 0;
	if (!reaped())
		reader.timer = XtAppAddTimeOut(appContext, kReapInterval, lookForEnd, nullptr);
}

// Its end, watched from the toolkit's loop.  The system call itself: the
// C library's wrapper is declared without C linkage in glibc 2.36.
void watchForEnd()
{
	reader.pidfd = static_cast<int>(syscall(SYS_pidfd_open, reader.pid, 0));
	if (reader.pidfd < 0) {
		reader.timer = XtAppAddTimeOut(appContext, kReapInterval, lookForEnd, nullptr);
		return;
	}
	reader.input = XtAppAddInput(appContext, reader.pidfd, reinterpret_cast<XtPointer>(XtInputReadMask),
	                             readerEnded, nullptr);
}

// Marks every descriptor from first on to be closed by the exec; safe
// between fork and exec.  Where the kernel cannot do it at once (before
// Linux 5.11), each is marked up to limit.
void closeOnExecFrom(int first, int limit)
{
	if (close_range(static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0)
		return;
	for (int fd = first; fd < limit; ++fd)
		fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The child's part, between fork and exec, in calls that are safe there:
// a session of its own; the signal mask empty and every disposition the
// default (the watcher ignores SIGPIPE with an IMAP mailbox, and may have
// been started with signals ignored); standard input from /dev/null; no
// descriptor past standard error (the display's connection, the session
// bus, inotify, the IMAP helper's pipes, whatever the watcher was started
// with) left open by the exec; until then the pipe that tells the parent
// of a failed exec stays.
[[noreturn]] void becomeReader(char *const argv[], char *const envp[], int failed, int limit)
{
	setsid();
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	struct sigaction byDefault {};
	byDefault.sa_handler = SIG_DFL;
	for (int s = 1; s < NSIG; ++s)
		sigaction(s, &byDefault, nullptr); // SIGKILL, SIGSTOP and the C library's own refuse
	const int in = open("/dev/null", O_RDONLY);
	if (in > STDIN_FILENO) {
		dup2(in, STDIN_FILENO);
		close(in);
	}
	if (in >= 0) {
		closeOnExecFrom(kFirstInherited, limit);
		execve(kShell, argv, envp);
	}
	const int error = errno;
	(void)!write(failed, &error, sizeof error);
	_exit(127);
}

// The reader started, or the reason it could not be.  Whether sh ran comes
// back on a pipe that its exec closes, at once: nothing of the reader's
// own is waited for.
int spawnReader(pid_t &pid)
{
	string command = appResources.mailReader;
	char *argv[] = {xtString("sh"), xtString("-c"), command.data(), nullptr};
	vector<string> env = readerEnvironment();
	vector<char *> envp;
	for (string &e : env)
		envp.push_back(e.data());
	envp.push_back(nullptr);
	const int limit = static_cast<int>(sysconf(_SC_OPEN_MAX));

	int failed[2];
	if (pipe2(failed, O_CLOEXEC) != 0)
		return errno;
	pid = fork();
	if (pid == 0)
		becomeReader(argv, envp.data(), failed[1], limit);
	const int forkError = errno;
	close(failed[1]);
	int error = 0;
	ssize_t n = 0;
	if (pid > 0)
		while ((n = read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
		}
	close(failed[0]);
	if (pid < 0)
		return forkError;
	if (n <= 0)
		return 0;
	waitpid(pid, nullptr, 0); // it ended as soon as it said why
	return error;
}

// A middle click ends on the icon: the press was there too, as the
// pointer's grab keeps the release where the press was.
bool releasedInside(Widget w, const XButtonEvent &e)
{
	Dimension width = 0, height = 0;
	XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, nullptr);
	return e.button == Button2 && e.x >= 0 && e.y >= 0 && e.x < width && e.y < height;
}

void middleClick(Widget w, XtPointer, XEvent *event, Boolean *)
{
	if (event->type == ButtonRelease && releasedInside(w, event->xbutton))
		openMailReader();
}

} // namespace

bool mailReaderSet()
{
	return appResources.mailReader && *appResources.mailReader;
}

void openMailReader()
{
	if (!mailReaderSet())
		return;
	userLooked(); // to read the mail
	if (reader.pid > 0) {
		if (appResources.debug)
			std::printf("openMailReader: %ld still runs\n", static_cast<long>(reader.pid));
		return;
	}
	pid_t pid = -1;
	const int error = spawnReader(pid);
	if (error != 0) {
		std::fprintf(stderr, "%s: cannot run %s for the mail reader: %s\n", invocationName, kShell,
		             std::strerror(error));
		return;
	}
	if (appResources.debug)
		std::printf("openMailReader: started %ld\n", static_cast<long>(pid));
	reader.pid = pid;
	watchForEnd();
}

// The icon widget's Button2 is ours: a passive grab takes it, whichever
// window manager holds the icon window, and leaves every other button to
// whoever had it (twm's click on its icon, the fake icon's button).  The
// events come through the grab, so the handler selects none.
void startMailReader()
{
	XtGrabButton(icon, Button2, AnyModifier, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
	             GrabModeAsync, None, None);
	XtInsertRawEventHandler(icon, ButtonPressMask | ButtonReleaseMask, False, middleClick, nullptr, XtListTail);
}
