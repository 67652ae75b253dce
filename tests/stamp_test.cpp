// What a look at a mailbox sees: every change a writer can make shows,
// within a second or with its time set back, and nothing else does.
#include "scanner/stamp.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using std::string;
namespace fs = std::filesystem;

namespace {

// A fixed time in whole seconds; the tests set every modification time from it rather than taking
// the clock's, so before and after are known to the nanosecond.
constexpr long kT1 = 1700000000;

void setTimes(const string &path, timespec modified)
{
	// UTIME_OMIT leaves the access time as it is, so only the modification time is set; with flags
	// 0 a symbolic link would be followed.
	const timespec times[2] = {{0, UTIME_OMIT}, modified};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec modifiedTime(const string &path)
{
	struct stat st;
	stat(path.c_str(), &st);
	return st.st_mtim;
}

void append(const string &path, const string &bytes)
{
	// The temporary stream is flushed and closed at the end of this statement, so the bytes are in
	// the file before any setTimes that follows.
	std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// Writes over the file in place, keeping its size and its modification
// time to the nanosecond, as a mail reader that puts the time back would
// if it could.
void rewriteInPlace(const string &path)
{
	const timespec before = modifiedTime(path);
	std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
	file.seekp(0);
	// The mailbox these tests write begins with 'F', so 'f' over it changes the content while the
	// size stays.
	file << 'f';
	// Closed before the time is put back, so no buffered write can land afterwards and move it
	// again.
	file.close();
	setTimes(path, before);
}

MailboxStamp stampOf(const string &path)
{
	MailboxStamp stamp;
	// EXPECT rather than ASSERT, since GoogleTest's ASSERT macros only work in functions returning
	// void; on failure a default stamp is returned.
	EXPECT_TRUE(stampMailbox(path.c_str(), stamp)) << path;
	return stamp;
}

struct Change {
	const char *what;
	std::function<void(const TempDir &)> make;
	bool seen;
};

// Each change gets a fresh directory and a fresh setUp, so no change builds on another; seen says
// whether the stamp after must differ from the one before.
void expectChanges(const string &mailbox, const std::function<void(const TempDir &)> &setUp,
                   std::initializer_list<Change> changes)
{
	for (const Change &c : changes) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		setUp(dir);
		const MailboxStamp before = stampOf(dir.sub(mailbox));
		c.make(dir);
		EXPECT_EQ(stampOf(dir.sub(mailbox)) != before, c.seen);
	}
}

} // namespace

TEST(Stamp, EveryChangeToAFileShows)
{
	const auto mbox = [](const TempDir &d) {
		d.write("mbox", "From a\n\nbody\n");
		// Half a second past kT1, so a time later in the same second and one set back to its start
		// are both different from it.
		setTimes(d.sub("mbox"), {kT1, 500000000});
	};
	expectChanges("mbox", mbox,
	              {
			      {"nothing", [](const TempDir &) {}, false},
			      {"read", [](const TempDir &d) { readFile(d.sub("mbox")); }, false},
			      {"a delivery within the second", [](const TempDir &d) {
				       append(d.sub("mbox"), "From b\n\n");
				       // Later in the same second: the whole seconds alone would not show this
				       // delivery.
				       setTimes(d.sub("mbox"), {kT1, 600000000});
			       }, true},
			      {"a delivery, its time set back to the second",
			       [](const TempDir &d) {
				       append(d.sub("mbox"), "From b\n\n");
				       // The appended bytes, with a modification time earlier than before.
				       setTimes(d.sub("mbox"), {kT1, 0});
			       },
			       true},
			      {"written over in place, size and time kept", [](const TempDir &d) { rewriteInPlace(d.sub("mbox")); },
			       true},
			      {"only its time set back", [](const TempDir &d) { setTimes(d.sub("mbox"), {kT1, 0}); }, true},
			      {"touched to the time it has", [](const TempDir &d) { setTimes(d.sub("mbox"), {kT1, 500000000}); },
			       true},
			      {"replaced by a copy of itself, times and all",
			       [](const TempDir &d) {
				       // Same bytes and same times: only the rename putting another file in its
				       // place is left to show.
				       d.write("copy", readFile(d.sub("mbox")));
				       setTimes(d.sub("copy"), {kT1, 500000000});
				       fs::rename(d.sub("copy"), d.sub("mbox"));
			       },
			       true},
			      {"made unreadable", [](const TempDir &d) { fs::permissions(d.sub("mbox"), fs::perms::none); }, true},
		      });
}

TEST(Stamp, FoldersChangeByTheirEntries)
{
	const auto mh = [](const TempDir &d) {
		fs::create_directory(d.sub("inbox"));
		d.write("inbox/1", "From: a\n\nbody\n");
		// Set after the message is written, so a change that adds an entry can put the folder's
		// time back exactly.
		setTimes(d.sub("inbox"), {kT1, 0});
	};
	expectChanges("inbox", mh,
	              {
			      {"nothing", [](const TempDir &) {}, false},
			      {"a message added, the folder's time set back",
			       [](const TempDir &d) {
				       d.write("inbox/2", "From: b\n\nbody\n");
				       // Adding an entry moves the folder's time; setting it back leaves the
				       // entries as the only difference.
				       setTimes(d.sub("inbox"), {kT1, 0});
			       },
			       true},
			      {"a message removed", [](const TempDir &d) { fs::remove(d.sub("inbox/1")); }, true},
			      // A message is not changed in place by those who write
			      // MH folders; such a change is not looked for.
			      {"a message written over", [](const TempDir &d) { d.write("inbox/1", "From: c\n\nbody\n"); },
			       false},
		      });
	const auto maildir = [](const TempDir &d) {
		for (const char *sub : {"Maildir/cur", "Maildir/new", "Maildir/tmp"})
			fs::create_directories(d.sub(sub));
		d.write("Maildir/new/1.a", "From: a\n\nbody\n");
		setTimes(d.sub("Maildir/new"), {kT1, 0});
		// tmp's time is left to move, as a delivery in progress moves it, and must not show.
		setTimes(d.sub("Maildir/cur"), {kT1, 0});
	};
	expectChanges("Maildir", maildir,
	              {
			      {"nothing", [](const TempDir &) {}, false},
			      {"a message being delivered, in tmp", [](const TempDir &d) { d.write("Maildir/tmp/2.b", "x"); },
			       false},
			      {"delivered, new's time set back",
			       [](const TempDir &d) {
				       d.write("Maildir/new/2.b", "From: b\n\nbody\n");
				       setTimes(d.sub("Maildir/new"), {kT1, 0});
			       },
			       true},
			      {"seen: moved to cur and flagged, the times set back",
			       [](const TempDir &d) {
				       fs::rename(d.sub("Maildir/new/1.a"), d.sub("Maildir/cur/1.a:2,S"));
				       setTimes(d.sub("Maildir/new"), {kT1, 0});
				       // A rename moves the times of both folders, so both are put back.
				       setTimes(d.sub("Maildir/cur"), {kT1, 0});
			       },
			       true},
		      });
}

TEST(Stamp, WhatALookTellsBesides)
{
	TempDir dir;
	dir.write("empty", "");
	setTimes(dir.sub("empty"), {kT1, 999999999});
	const MailboxStamp empty = stampOf(dir.sub("empty"));
	EXPECT_TRUE(empty.empty);
	EXPECT_FALSE(empty.folder);
	// The fraction of a second is dropped, not rounded: kT1 plus 999999999 nanoseconds gives kT1.
	EXPECT_EQ(empty.mtime, kT1);

	for (const char *sub : {"Maildir/cur", "Maildir/new"})
		fs::create_directories(dir.sub(sub));
	setTimes(dir.sub("Maildir/new"), {kT1 + 5, 0});
	setTimes(dir.sub("Maildir/cur"), {kT1 + 9, 0});
	const MailboxStamp maildir = stampOf(dir.sub("Maildir"));
	EXPECT_TRUE(maildir.folder);
	EXPECT_FALSE(maildir.empty);
	// cur at kT1 + 9 is later than new at kT1 + 5, and the stamp takes that later time.
	EXPECT_EQ(maildir.mtime, kT1 + 9); // the later folder's

	MailboxStamp none;
	EXPECT_FALSE(stampMailbox(dir.sub("missing").c_str(), none));
	fs::create_symlink("missing", dir.sub("dangling"));
	// A link to nothing fails as a missing path does.
	EXPECT_FALSE(stampMailbox(dir.sub("dangling").c_str(), none));
}
