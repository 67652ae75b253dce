// notify: new mail told in a desktop notification, through the freedesktop
// notification server on the session bus.
//
// The bus is sd-bus's, its socket one more input of the toolkit's loop and
// its deadlines one more timer, and every call is asynchronous: a server
// that is slow, or takes a call and never answers, delays no poll, bell or
// window.  One notification tells all the mail come since the user last
// looked (the running count and the newest lines), each replacing the one
// before; once the user looks, or every message it tells of is read or
// gone, it is closed, and the next mail starts afresh.  One Notify is
// answered at a time; news that comes meanwhile waits and goes with the
// next.  A Notify whose answer is late is waited for still, a few at most,
// so that the notification it made is replaced or closed, not left beside
// the next.  Trouble (no bus, no server, a bus that went away) is told
// once, until a notification goes through again; the next new mail, or a
// server that takes the name while news waits, tries again.
#include "app/boxwarden.h"
#include "decode/charset.h"
#include "decode/decode.h"
#include "decode/terminal.h"
#include "decode/utf8.h"
#include "desktop/desktop.h"
#include "desktop/news.h"
#include "monitor/monitor.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>

using std::string;

namespace {

constexpr const char *kServer = "org.freedesktop.Notifications";
constexpr const char *kPath = "/org/freedesktop/Notifications";
constexpr const char *kInterface = kServer;
// The bus's word that the server's name changed hands; of no other name's,
// which would wake the watcher for every program that comes and goes.
constexpr const char *kOwnerChanged = "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                      "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                      "arg0='org.freedesktop.Notifications'";
// A server that has not answered by then is taken as none.
constexpr std::uint64_t kAnswerMicroseconds = 10'000'000;
constexpr unsigned long kAnswerMilliseconds = kAnswerMicroseconds / 1000;
// Notify calls whose answer is awaited after their time ran out: beyond
// these, news waits for one of them to be answered.
constexpr int kLateCalls = 4;
// sd-bus bounds a call by that only once the bus has answered its Hello;
// a bus that connects and then says nothing is given up a little later.
constexpr unsigned long kBusPatienceMilliseconds = kAnswerMilliseconds + 2000;
// Messages taken from the bus before the window gets its turn: a peer
// that floods the bus with signals must not hold the event loop.
constexpr int kStepsAtOnce = 64;
// The picture, as the taskbar's mail look at this size.
constexpr unsigned kImageSide = 48;
// Of a server's or the bus's reason for trouble, at most this much is told.
constexpr std::size_t kReasonBytes = 200;

struct Notifier {
	sd_bus *bus = nullptr;
	XtInputId reading = 0;
	XtInputId writing = 0;
	XtIntervalId timer = 0;
	int asking = 0;       // GetCapabilities and GetServerInformation not answered yet
	bool known = false;   // what the server can do: asked and answered
	bool actions = false; // it can take "Show" (and "Open")
	bool markup = false;  // it reads markup in the body
	// The hint that carries the picture, by the protocol's version the
	// server follows.
	const char *imageHint = "image-data";
	bool sending = false;  // a Notify not answered yet, its time not run out
	int late = 0;          // Notify calls whose time ran out, still awaited
	bool waiting = false;  // news to tell once the server can be asked
	bool untold = false;   // news that no notification has shown yet
	bool plain = false;    // the last Notify was refused for its text: ASCII only
	Unseen unseen;
	// The server that answered GetCapabilities, by its unique name: calls
	// go to it alone, and only its signals count.  Another that takes the
	// name is asked anew.
	string server;
	std::uint32_t shown = 0;   // our notification on screen, 0 for none
	std::uint64_t calls = 0;   // Notify calls made
	std::uint64_t shownBy = 0; // the call whose answer gave shown
	std::uint64_t looked = 0;  // calls up to this one told what the user has seen since
	XtIntervalId answer = 0;   // runs out when the Notify sent has no answer
	XtIntervalId patience = 0; // runs out when GetCapabilities has no answer
	bool told = false;       // of trouble, since the last notification went through
	// The summary a rescan last took in, whose lines are not news.
	string before;
	int countBefore = 0;
};

Notifier n;

void complain(const char *what, std::string_view reason)
{
	if (n.told)
		return;
	n.told = true;
	string shown;
	appendForTerminal(shown, reason.substr(0, kReasonBytes));
	std::fprintf(stderr, "%s: %s (%s); notifications are sent again once it answers\n", invocationName, what,
	             shown.c_str());
}

void refused(const sd_bus_error *error)
{
	n.known = false;
	n.waiting = false;
	const char *reason = !error ? "an answer from no one" : error->message ? error->message
	                                                      : error->name    ? error->name
	                                                                       : "";
	// A bus that went away answers every call so: told once it is dropped.
	if (sd_bus_is_open(n.bus) > 0)
		complain("no notification server answers on the session bus", reason);
}

void sendNews();
void askServer();

// What the server said of itself no longer holds: another may have the
// name now, with other capabilities and ids of its own; the calls it
// left unanswered are not waited for.
void forgetServer()
{
	n.known = false;
	n.server.clear();
	n.shown = 0;
	n.late = 0;
	n.imageHint = "image-data";
}

void endPatience()
{
	if (n.patience)
		XtRemoveTimeOut(n.patience);
	n.patience = 0;
}

void endAnswerTime()
{
	if (n.answer)
		XtRemoveTimeOut(n.answer);
	n.answer = 0;
}

// Both questions answered: what is waiting can go.
void serverKnown()
{
	if (--n.asking > 0 || n.server.empty())
		return;
	endPatience();
	n.known = true;
	sendNews();
}

int onCapabilities(sd_bus_message *m, void *, sd_bus_error *)
{
	if (const sd_bus_error *error = sd_bus_message_get_error(m)) {
		n.asking = 0;
		endPatience();
		refused(error);
		return 0;
	}
	const char *sender = sd_bus_message_get_sender(m);
	if (!sender || sender[0] != ':') {
		n.asking = 0;
		endPatience();
		refused(nullptr);
		return 0;
	}
	if (n.server != sender)
		n.shown = 0;
	n.server = sender;
	n.actions = n.markup = false;
	if (sd_bus_message_enter_container(m, 'a', "s") >= 0) {
		const char *capability = nullptr;
		while (sd_bus_message_read(m, "s", &capability) > 0) {
			n.actions = n.actions || std::strcmp(capability, "actions") == 0;
			n.markup = n.markup || std::strcmp(capability, "body-markup") == 0;
		}
	}
	serverKnown();
	return 0;
}

// The picture's hint was renamed twice: "icon_data" before version 1.1,
// "image_data" in 1.1, "image-data" from 1.2 on.  A server that does not
// say is taken as of today.
const char *imageHintFor(const char *version)
{
	unsigned major = 0, minor = 0;
	if (!version || std::sscanf(version, "%u.%u", &major, &minor) < 1 || major > 1 || (major == 1 && minor >= 2))
		return "image-data";
	return major == 1 && minor == 1 ? "image_data" : "icon_data";
}

// GetServerInformation: name, vendor, version, the protocol's version.
int onServerInformation(sd_bus_message *m, void *, sd_bus_error *)
{
	if (n.asking == 0)
		return 0; // the capabilities were refused: asked anew later
	const char *name = nullptr, *vendor = nullptr, *version = nullptr, *protocol = nullptr;
	if (!sd_bus_message_get_error(m) && sd_bus_message_read(m, "ssss", &name, &vendor, &version, &protocol) > 0)
		n.imageHint = imageHintFor(protocol);
	else
		n.imageHint = imageHintFor(nullptr);
	serverKnown();
	return 0;
}

int ignoreAnswer(sd_bus_message *, void *, sd_bus_error *)
{
	return 0;
}

void closeNotification(std::uint32_t id)
{
	if (id == 0 || !n.bus || n.server.empty())
		return;
	sd_bus_call_method_async(n.bus, nullptr, n.server.c_str(), kPath, kInterface, "CloseNotification",
	                         ignoreAnswer, nullptr, "u", id);
}

// Each answer names the notification its call made.  The newest call's is
// the one on screen; any other still there goes, as does one made before
// the user looked.
void takeAnswer(std::uint64_t call, std::uint32_t id)
{
	if (call <= n.looked) {
		closeNotification(id);
		return;
	}
	if (call > n.shownBy) {
		if (n.shown != 0 && n.shown != id)
			closeNotification(n.shown);
		n.shown = id;
		n.shownBy = call;
		if (call == n.calls)
			n.untold = false;
	} else if (id != n.shown) {
		closeNotification(id);
	}
}

int onNotified(sd_bus_message *m, void *data, sd_bus_error *)
{
	const auto call = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
	const bool current = n.sending && call == n.calls;
	// An id is the server's own: one given by a server that has since let
	// the name go means nothing to the one there now.
	const char *sender = sd_bus_message_get_sender(m);
	const bool ours = sender && !n.server.empty() && n.server == sender;
	if (current) {
		n.sending = false;
		endAnswerTime();
	} else if (!ours) {
		return 0;
	} else if (n.late > 0) {
		--n.late;
	}
	const sd_bus_error *error = sd_bus_message_get_error(m);
	std::uint32_t id = 0;
	if (!error && sd_bus_message_read(m, "u", &id) > 0) {
		if (ours)
			takeAnswer(call, id);
		n.told = false;
	} else if (current && error && sd_bus_error_has_name(error, SD_BUS_ERROR_INVALID_ARGS) && !n.plain) {
		// Refused for what it carries: told again in plain text.
		n.plain = true;
		n.waiting = true;
	} else if (current) {
		refused(error);
	}
	// What came meanwhile; the server answers again, so it is asked anew
	// if its silence had made it unknown.
	if (n.waiting && !n.known && n.bus)
		askServer();
	sendNews();
	return 0;
}

// ActionInvoked and NotificationClosed, of ours only, from our server
// only: a signal sent straight to the watcher reaches it whatever the
// match says, so the sender is looked at here.
int onSignal(sd_bus_message *m, void *, sd_bus_error *)
{
	const char *sender = sd_bus_message_get_sender(m);
	if (n.server.empty() || !sender || n.server != sender)
		return 0;
	std::uint32_t id = 0;
	if (sd_bus_message_is_signal(m, kInterface, "ActionInvoked")) {
		const char *key = nullptr;
		if (sd_bus_message_read(m, "us", &id, &key) <= 0 || n.shown == 0 || id != n.shown)
			return 0;
		if (std::strcmp(key, "default") == 0) {
			bringListForward();
		} else if (std::strcmp(key, "open") == 0) {
			openMailReader();
		}
	} else if (sd_bus_message_is_signal(m, kInterface, "NotificationClosed")) {
		std::uint32_t reason = 0;
		if (sd_bus_message_read(m, "uu", &id, &reason) > 0 && id == n.shown)
			n.shown = 0;
	}
	return 0;
}

// The look's mail picture, as (iiibiiay): width, height, row stride,
// alpha, bits a sample, samples a pixel, the RGB bytes.
int appendImage(sd_bus_message *m)
{
	std::vector<std::uint8_t> rgb;
	rgb.reserve(3 * kImageSide * kImageSide);
	for (std::uint32_t pixel : lookImage(true, kImageSide, kImageSide))
		rgb.insert(rgb.end(), {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
		                       static_cast<std::uint8_t>(pixel)});
	const int side = kImageSide;
	int r = sd_bus_message_open_container(m, 'e', "sv");
	if (r >= 0)
		r = sd_bus_message_append(m, "s", n.imageHint);
	if (r >= 0)
		r = sd_bus_message_open_container(m, 'v', "(iiibiiay)");
	if (r >= 0)
		r = sd_bus_message_open_container(m, 'r', "iiibiiay");
	if (r >= 0)
		r = sd_bus_message_append(m, "iiibii", side, side, 3 * side, 0, 8, 3);
	if (r >= 0)
		r = sd_bus_message_append_array(m, 'y', rgb.data(), rgb.size());
	for (int i = 0; i < 3 && r >= 0; ++i)
		r = sd_bus_message_close_container(m);
	return r;
}

// The charset of the list's bytes: the list font's, or none when they are
// UTF-8 already.
const Charset *listCharset()
{
	if (appResources.utf8)
		return nullptr;
	return findCharset(fontCharset[0] ? fontCharset.data() : "iso-8859-1");
}

// Text the bus takes: valid UTF-8 without noncharacters; plain, ASCII
// alone, each other character a "?".
string busText(const string &text, bool plain)
{
	string out;
	appendValidUtf8(out, text);
	replaceNoncharacters(out);
	if (!plain)
		return out;
	string ascii;
	for (std::size_t at = 0; at < out.size(); ++at) {
		const auto c = static_cast<unsigned char>(out[at]);
		if (c < 0x80)
			ascii += out[at];
		else if ((c & 0xC0) == 0xC0)
			ascii += '?';
	}
	return ascii;
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout).
int makeNotify(sd_bus_message **m, bool plain)
{
	const News news = n.unseen.news(listCharset());
	const string headline = newsHeadline(news), body = busText(newsBody(news, n.markup), plain);
	int r = sd_bus_message_new_method_call(n.bus, m, n.server.c_str(), kPath, kInterface, "Notify");
	if (r >= 0)
		r = sd_bus_message_append(*m, "susss", "Boxwarden", n.shown, "", headline.c_str(), body.c_str());
	if (r >= 0)
		r = !n.actions       ? sd_bus_message_append(*m, "as", 0)
		    : mailReaderSet() ? sd_bus_message_append(*m, "as", 4, "default", "Show", "open", "Open")
		                      : sd_bus_message_append(*m, "as", 2, "default", "Show");
	if (r >= 0)
		r = sd_bus_message_open_container(*m, 'a', "{sv}");
	if (r >= 0)
		r = sd_bus_message_append(*m, "{sv}{sv}{sv}", "category", "s", "email.arrived", "desktop-entry", "s",
		                          "boxwarden", "urgency", "y", 1);
	if (r >= 0)
		r = appendImage(*m);
	if (r >= 0)
		r = sd_bus_message_close_container(*m);
	if (r >= 0)
		r = sd_bus_message_append(*m, "i", -1); // the server's own expiry
	return r;
}

// The Notify sent has not been answered in time: taken as trouble, and
// what comes next is sent without waiting for it, though its answer is
// still taken when it comes.
void onAnswerLate(XtPointer, XtIntervalId *)
{
	n.answer = 0;
	if (!n.sending)
		return;
	n.sending = false;
	++n.late;
	n.known = false;
	complain("no notification server answers on the session bus", "Method call timed out");
	if (n.waiting)
		askServer(); // news came meanwhile: it goes once the server answers
}

void sendNews()
{
	if (!n.waiting || !n.known || n.sending || n.late >= kLateCalls || !n.bus)
		return;
	if (n.unseen.count() == 0) {
		n.waiting = false;
		return;
	}
	n.waiting = false;
	sd_bus_message *m = nullptr;
	int r = makeNotify(&m, n.plain);
	if (r == -EINVAL && !n.plain) {
		sd_bus_message_unref(m);
		m = nullptr;
		n.plain = true;
		r = makeNotify(&m, true);
	}
	const std::uint64_t call = n.calls + 1;
	if (r >= 0)
		r = sd_bus_call_async(n.bus, nullptr, m, onNotified, reinterpret_cast<void *>(static_cast<std::uintptr_t>(call)),
		                      UINT64_MAX);
	sd_bus_message_unref(m);
	if (r < 0) {
		complain("cannot send a notification", std::strerror(-r));
		return;
	}
	n.calls = call;
	n.sending = true;
	endAnswerTime();
	n.answer = XtAppAddTimeOut(appContext, kAnswerMilliseconds, onAnswerLate, nullptr);
	if (appResources.debug)
		std::printf("Notify: %s\n", newsHeadline(n.unseen.news(nullptr)).c_str());
}

void dropBus(int error, const char *what);

// The bus took the call and nothing came back in time, not even an error:
// the bus itself is not answering.  The next new mail connects again.
void onNoAnswer(XtPointer, XtIntervalId *)
{
	n.patience = 0;
	if (n.asking > 0 && n.bus)
		dropBus(ETIMEDOUT, "the session bus does not answer");
}

void askServer()
{
	if (n.asking > 0 || n.known)
		return;
	int r = sd_bus_call_method_async(n.bus, nullptr, kServer, kPath, kInterface, "GetCapabilities",
	                                 onCapabilities, nullptr, "");
	if (r >= 0)
		r = sd_bus_call_method_async(n.bus, nullptr, kServer, kPath, kInterface, "GetServerInformation",
		                             onServerInformation, nullptr, "");
	if (r < 0) {
		complain("cannot ask the notification server", std::strerror(-r));
		return;
	}
	n.asking = 2;
	endPatience();
	n.patience = XtAppAddTimeOut(appContext, kBusPatienceMilliseconds, onNoAnswer, nullptr);
}

// The server's name changed hands (or was let go): whoever has it now is
// asked anew before anything is sent, and told at once of news that no
// notification has shown.
int onOwnerChanged(sd_bus_message *m, void *, sd_bus_error *)
{
	const char *sender = sd_bus_message_get_sender(m);
	const char *name = nullptr, *before = nullptr, *after = nullptr;
	if (!sender || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
	    sd_bus_message_read(m, "sss", &name, &before, &after) <= 0 || std::strcmp(name, kServer) != 0)
		return 0;
	forgetServer();
	if (after[0] != '\0' && n.untold && n.unseen.count() > 0) {
		n.waiting = true;
		askServer();
	}
	return 0;
}

void pumpBus();

void onBusInput(XtPointer, int *, XtInputId *)
{
	pumpBus();
}

void onBusTimer(XtPointer, XtIntervalId *)
{
	n.timer = 0;
	pumpBus();
}

void setTimer(unsigned long milliseconds)
{
	if (n.timer)
		XtRemoveTimeOut(n.timer);
	n.timer = XtAppAddTimeOut(appContext, milliseconds, onBusTimer, nullptr);
}

// The toolkit watches the socket for what sd-bus waits for (writing only
// while it has something to write) and wakes at its next deadline.
void watchBus(bool more)
{
	const int fd = sd_bus_get_fd(n.bus);
	const int events = sd_bus_get_events(n.bus);
	if (fd < 0 || events < 0)
		return;
	if (!n.reading)
		n.reading = XtAppAddInput(appContext, fd, reinterpret_cast<XtPointer>(XtInputReadMask), onBusInput, nullptr);
	const bool write = events & POLLOUT;
	if (write && !n.writing)
		n.writing = XtAppAddInput(appContext, fd, reinterpret_cast<XtPointer>(XtInputWriteMask), onBusInput, nullptr);
	else if (!write && n.writing) {
		XtRemoveInput(n.writing);
		n.writing = 0;
	}
	std::uint64_t at = 0;
	if (more)
		setTimer(0);
	else if (sd_bus_get_timeout(n.bus, &at) >= 0 && at != UINT64_MAX) {
		timespec now{};
		clock_gettime(CLOCK_MONOTONIC, &now);
		const std::uint64_t usec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
		setTimer(at > usec ? static_cast<unsigned long>((at - usec + 999) / 1000) : 0);
	} else if (n.timer) {
		XtRemoveTimeOut(n.timer);
		n.timer = 0;
	}
}

void dropBus(int error, const char *what)
{
	if (n.reading)
		XtRemoveInput(n.reading);
	if (n.writing)
		XtRemoveInput(n.writing);
	if (n.timer)
		XtRemoveTimeOut(n.timer);
	n.reading = n.writing = 0;
	n.timer = 0;
	endPatience();
	n.bus = sd_bus_close_unref(n.bus);
	n.asking = n.sending = n.waiting = false;
	forgetServer();
	complain(what, std::strerror(error));
}

void pumpBus()
{
	for (int step = 0; step < kStepsAtOnce; ++step) {
		const int r = sd_bus_process(n.bus, nullptr);
		if (r < 0) {
			dropBus(-r, "the session bus went away");
			return;
		}
		if (r == 0) {
			watchBus(false);
			return;
		}
	}
	watchBus(true);
}

bool connectBus()
{
	sd_bus *bus = nullptr;
	int r = sd_bus_open_user(&bus);
	if (r >= 0)
		r = sd_bus_set_method_call_timeout(bus, kAnswerMicroseconds);
	if (r >= 0)
		r = sd_bus_match_signal_async(bus, nullptr, kServer, kPath, kInterface, nullptr, onSignal, nullptr, nullptr);
	if (r >= 0)
		r = sd_bus_add_match_async(bus, nullptr, kOwnerChanged, onOwnerChanged, nullptr, nullptr);
	if (r < 0) {
		sd_bus_close_unref(bus);
		complain("cannot reach the session bus", r == -ENOMEDIUM ? "no address for it" : std::strerror(-r));
		return false;
	}
	n.bus = bus;
	return true;
}

// News to tell: sent now, or once the bus and a server are there.
void tell()
{
	n.waiting = true;
	if (!n.bus && !connectBus()) {
		n.waiting = false;
		return;
	}
	askServer();
	sendNews();
	watchBus(false);
}

// What was told is over: the notification goes, and the next mail starts
// afresh.
void closeTold()
{
	n.unseen.clear();
	n.waiting = n.untold = n.plain = false;
	n.looked = n.calls; // one still to be answered is closed when it is
	closeNotification(n.shown);
	n.shown = 0;
	if (n.bus)
		watchBus(false);
}

} // namespace

void startNotifications()
{
	if (!connectBus())
		return;
	askServer();
	watchBus(false);
}

void noteSummary(bool ring)
{
	if (mailCount < 0)
		return; // a mailbox that could not be read: what was there still is
	const std::string_view now(summary);
	if (now != n.before && n.unseen.dropGone(now, mailCount))
		closeTold();
	if (ring) {
		const Fresh fresh = findFresh(n.before, n.countBefore, now, mailCount);
		if (fresh.count > 0) {
			n.unseen.add(fresh);
			n.untold = true;
			n.plain = false;
			tell();
		}
	}
	if (now != n.before)
		n.before.assign(now);
	n.countBefore = mailCount;
}

void notificationsSeen()
{
	// News on its way to the server, none told since the user last
	// looked: too soon to be what they saw (the window manager focusing
	// the list it shows at start-up, with the mail already there).
	if (n.waiting && n.calls == n.looked && n.shown == 0)
		return;
	if (n.unseen.count() > 0 || n.shown != 0)
		closeTold();
}
