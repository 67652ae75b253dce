// When a list is confirmed by a whole read, over hours of made-up time and
// the ways mail comes: a list that may be wrong is read whole within a
// minute and a poll, whole reads for it come a minute apart at least, and
// none come once no mail does.  A read may be long: mail that comes while
// it is under way is seen by the next look.
#include "monitor/confirm.h"

#include <gtest/gtest.h>

#include <vector>

using std::vector;
using Clock = Confirmation::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const Clock::time_point kStart{};

// The watcher's part at each look, as it rescans: a change is read, from
// the last message when the file only grew, whole otherwise or when the
// list is due to be confirmed; nothing else is read but a list due.
struct Reads {
	Confirmation confirmation;
	vector<Clock::time_point> whole, fromLastMessage;

	void look(Clock::time_point now, bool changed, bool onlyGrew)
	{
		if (changed)
			confirmation.changeSeen(now);
		const bool due = confirmation.due(now);
		if (!changed && !due)
			return;
		const bool isWhole = due || !onlyGrew;
		(isWhole ? whole : fromLastMessage).push_back(now);
		confirmation.listMade(isWhole ? ListMade::whole : ListMade::fromLastMessage, now);
	}
};

struct Mail {
	const char *what;
	milliseconds poll;         // between looks
	milliseconds every;        // between deliveries, the first at the start
	milliseconds lookedAfter;  // from a delivery to the look that sees it, when the look comes then
	seconds until;             // when the last delivery is
	milliseconds read;         // how long a whole read takes
};

} // namespace

TEST(Confirmation, AMinuteAndAPollAtMostAndAMinuteApart)
{
	const Mail mails[] = {
		{"a byte every 100 ms, polled every second", milliseconds(1000), milliseconds(100), milliseconds(0),
		 seconds(1800), milliseconds(10)},
		{"a delivery every 3 s, seen at once (instant)", milliseconds(3000), milliseconds(3000), milliseconds(250),
		 seconds(1800), milliseconds(10)},
		{"a delivery a minute, polled every 67 s", milliseconds(67000), milliseconds(60000), milliseconds(0),
		 seconds(1800), milliseconds(10)},
		{"a delivery a minute, polled every second", milliseconds(1000), milliseconds(60000), milliseconds(0),
		 seconds(1800), milliseconds(10)},
		{"one delivery", milliseconds(1000), milliseconds(1000), milliseconds(0), seconds(0), milliseconds(10)},
		// A large file: each whole read is under way when the next mail
		// comes, and each look after one sees a change.
		{"a delivery every 500 ms, a whole read taking 600 ms, polled every 5 s", milliseconds(5000),
		 milliseconds(500), milliseconds(0), seconds(1800), milliseconds(600)},
		{"a delivery every 500 ms, a whole read taking 600 ms, seen at once", milliseconds(600), milliseconds(500),
		 milliseconds(0), seconds(1800), milliseconds(600)},
	};
	const auto hour = kStart + seconds(3600);
	for (const Mail &m : mails) {
		SCOPED_TRACE(m.what);
		Reads reads;
		Clock::time_point lastDelivery = kStart;
		for (auto now = kStart + m.lookedAfter; now < hour;) {
			// The deliveries since the last look; the last of them is
			// m.lookedAfter or more before this one.
			bool changed = false;
			while (lastDelivery + m.every <= now - m.lookedAfter && lastDelivery + m.every <= kStart + m.until) {
				lastDelivery += m.every;
				changed = true;
			}
			changed = changed || now == kStart + m.lookedAfter;
			const std::size_t wholeBefore = reads.whole.size();
			reads.look(now, changed, true);
			// The next look comes a poll after this one ends.
			now += m.poll + (reads.whole.size() > wholeBefore ? m.read : milliseconds(0));
		}
		const auto ms = [](Clock::time_point t) { return (t - kStart) / milliseconds(1); };
		int tooSoon = 0, unconfirmed = 0;
		for (std::size_t i = 1; i < reads.whole.size(); ++i)
			if (reads.whole[i] - reads.whole[i - 1] < Confirmation::kAfter && tooSoon++ == 0)
				ADD_FAILURE() << "whole reads at " << ms(reads.whole[i - 1]) << " and " << ms(reads.whole[i]) << " ms";
		for (const auto read : reads.fromLastMessage) {
			if (read + Confirmation::kAfter + m.poll >= hour)
				continue;
			bool confirmed = false;
			for (const auto whole : reads.whole)
				confirmed = confirmed || (whole > read && whole <= read + Confirmation::kAfter + m.poll);
			if (!confirmed && unconfirmed++ == 0)
				ADD_FAILURE() << "the read at " << ms(read) << " ms is not confirmed in time";
		}
		EXPECT_EQ(tooSoon, 0);
		EXPECT_EQ(unconfirmed, 0);
		// Once no mail comes, one whole read more at most, within a minute
		// and a poll; then none.
		const auto quiet = lastDelivery + Confirmation::kAfter + 2 * m.poll;
		int late = 0;
		for (const auto whole : reads.whole)
			late += whole > quiet;
		EXPECT_EQ(late, 0);
		EXPECT_FALSE(reads.confirmation.dueAt()) << "still unconfirmed at the end";
	}
}

TEST(Confirmation, WhatEachReadLeaves)
{
	const auto at = [](int s) { return kStart + seconds(s); };
	Confirmation c;
	EXPECT_FALSE(c.dueAt());

	c.changeSeen(at(0));
	c.listMade(ListMade::whole, at(2)); // read whole a tick after the change was seen: sure
	EXPECT_FALSE(c.dueAt());

	c.changeSeen(at(10));
	c.listMade(ListMade::fromLastMessage, at(10));
	EXPECT_EQ(c.dueAt(), at(70));
	c.changeSeen(at(20));
	c.listMade(ListMade::fromLastMessage, at(20)); // the first such read counts
	EXPECT_EQ(c.dueAt(), at(70));
	EXPECT_FALSE(c.due(at(69)));
	EXPECT_TRUE(c.due(at(70)));
	c.listMade(ListMade::whole, at(70));
	EXPECT_FALSE(c.dueAt());

	c.changeSeen(at(100));
	c.listMade(ListMade::whole, at(100)); // read as soon as seen: not sure
	EXPECT_EQ(c.dueAt(), at(160));
	c.listMade(ListMade::whole, at(160)); // the same change, a minute on: sure
	EXPECT_FALSE(c.dueAt());

	c.changeSeen(at(200));
	c.listMade(ListMade::fromLastMessage, at(200));
	c.changeSeen(at(230));
	c.listMade(ListMade::empty, at(230)); // emptied: nothing to miss
	EXPECT_FALSE(c.dueAt());

	c.changeSeen(at(300));
	c.listMade(ListMade::fromLastMessage, at(300));
	c.forget(); // the mailbox went
	EXPECT_FALSE(c.dueAt());
}
