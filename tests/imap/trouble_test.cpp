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
		// Cut short where a server shortens what it quotes.
		{"its start, then dots", "NO wrong one " + pw.substr(0, 8) + "...", "NO wrong one ......"},
		{"its start, quoted", "NO wrong one \"" + pw.substr(0, 8) + "\"", "NO wrong one \"...\""},
		{"its start, a full stop", "NO wrong one: " + pw.substr(0, 13) + ".", "NO wrong one: ...."},
		{"its start, a CR", "NO " + pw.substr(0, 8) + "\r", "NO ...?"},
		{"its Greek", "NO \xce\x9b\xce\x8c\xce\x93\xce\x9f\xce\xa3", "NO \xce\x9b\xce\x8c\xce\x93\xce\x9f\xce\xa3"},
		// Words that share a few letters with it, where no cut can be.
		{"a word like its base64", "NO AGFs here", "NO AGFs here"},
		{"words like it", "NO pass the secret word", "NO pass the secret word"},
		// Three pieces, cut by two literals, and by the end.
		{"in three pieces", "NO " + pw.substr(0, 5) + "{3}" + pw.substr(5, 6) + "{12+}" + pw.substr(11),
		 "NO ...{3}...{12+}..."},
		{"its start, where the warning is looked at no further",
		 "NO " + string(64 * 1024 - 8, ' ') + pw, "NO" + string(198, ' ')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const string shown = t.shown(serverWords(c.said));
		EXPECT_EQ(shown.substr(0, 200), c.shown.substr(0, 200));
		EXPECT_LE(shown.size(), 200u);
		if (!c.shown.starts_with("NO pass")) {
			EXPECT_FALSE(holdsPiece(shown, pw, 4)) << shown;
		}
	}
	// A passphrase of words keeps the words of a warning as they are; and
	// the helper's own words are never masked, so that no mask of them
	// tells what the password holds.
	Trouble words("boxwarden", "imaps://localhost/INBOX");
	words.keepSecret("alice", "correct horse");
	const string tls = "SSL: no alternative certificate subject name matches target host name '127.0.0.1'";
	EXPECT_EQ(words.shown(serverWords(tls)), tls);
	Trouble refused("boxwarden", "imaps://localhost/INBOX");
	refused.keepSecret("alice", "refused");
	EXPECT_EQ(refused.shown("the server refused STATUS: " + serverWords("NO refused")), "the server refused STATUS: NO ...");
	// Another case of letters beyond ASCII, a final sigma too.
	Trouble greek("boxwarden", "imaps://localhost/INBOX");
	greek.keepSecret("alice", "\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82-pass"); // λόγος-pass
	EXPECT_EQ(greek.shown(serverWords("NO \xce\x9b\xce\x8c\xce\x93\xce\x9f\xce\xa3-PASS")), "NO ...");
	Trouble cyrillic("boxwarden", "imaps://localhost/INBOX");
	cyrillic.keepSecret("alice", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c-secret"); // пароль-secret
	EXPECT_EQ(cyrillic.shown(serverWords("NO \xd0\x9f\xd0\x90\xd0\xa0\xd0\x9e\xd0\x9b\xd0\xac-SECRET")), "NO ...");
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
		{"its start, quoted", "BAD token 'tok-B' rejected", "BAD token '...' rejected"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(t.shown(serverWords(c.said)), c.shown);
	}
	// A long token, echoed three times, shows nothing of itself.
	t.keepToken(longToken);
	const string shown = t.shown(serverWords("NO " + times(longToken, 3)));
	EXPECT_EQ(shown, "NO ...");
}

// What the terminal is told of a trouble that comes and goes: the first of
// a kind and its end, then nothing more of that kind for an hour; another
// kind is told, and two by turns are each told once.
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
			// Two kinds by turns: each told once an hour.
			{72, "the server refused STATUS: NO busy"},
			{73, ""},
			{74, "the server gave no STATUS"},
			{75, ""},
			{76, "the server refused STATUS: NO busy"},
			{77, ""},
			{78, "the server gave no STATUS"},
			{79, ""},
		};
		for (const auto &s : steps) {
			if (*s.why)
				t.started(s.why, start + minutes(s.minute));
			else
				t.over();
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
	              "can be read again\n" + prefix + "the server refused STATUS: NO busy\n" + prefix +
	              "can be read again\n" + prefix + "the server gave no STATUS\n" + prefix + "can be read again\n");
}
