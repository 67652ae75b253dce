// A notification server of the tests' own, for what no real server does
// on demand: an answer that comes after the caller's time ran out, a call
// refused for its text, an older protocol's version, an action taken
// without a screen to click on.  It serves the bus from a thread of its
// own and keeps every call it took.
#pragma once

#include "tests/x/sessionbus.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


struct TestServerOptions {
	std::string protocol = "1.2"; // the version GetServerInformation gives
	bool actions = true;          // "actions" among its capabilities
	// The first Notify is answered this late.
	std::chrono::milliseconds firstAnswer{0};
	// A Notify whose text is not all ASCII is refused with InvalidArgs.
	bool refuseNonAscii = false;
};

class TestServer {
public:
	TestServer(const SessionBus &bus, TestServerOptions options = {});
	~TestServer();
	TestServer(const TestServer &) = delete;
	TestServer &operator=(const TestServer &) = delete;
	// Whether it holds the server's name.
	bool ready() const { return ready_; }
	// ActionInvoked(id, key), sent to all.
	void invoke(unsigned id, const std::string &key);
	// The ids it gave, in order, and those closed with CloseNotification.
	std::vector<unsigned> given() const;
	std::vector<unsigned> closed() const;

private:
	void serve();
	static int onCall(sd_bus_message *m, void *self, sd_bus_error *error);

	TestServerOptions options_;
	sd_bus *bus_ = nullptr;
	std::thread thread_;
	std::atomic<bool> ready_{false}, stop_{false};
	mutable std::mutex mutex_; // over what follows, and the bus once serving
	std::vector<unsigned> given_, closed_;
	std::vector<std::pair<std::chrono::steady_clock::time_point, sd_bus_message *>> late_; // Notify calls to answer then
	std::vector<std::pair<unsigned, std::string>> invoked_;
	unsigned next_ = 0;
};
