/*
 * A notification server on the test's bus, through sd-bus. The constructor connects, hangs onCall
 * on the object path and takes the server's name, then starts a thread that runs serve. serve,
 * holding the mutex, lets sd-bus dispatch calls to onCall, answers a held-back first Notify once
 * its time comes, and sends the signals that invoke queued. invoke, given and closed share that
 * state through the same mutex, and the destructor joins the thread before freeing the held
 * messages and the bus.
 */
#include "tests/x/testserver.h"

#include <systemd/sd-bus.h>

#include <cstring>

using std::string;

namespace {

constexpr const char *kName = "org.freedesktop.Notifications";
constexpr const char *kPath = "/org/freedesktop/Notifications";

bool isAscii(const char *text)
{
	// Any byte of a multibyte UTF-8 character is 0x80 or more: "é" is 0xC3 0xA9.
	for (; *text; ++text)
		if (static_cast<unsigned char>(*text) >= 0x80)
			return false;
	return true;
}

} // namespace

TestServer::TestServer(const SessionBus &bus, TestServerOptions options) : options_(std::move(options))
{
	if (sd_bus_new(&bus_) < 0)
		return;
	if (sd_bus_set_address(bus_, bus.address().c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
	    sd_bus_start(bus_) < 0 || sd_bus_add_object(bus_, nullptr, kPath, onCall, this) < 0 ||
	    sd_bus_request_name(bus_, kName, 0) < 0) {
		// Leaves bus_ null and ready_ false, with no thread started.
		bus_ = sd_bus_close_unref(bus_);
		return;
	}
	ready_ = true;
	thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer()
{
	// The thread sees this within one 20 ms wait; only after join is late_ no longer touched by
	// it.
	stop_ = true;
	if (thread_.joinable())
		thread_.join();
	for (auto &late : late_)
		sd_bus_message_unref(late.second);
	sd_bus_close_unref(bus_);
}

void TestServer::invoke(unsigned id, const string &key)
{
	std::lock_guard lock(mutex_);
	invoked_.emplace_back(id, key);
}

std::vector<unsigned> TestServer::given() const
{
	std::lock_guard lock(mutex_);
	return given_;
}

std::vector<unsigned> TestServer::closed() const
{
	std::lock_guard lock(mutex_);
	return closed_;
}

// Called with the mutex held, from serve().
int TestServer::onCall(sd_bus_message *m, void *data, sd_bus_error *error)
{
	auto *self = static_cast<TestServer *>(data);
	if (sd_bus_message_is_method_call(m, kName, "GetCapabilities")) {
		// The count must match the strings that follow, for the "as" signature.
		return self->options_.actions ? sd_bus_reply_method_return(m, "as", 3, "body", "body-markup", "actions")
		                              : sd_bus_reply_method_return(m, "as", 2, "body", "body-markup");
	}
	if (sd_bus_message_is_method_call(m, kName, "GetServerInformation"))
		return sd_bus_reply_method_return(m, "ssss", "testserver", "boxwarden tests", "1",
		                                  self->options_.protocol.c_str());
	if (sd_bus_message_is_method_call(m, kName, "CloseNotification")) {
		unsigned id = 0;
		sd_bus_message_read(m, "u", &id);
		self->closed_.push_back(id);
		return sd_bus_reply_method_return(m, "");
	}
	if (!sd_bus_message_is_method_call(m, kName, "Notify"))
		return 0;
	const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
	unsigned replaces = 0;
	if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0)
		return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unreadable");
	if (self->options_.refuseNonAscii && !(isAscii(summary) && isAscii(body)))
		return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "text this server will not take");
	// A replacement keeps the caller's id and does not advance next_: calls with replaces 0, 0, 1
	// get 1, 2, 1.
	const unsigned id = replaces != 0 ? replaces : ++self->next_;
	self->given_.push_back(id);
	// The reference keeps the message alive past this callback; returning 1 tells sd-bus the call
	// is handled, with its reply still to come.
	if (self->given_.size() == 1 && self->options_.firstAnswer.count() > 0) {
		self->late_.emplace_back(Clock::now() + self->options_.firstAnswer, sd_bus_message_ref(m));
		return 1;
	}
	return sd_bus_reply_method_return(m, "u", id);
}

void TestServer::serve()
{
	while (!stop_) {
		{
			std::lock_guard lock(mutex_);
			while (sd_bus_process(bus_, nullptr) > 0) {
			}
			for (auto at = late_.begin(); at != late_.end();) {
				if (Clock::now() < at->first) {
					++at;
					continue;
				}
				// Answered with the id it was given.
				sd_bus_reply_method_return(at->second, "u", given_.front());
				sd_bus_message_unref(at->second);
				at = late_.erase(at);
			}
			// Queued by invoke on the test's thread, sent here so that only this thread uses the
			// bus.
			for (const auto &[id, key] : invoked_)
				sd_bus_emit_signal(bus_, kPath, kName, "ActionInvoked", "us", id, key.c_str());
			invoked_.clear();
			sd_bus_flush(bus_);
		}
		// Outside the lock, so that invoke, given and closed are not held up; 20'000 µs bounds how
		// late a timed answer or a stop is seen.
		sd_bus_wait(bus_, 20'000);
	}
}
