// Warnings show no password or token in any form it was sent in, whole or
// in part, whatever a server does to it; and a trouble that comes and goes
// is told once.
#include "imap/trouble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

using std::string;

namespace {

constexpr char kPassword[] = "s3cretPassw0rd-xy";

string times(const string &s, int n)
{
	string out;
	for (int i = 0; i < n; ++i)
		out += s;
	return out;
}

string upper(string s)
{
	std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
	return s;
}

// Whether text holds a piece of secret n bytes long, in any case.
bool holdsPiece(const string &text, const string &secret, std::size_t n)
{
	for (std::size_t i = 0; i + n <= secret.size(); ++i)
		if (upper(text).find(upper(secret.substr(i, n))) != string::npos)
			return true;
	return false;
}

} // namespace

TEST(Trouble, NoPieceOfThePasswordIsShown)
{
	Trouble t("boxwarden", "imaps://localhost/INBOX");
	t.keepSecret("alice", kPassword);
	const string pw = kPassword;
	const struct {
		const char *what;
		string said, shown;
	} cases[] = {
		{"whole", "NO wrong one " + pw + " here", "NO wrong one ... here"},
		{"in another case", "NO " + upper(pw), "NO ..."},
		{"as LOGIN quotes it", "NO LOGIN alice \"" + pw + "\"", "NO LOGIN alice \"...\""},
		// A server's line ends, or a literal stands, in the middle of it.
		{"its start, cut by a line's end", "NO " + pw.substr(0, 9), "NO ..."},
		{"its end, after a line break", pw.substr(9) + " more", "... more"},
		{"split by a literal", "NO " + pw.substr(0, 7) + "{4}" + pw.substr(7), "NO ...{4}..."},
		// Where the warning is cut, whatever the masks before made of it.
		{"forty times", "NO a" + times(pw, 40), "NO a..."},
		{"forty times, apart", "NO " + times(pw + " ", 40), "NO " + times("... ", 40)},
		// The base64 of AUTHENTICATE PLAIN ("\0alice\0s3cretPassw0rd-xy")
		// and of LOGIN, as Python writes them, whole and halved.
		{"PLAIN", "NO AGFsaWNlAHMzY3JldFBhc3N3MHJkLXh5", "NO ..."},
		{"half of PLAIN", "NO AGFsaWNlAHMzY3Jl", "NO ..."},
		{"LOGIN", "NO czNjcmV0UGFzc3cwcmQteHk=", "NO ..."},
		// Short words that happen to be base64 are no piece of it.
		{"a word", "NO AGFs", "NO AGFs"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const string shown = t.shown(c.said);
		EXPECT_EQ(shown.substr(0, 200), c.shown.substr(0, 200));
		EXPECT_LE(shown.size(), 200u);
		EXPECT_FALSE(holdsPiece(shown, pw, 4)) << shown;
	}
}

TEST(Trouble, TokensAreMaskedInEveryForm)
{
	Trouble t("boxwarden", "imaps://localhost/INBOX");
	// The messages that carried each token, as a login sent them: the
	// base64 of "n,a=me,\x01host=localhost\x01port=993\x01auth=Bearer
	// TOKEN\x01\x01" (OAUTHBEARER) and of "user=me\x01auth=Bearer
	// TOKEN\x01\x01" (XOAUTH2), as Python's base64 module writes them.
	for (const char *token : {"tok-old", "tok-A1", "tok-B2"})
		t.keepToken(token);
	t.keepSent("bixhPW1lLAFob3N0PWxvY2FsaG9zdAFwb3J0PTk5MwFhdXRoPUJlYXJlciB0b2stQjIBAQ==");
	t.keepSent("dXNlcj1tZQFhdXRoPUJlYXJlciB0b2stQjIBAQ==");
	t.keepSent("AQ=="); // carries nothing, and is no mask
	const string longToken = times("0123456789abcdefghij", 50);
	const struct {
		const char *what;
		string said, shown;
	} cases[] = {
		{"as it is", "NO bad token tok-B2 here", "NO bad token ... here"},
		{"XOAUTH2", "NO dXNlcj1tZQFhdXRoPUJlYXJlciB0b2stQjIBAQ==", "NO ..."},
		{"OAUTHBEARER", "NO bixhPW1lLAFob3N0PWxvY2FsaG9zdAFwb3J0PTk5MwFhdXRoPUJlYXJlciB0b2stQjIBAQ==", "NO ..."},
		{"OAUTHBEARER, its end after a line break", "LAFob3N0PWxvY2FsaG9zdAFwb3J0PTk5Mw", "..."},
		{"the token before", "NO tok-A1 and tok-A1", "NO ... and ..."},
		{"a word like the carrier of nothing", "NO AQ==", "NO AQ=="},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(t.shown(c.said), c.shown);
	}
	// A long token, echoed three times, shows nothing of itself.
	t.keepToken(longToken);
	const string shown = t.shown("NO " + times(longToken, 3));
	EXPECT_EQ(shown, "NO ...");
}

// What the terminal is told of a trouble that comes and goes: the first of
// a kind and its end, then nothing more of that kind; another kind is told,
// and so is the first kind again after an hour without trouble.
TEST(Trouble, ATroubleThatComesAndGoesIsToldOnce)
{
	using Clock = Trouble::Clock;
	using std::chrono::minutes;
	char path[] = "/tmp/trouble-XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	const int saved = dup(2);
	dup2(fd, 2);
	{
		Trouble t("boxwarden", "imaps://localhost/INBOX");
		const auto start = Clock::now();
		const struct {
			int minute;
			const char *why; // empty: the folder is read again
		} steps[] = {
			{0, "the server refused STATUS: NO [UNAVAILABLE] try again (0.001 secs)"},
			{1, ""},
			{2, "the server refused STATUS: NO [UNAVAILABLE] try again (0.002 secs)"},
			{3, ""},
			{4, "Failed to connect to localhost port 993 after 1 ms: Couldn't connect"},
			{5, "Failed to connect to localhost port 993 after 12 ms: Couldn't connect"}, // still in it
			{6, ""},
			{7, "Failed to connect to localhost port 993 after 3 ms: Couldn't connect"},
			{8, ""},
			{70, "Failed to connect to localhost port 993 after 3 ms: Couldn't connect"},
			{71, ""},
		};
		for (const auto &s : steps) {
			if (*s.why)
				t.started(s.why, start + minutes(s.minute));
			else
				t.over(start + minutes(s.minute));
		}
	}
	std::fflush(stderr);
	dup2(saved, 2);
	close(saved);
	char buf[4096];
	const ssize_t n = pread(fd, buf, sizeof buf, 0);
	close(fd);
	unlink(path);
	const string prefix = "boxwarden: imaps://localhost/INBOX: ";
	EXPECT_EQ(string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
	          prefix + "the server refused STATUS: NO [UNAVAILABLE] try again (0.001 secs)\n" + prefix +
	              "can be read again\n" + prefix +
	              "Failed to connect to localhost port 993 after 1 ms: Couldn't connect\n" + prefix +
	              "can be read again\n" + prefix +
	              "Failed to connect to localhost port 993 after 3 ms: Couldn't connect\n" + prefix +
	              "can be read again\n");
}
