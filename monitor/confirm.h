// When a list that reads may have got wrong is read whole again.  Two kinds
// of change no look at a mailbox can tell: a rewrite followed by a delivery
// before the next look, which a read that goes on from the last message
// takes for the delivery alone; and a change within the same tick of the
// file system's clock as the one before it, which a look between the two
// saw (the times then stay as they were).  A read that may have missed one
// leaves the list unconfirmed; a minute on, the list is due to be
// confirmed by a whole read.  So whole reads for it come a minute apart at
// least, and stop once one is sure.  Only the watcher's own clock counts:
// a file's times may come from another machine's, ahead or behind.
//
// Kept apart from the watcher, with the times given, so that its rules can
// be tried over hours of made-up time.
#pragma once

#include <chrono>
#include <optional>

enum class ListMade {
	empty,           // the mailbox is empty: nothing could be missed
	whole,           // read whole
	fromLastMessage, // read from the last message on
};

class Confirmation {
public:
	using Clock = std::chrono::steady_clock;
	static constexpr std::chrono::seconds kAfter{60};
	// A change that a write made within this long can hide: a tick is
	// milliseconds, or a second where times are kept in whole seconds.
	static constexpr std::chrono::seconds kTick{1};

	// A look at now saw a change and took it in.
	void changeSeen(Clock::time_point now) { seen_ = now; }
	// The list was made anew by a read begun at now.
	void listMade(ListMade how, Clock::time_point now);
	// When a whole read is due; none while the list is sure.
	std::optional<Clock::time_point> dueAt() const;
	bool due(Clock::time_point now) const { return since_ && now >= *since_ + kAfter; }
	void forget() { since_.reset(); }

private:
	Clock::time_point seen_{};
	std::optional<Clock::time_point> since_; // unconfirmed since
};
