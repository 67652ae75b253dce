// Whether a local mailbox changed: whether what a look sees of it (its
// stamp: scanner/stamp.h) differs from what it saw when the last change was
// taken in; and when what reads took in is due to be confirmed by a whole
// read (monitor/confirm.h).
#include "app/boxwarden.h"
#include "monitor/confirm.h"
#include "monitor/monitor.h"
#include "scanner/stamp.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

using Clock = Confirmation::Clock;

std::optional<MailboxStamp> takenIn; // when the last change was taken in; none: anything is a change
bool lookOld = true;                 // the last look's changes were a tick old by the real-time clock
Confirmation confirmation;
XtIntervalId confirmTimer = 0;

// The time that a title shows: a change that moves it rings whatever a
// read of it finds, as a touch of the file does.  For a Maildir, to the
// nanosecond: a delivery and a reader's move often come in one second.
bool timeMoved(const MailboxStamp &before, const MailboxStamp &now)
{
	if (!now.maildir)
		return before.mtime != now.mtime;
	const auto later = [](const MailboxStamp &s) {
		return std::max(s.parts[0].modified, s.parts[1].modified);
	};
	return later(before) != later(now);
}

void armConfirmTimer();

// With instant notice a poll may be long in coming: the confirmation comes
// when it is due.
void confirmTimeout(XtPointer, XtIntervalId *)
{
	confirmTimer = 0;
	if (confirmation.due(Clock::now()))
		rescanMailbox(true);
	else
		armConfirmTimer();
}

void armConfirmTimer()
{
	const auto due = confirmation.dueAt();
	if (!appResources.instant || confirmTimer || !due)
		return;
	const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
	confirmTimer = XtAppAddTimeOut(appContext, static_cast<unsigned long>(std::max<long long>(0, wait.count())),
	                               confirmTimeout, nullptr);
}

} // namespace

MailboxLook lookAtMailbox()
{
	MailboxStamp now;
	if (!stampMailbox(appResources.mailbox, now))
		return {true, 0, false, false, false, false};
	lookOld = changedBefore(now, secondsAgo(Confirmation::kTick.count()));
	if (takenIn == now)
		return {false, now.mtime, false, now.empty, now.folder, false};
	const bool moved = !takenIn || timeMoved(*takenIn, now);
	takenIn = now; // every change seen is taken in
	confirmation.changeSeen(Clock::now());
	return {false, now.mtime, true, now.empty, now.folder, moved};
}

void forgetMailbox()
{
	takenIn.reset();
	confirmation.forget();
}

bool confirmationDue()
{
	return confirmation.due(Clock::now());
}

void noteListMade(ListMade how)
{
	confirmation.listMade(how, lookOld, Clock::now());
	armConfirmTimer();
}
