#include "monitor/confirm.h"

void Confirmation::listMade(ListMade how, Clock::time_point now)
{
	switch (how) {
	case ListMade::empty:
		since_.reset(); // a change to an empty file makes it larger
		return;
	case ListMade::whole:
		// Sure when whatever the change that was seen was part of is
		// over: seen a tick or more before the read began, so that a
		// change after the look, while or after it was read, has times of
		// its own, which the next look sees.  Else the next whole read is
		// a minute on.
		if (now - seen_ >= kTick)
			since_.reset();
		else
			since_ = now;
		return;
	case ListMade::fromLastMessage:
		if (!since_)
			since_ = now;
		return;
	}
}

std::optional<Confirmation::Clock::time_point> Confirmation::dueAt() const
{
	if (!since_)
		return std::nullopt;
	return *since_ + kAfter;
}
