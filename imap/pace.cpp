/*
 * Backoff doubles its wait after each quick end and clears it after a lasting one; StartLimit
 * overwrites its oldest recorded start time.
 */
#include "imap/pace.h"

void Backoff::ended(PaceClock::time_point now, PaceClock::duration lasted)
{
	if (lasted >= kQuickEnd) {
		wait_ = std::chrono::seconds(0);
		nextStart_ = PaceClock::time_point::min();
		return;
	}
	// With first 1s and longest 8s, successive quick ends wait 1, 2, 4, 8, 8 seconds.
	wait_ = wait_.count() == 0 ? first_ : std::min(wait_ * 2, longest_);
	nextStart_ = now + wait_;
}

void StartLimit::started(PaceClock::time_point now)
{
	times_[oldest_] = now;
	// The ring wraps, so the slot just written becomes the newest and the next one is now oldest.
	oldest_ = (oldest_ + 1) % times_.size();
}
