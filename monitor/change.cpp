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
Confirmation confirmation;
XtIntervalId confirmTimer = 0;

// Whether what was written differs: anything but the change time alone,
// which a new mode, link or access time moves too.
bool written(const MailboxStamp &before, const MailboxStamp &now)
{
	for (std::size_t i = 0; i < now.parts.size(); ++i) {
		const FileStamp &b = before.parts[i], &n = now.parts[i];
		if (b.device != n.device || b.inode != n.inode || b.size != n.size || b.modified != n.modified)
			return true;
	}
	return false;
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
		return {true, 0, false, false, false, false, false};
	if (takenIn == now)
		return {false, now.mtime, false, now.empty, now.folder, false, false};
	// The time the title shows moved: the change rings whatever a read
	// finds, as a touch of the file does.
	const bool moved = !takenIn || takenIn->mtime != now.mtime;
	const bool wrote = !takenIn || written(*takenIn, now);
	takenIn = now; // every change seen is taken in
	confirmation.changeSeen(Clock::now());
	return {false, now.mtime, true, now.empty, now.folder, moved, wrote};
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
	confirmation.listMade(how, Clock::now());
	armConfirmTimer();
}
