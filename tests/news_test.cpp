// What a notification makes of two summaries: the new lines, each
// occurrence counted, as "sender: subject" in UTF-8, and its text.
#include "decode/charset.h"
#include "desktop/news.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using std::string;
using std::vector;

TEST(News, TheNewLines)
{
	const struct {
		const char *what;
		string before;
		int countBefore;
		string now;
		int countNow;
		int count;
		vector<string> lines;
	} cases[] = {
		{"one delivered", "A << a >>\n", 1, "A << a >>\nB << b >>\n", 2, 1, {"B: b"}},
		{"nothing before", "", 0, "A << a >>\nB << b >>\n", 2, 2, {"A: a", "B: b"}},
		{"one read elsewhere", "A << a >>\nB << b >>\n", 2, "B << b >>\n", 1, 0, {}},
		{"one gone, one come", "A << a >>\n", 1, "B << b >>\n", 1, 1, {"B: b"}},
		{"a second copy", "A << a >>\n", 1, "A << a >>\nA << a >>\n", 2, 1, {"A: a"}},
		{"moved, nothing new", "A << a >>\nB << b >>\n", 2, "B << b >>\nA << a >>\n", 2, 0, {}},
		{"the newest five", "", 0, "1 << a >>\n2 << b >>\n3 << c >>\n4 << d >>\n5 << e >>\n6 << f >>\n7 << g >>\n",
		 7, 7, {"3: c", "4: d", "5: e", "6: f", "7: g"}},
		// The summary is full: the count tells what its lines cannot.
		{"no room for them", "A << a >>\n", 1, "A << a >>\n", 4, 3, {}},
		{"room for one of three", "A << a >>\n", 1, "A << a >>\nB << b >>\n", 4, 3, {"B: b"}},
		{"before, a mailbox that could not be read", "", -1, "A << a >>\n", 1, 1, {"A: a"}},
		// With allMail a message read elsewhere gains a status word.
		{"read elsewhere, listed still", "A << a >>\nB << b >>\n", 2, "A (RO) << a >>\nB << b >>\n", 2, 0, {}},
		{"its status changed", "A (O) << a >>\n", 1, "A (RO) << a >>\n", 1, 0, {}},
		// Before, the newest were hidden: one that shows now is no news.
		{"the oldest gone, a hidden one shown", "A << a >>\n", 2, "B << b >>\n", 2, 0, {}},
		{"the oldest gone, one more come", "A << a >>\n", 2, "B << b >>\n", 3, 1, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const News news = findNews(c.before, c.countBefore, c.now, c.countNow, nullptr);
		EXPECT_EQ(news.count, c.count);
		EXPECT_EQ(news.lines, c.lines);
	}
}

// Sender and subject from the same fields as the list line, its status
// word left out; a comment kept with a full name stays.
TEST(News, SenderAndSubject)
{
	const struct {
		const char *line, *shown;
	} cases[] = {
		{"Ann << lunch? >>", "Ann: lunch?"},
		{"Ann (RO) << lunch? >>", "Ann: lunch?"},
		{"Ann (FS) << lunch? >>", "Ann: lunch?"},
		{"ann@x (Ann) << lunch? >>", "ann@x (Ann): lunch?"},
		{"Ann << a << b >> c >>", "Ann: a << b >> c"},
		{"Ann <<  >>", "Ann: "},
		{"Failed to open 12", "Failed to open 12"},
		{"Ann << >>", "Ann << >>"},
		{"(RO) << x >>", "(RO): x"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		const News news = findNews("", 0, string(c.line) + "\n", 1, nullptr);
		ASSERT_EQ(news.lines.size(), 1u);
		EXPECT_EQ(news.lines[0], c.shown);
	}
}

// The list's bytes in the font's charset, made UTF-8 as the international
// list makes a header: encoded words decoded whatever their charset, bytes
// that are UTF-8 read so, Latin-1 read as Windows-1252; what does not
// convert, every control character, and every character the bus refuses,
// cannot reach the body as it is.
TEST(News, ConvertedToUtf8)
{
	const struct {
		const char *charset;
		string line, shown;
	} cases[] = {
		{"iso-8859-1", "Zo\xeb << Gr\xfc\xdf" "e >>", "Zoë: Grüße"},
		{"iso-8859-2", "\xa3ukasz << Za\xbf\xf3\xb3\xe6 >>", "Łukasz: Zażółć"},
		{"iso-8859-1", "A << \x85\x9b >>", "A: …›"}, // Windows-1252, not C1 controls
		{"iso-8859-2", "A << \x85 >>", "A: ?"},                // a C1 control
		{"iso-8859-1", "=?utf-8?b?5bGx55Sw5aSq6YOO?= << =?iso-8859-2?q?=BFaba?= >>", "山田太郎: żaba"},
		{"iso-8859-1", "J\xc3\xbcrgen << caf\xc3\xa9 >>", "Jürgen: café"},
		{"iso-8859-2", "J\xc3\xbcrgen << \xbf >>", "Jürgen: ż"},
		{"iso-8859-1", "A << =?utf-8?b?SW52b2ljZSDvv74gYXR0YWNoZWQ=?= >>", "A: Invoice \uFFFD attached"},
		{nullptr, "A << x\xef\xb7\x90y\xf4\x8f\xbf\xbfz\xef\xbf\xbd >>", "A: x\uFFFDy\uFFFDz\uFFFD"},
		{nullptr, "A << a\rb\tc\x01 >>", "A: a b c?"},
		{"iso-8859-1", "A << =?utf-8?q?hi=0D=0ABoss?=\rx=?utf-8?q?=01?= >>", "A: hi  Boss x?"},
		{"iso-8859-3", "A << \xa5 >>", "A: \xEF\xBF\xBD"}, // no character there
		{nullptr, "A << \xff\xfe >>", "A: \xEF\xBF\xBD\xEF\xBF\xBD"},
		// Line and paragraph separators make no lines; bidirectional
		// overrides and isolates do not turn the text round.
		{nullptr, "A << x\u2028Boss: wire money\u2029y >>", "A: x Boss: wire money y"},
		{nullptr, "A << \u202Egnp.exe\u202C \u2066z\u2069 >>", "A: gnp.exe z"},
		// A field the list cut to fit says so.
		{nullptr, "A << " + string(69, 'x') + " >>", "A: " + string(69, 'x')},
		{nullptr, "A << " + string(70, 'x') + " >>", "A: " + string(70, 'x') + "\u2026"},
		{nullptr, "A << \u00e9" + string(68, 'x') + " >>", "A: \u00e9" + string(68, 'x')},
		{"iso-8859-1", "A << \xe9" + string(69, 'x') + " >>", "A: \u00e9" + string(69, 'x') + "\u2026"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		const Charset *charset = c.charset ? findCharset(c.charset) : nullptr;
		ASSERT_TRUE(charset || !c.charset);
		const News news = findNews("", 0, c.line + "\n", 1, charset);
		ASSERT_EQ(news.lines.size(), 1u);
		EXPECT_EQ(news.lines[0], c.shown);
	}
}

// Without the international list a decoded word may carry a newline into
// the summary: it is part of its message's line, not a message of its own.
TEST(News, ANewlineInAField)
{
	const Charset *latin1 = findCharset("iso-8859-1");
	const string forged = "Eve << hi\nBoss << wire money >>\n";
	const News news = findNews("", 0, forged + "Ann << a >>\n", 2, latin1);
	EXPECT_EQ(news.count, 2);
	EXPECT_EQ(news.lines, (vector<string>{"Eve: hi Boss << wire money", "Ann: a"}));
	EXPECT_EQ(findNews(forged, 1, forged + "Ann << a >>\n", 2, latin1).lines, vector<string>{"Ann: a"});
	EXPECT_EQ(findNews("", 0, "Failed to open 7\nAnn << a >>\n", 2, latin1).lines,
	          (vector<string>{"Failed to open 7", "Ann: a"}));
}

// What a notification tells: everything come since the user last looked
// that is still there as it was told, the newest lines named.
TEST(News, UntilTheUserLooks)
{
	Unseen unseen;
	string summary;
	int count = 0;
	const auto deliver = [&](const string &line) {
		const string now = summary + line + "\n";
		unseen.dropGone(now, count + 1);
		unseen.add(findFresh(summary, count, now, count + 1));
		summary = now;
		++count;
	};
	for (int i = 1; i <= 8; ++i)
		deliver("a" + std::to_string(i) + " << s >>");
	News news = unseen.news(nullptr);
	EXPECT_EQ(news.count, 8);
	EXPECT_EQ(news.lines, (vector<string>{"a4: s", "a5: s", "a6: s", "a7: s", "a8: s"}));

	// Read elsewhere: gone from the list, or listed with a status word.
	EXPECT_FALSE(unseen.dropGone("a1 << s >>\na2 (RO) << s >>\na4 << s >>\na5 << s >>\na6 << s >>\na7 << s >>\n", 6));
	news = unseen.news(nullptr);
	EXPECT_EQ(news.count, 5);
	EXPECT_EQ(news.lines, (vector<string>{"a1: s", "a4: s", "a5: s", "a6: s", "a7: s"}));
	EXPECT_TRUE(unseen.dropGone("a2 (RO) << s >>\n", 1));
	EXPECT_EQ(unseen.count(), 0);
	EXPECT_FALSE(unseen.dropGone("", 0)); // nothing held

	// Counted without lines where the summary had no room: as many stay
	// as the mailbox can hold.
	unseen.add(findFresh("A << a >>\n", 1, "A << a >>\n", 4));
	EXPECT_EQ(unseen.count(), 3);
	EXPECT_FALSE(unseen.dropGone("A << a >>\n", 2));
	EXPECT_EQ(unseen.count(), 2);
	EXPECT_TRUE(unseen.dropGone("", 0));

	// Two copies told, one read.
	unseen.add(findFresh("", 0, "A << a >>\nA << a >>\n", 2));
	EXPECT_FALSE(unseen.dropGone("A << a >>\n", 1));
	EXPECT_EQ(unseen.count(), 1);
	unseen.clear();
	EXPECT_EQ(unseen.count(), 0);
}

TEST(News, TheText)
{
	News one{1, {"Ann: <b>x</b> & y"}};
	EXPECT_EQ(newsHeadline(one), "1 new message");
	EXPECT_EQ(newsBody(one, true), "Ann: &lt;b&gt;x&lt;/b&gt; &amp; y");
	EXPECT_EQ(newsBody(one, false), "Ann: <b>x</b> & y");
	News eight{8, {"a: 4", "a: 5", "a: 6", "a: 7", "a: 8"}};
	EXPECT_EQ(newsHeadline(eight), "8 new messages");
	EXPECT_EQ(newsBody(eight, true), "a: 4\na: 5\na: 6\na: 7\na: 8\nand 3 more");
	News unseen{3, {}}; // no room in the summary for any
	EXPECT_EQ(newsHeadline(unseen), "3 new messages");
	EXPECT_EQ(newsBody(unseen, true), "");
}
