// A session bus of the test's own (dbus-daemon), a notification server on
// it (dunst, xfce4-notifyd or notify-osd, on the test's display), and
// dbus-monitor to read the exact arguments of every Notify call; each
// stopped at the end.
#pragma once

#include "tests/fixture.h"
#include "tests/x/xsession.h"

#include <map>
#include <string>
#include <vector>

class SessionBus {
public:
	SessionBus(); // started, at a socket of its own
	~SessionBus();
	SessionBus(const SessionBus &) = delete;
	SessionBus &operator=(const SessionBus &) = delete;

	// "unix:path=...": the same for a bus started again.
	const std::string &address() const { return address_; }
	// Stopped as a crash would, and started again at the same address.
	void stop();
	void start();
	// The watcher's environment, for Watcher's prefix.
	std::vector<std::string> environment() const { return {"env", "DBUS_SESSION_BUS_ADDRESS=" + address_}; }
	// A command run through sh with the bus in its environment; its output.
	std::string run(const std::string &command) const;
	// Whether some connection holds the name now.
	bool hasOwner(const std::string &name) const;

private:
	TempDir dir_;
	std::string address_;
	pid_t pid_ = -1;
};

// dunst on the session's display, serving the bus.
class Dunst {
public:
	// markup: whether it reads markup in a body (and says so), as it does
	// unless configured otherwise.
	Dunst(XSession &x, SessionBus &bus, bool markup = true);
	~Dunst();
	Dunst(const Dunst &) = delete;
	Dunst &operator=(const Dunst &) = delete;
	// `dunstctl history` once everything shown is closed: what dunst showed,
	// as JSON.
	std::string history();
	// Invokes the default action of the first notification shown.
	void invokeAction();

private:
	SessionBus &bus_;
	TempDir dir_;
	pid_t pid_ = -1;
};

// The notification windows a server's process shows now: its top-level
// windows that are mapped and bypass the window manager.
int notificationWindows(XSession &x, pid_t server);

// A desktop's server in a home of its own (HOME and the XDG folders, empty)
// with no accessibility bus and settings in memory: nothing of the
// developer's is read or written.
class ServerHome {
public:
	ServerHome();
	const std::string &path() const { return dir_.path(); }
	std::string sub(const std::string &name) const { return dir_.sub(name); }
	std::vector<std::string> environment(XSession &x, SessionBus &bus) const;

private:
	TempDir dir_;
};

// xfce4-notifyd on the session's display, serving the bus, with xfconfd
// (its settings) beside it; it keeps a log of what it shows, and shows
// each notification until it is closed.
class XfceNotifyd {
public:
	XfceNotifyd(XSession &x, SessionBus &bus);
	~XfceNotifyd();
	XfceNotifyd(const XfceNotifyd &) = delete;
	XfceNotifyd &operator=(const XfceNotifyd &) = delete;
	bool running() const { return running_; } // holds the server's name
	// Its log: a key file, a group for each notification.
	std::string log() const;
	int windows() { return notificationWindows(x_, pid_); }

private:
	XSession &x_;
	ServerHome home_;
	pid_t settings_ = -1, pid_ = -1;
	bool running_ = false;
};

// notify-osd on the session's display, serving the bus.  It draws its
// bubbles in a window with an alpha channel, seen only through a
// compositing manager: xcompmgr runs beside it.
class NotifyOsd {
public:
	NotifyOsd(XSession &x, SessionBus &bus);
	~NotifyOsd();
	NotifyOsd(const NotifyOsd &) = delete;
	NotifyOsd &operator=(const NotifyOsd &) = delete;
	bool running() const { return running_; } // holds the server's name
	int windows() { return notificationWindows(x_, pid_); }

private:
	XSession &x_;
	ServerHome home_;
	pid_t compositor_ = -1, pid_ = -1;
	bool running_ = false;
};

// A client of the test's own on the bus, through sd-bus.
struct sd_bus;
class BusClient {
public:
	explicit BusClient(const SessionBus &bus);
	~BusClient();
	BusClient(const BusClient &) = delete;
	BusClient &operator=(const BusClient &) = delete;
	// Takes the notification server's name and never answers a call made
	// to it: this client reads nothing from the bus from then on.
	bool takeServerName();
	// A notification of another program's, with a default action, critical
	// (so that dunst shows it first); its id, 0 if the call failed.
	unsigned notifyAsAnother();
	// ActionInvoked(id, "default") sent to all, as a server would send it,
	// or straight to the bus name of the process pid.
	void forgeAction(unsigned id);
	void forgeActionTo(pid_t pid, unsigned id);

private:
	sd_bus *bus_ = nullptr;
};

// A Notify call as dbus-monitor printed it.
struct NotifyCall {
	std::string app;
	unsigned long replaces = 0;
	std::string icon, summary, body;
	std::vector<std::string> actions;
	std::map<std::string, std::string> hints; // strings and bytes, as printed
	// The picture's hint by its name (image-data, or an older protocol's
	// image_data or icon_data): width, height, row stride, alpha, bits,
	// channels, bytes.
	std::string imageHint;
	std::vector<long> imageHead;
	std::vector<unsigned char> image;
	long expire = 0;
};

// The Notify calls, and their answers, on the bus while this lives.
class BusMonitor {
public:
	explicit BusMonitor(SessionBus &bus);
	~BusMonitor();
	BusMonitor(const BusMonitor &) = delete;
	BusMonitor &operator=(const BusMonitor &) = delete;
	std::vector<NotifyCall> calls() const;
	// Waits until there are count calls at least; false if there never are.
	bool waitForCalls(std::size_t count) const;
	// The ids the server answered with, in order.
	std::vector<unsigned long> answers() const;
	// The ids of CloseNotification calls, in order.
	std::vector<unsigned long> closes() const;

private:
	TempDir dir_;
	pid_t pid_ = -1;
};
