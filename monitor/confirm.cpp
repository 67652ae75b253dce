#include "monitor/confirm.h"

void Confirmation::listMade(ListMade how, bool oldByClock, Clock::time_point now)
{
	switch (how) {
	case ListMade::empty:
		since_.reset(); // a change to an empty file makes it larger
		return;
	case ListMade::whole:
		// Sure when whatever the change that was seen was part of is
		// over: a tick old by the real-time clock, or by this one since it
		// was seen (the file's times may come from another machine's
		// clock).  Else the next whole read is a minute on.
		if (oldByClock || now - seen_ >= kTick)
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
