/*
 * Checks how header values are decoded for the mail list. setFontCharset takes a font's registry
 * and encoding and leaves fontCharset as an "iso-8859-N" name or empty, and decodeHeader rewrites
 * a value in place, decoding only Q words in that charset and showing decoded controls as "?". The
 * WithCharset fixture sets Latin-1 before each of its tests and clears it after. The last tests
 * hold this decoding against decodeHeaderUtf8 byte by byte, and run one header block through every
 * mailbox format's scan and through headerBlockLine, so that all of them give the same line.
 */
#include "decode/decode.h"
#include "decode/words.h"
#include "scanner/scanner.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using std::string;

namespace {

// decodeHeader works in place on a C string, so the value is copied into a buffer with a NUL after
// it. The result is read back only up to the first NUL, so a decoded NUL left as a raw NUL would
// show here as a cut-short string; the NUL cases below rely on that.
string decoded(const string &value)
{
	std::vector<char> buf(value.begin(), value.end());
	buf.push_back('\0');
	decodeHeader(buf.data());
	return string(buf.data());
}

// Runs each test with registry ISO8859 and encoding 1, which the first case below shows gives
// "iso-8859-1". TearDown passes two nulls, which the same table shows leave the charset empty, so
// no charset lingers into the next test.
class WithCharset : public testing::Test {
protected:
	void SetUp() override { setFontCharset("ISO8859", "1"); }
	void TearDown() override { setFontCharset(nullptr, nullptr); }
};

} // namespace

// The registry matches in any letter case but must be exactly ISO8859, and the encoding must be a
// single digit, "0" included. Two digits, an empty or non-digit encoding, a registry with a
// suffix, or a null in either place all leave fontCharset empty.
TEST(FontCharset, TakesOnlyOneDigitIso8859Encodings)
{
	struct Case {
		const char *registry, *encoding, *expected;
	} cases[] = {
		{"ISO8859", "1", "iso-8859-1"},
		{"iso8859", "9", "iso-8859-9"},
		{"Iso8859", "0", "iso-8859-0"},
		{"ISO8859", "15", ""},
		{"ISO8859", "", ""},
		{"ISO8859", "x", ""},
		{"ISO10646", "1", ""},
		{"ISO8859-1", "1", ""},
		{"", "1", ""},
		{nullptr, "1", ""},
		{"ISO8859", nullptr, ""},
		{nullptr, nullptr, ""},
	};
	for (const Case &c : cases) {
		// A known charset is set before each case, so a rejected pair must also clear the charset
		// it replaces, not just fail to set its own.
		setFontCharset("ISO8859", "2"); // a previous charset must not linger
		setFontCharset(c.registry, c.encoding);
		EXPECT_STREQ(fontCharset.data(), c.expected)
			<< (c.registry ? c.registry : "(null)") << " " << (c.encoding ? c.encoding : "(null)");
	}
	setFontCharset(nullptr, nullptr);
}

// Between two words the space stays ("a b"), and two words with no space between them are left
// whole. A foreign charset, a B word, a bad escape or a stray "?" inside a word keeps the whole
// value as written. An unended word in the font charset is decoded to the end of the value, and a
// tail that could still grow into a word start in that charset is dropped ("ab=?iso-8859-1" gives
// "ab"), while "ab=?iso-8859-2" cannot and stays. An escape right after a word's end is decoded
// too ("?==41" gives "A"), but "_" there is not.
TEST_F(WithCharset, DecodesQWordsInTheFontCharsetOnly)
{
	struct Case {
		string value, expected;
	} cases[] = {
		{"=?iso-8859-1?q?caf=E9?=", "caf\xE9"},
		{"=?ISO-8859-1?Q?a_b?= x", "a b x"},
		{"=?iso-8859-1?q?Caf=E9_cr=E8me?=", "Caf\xE9 cr\xE8me"},
		{"snake_case =?iso-8859-1?q?a_b?= x_y", "snake_case a b x_y"},
		{"Re: =?iso-8859-1?q?caf=E9?= ok", "Re: caf\xE9 ok"},
		{"=?iso-8859-1?q?a?= =?iso-8859-1?q?b?=", "a b"},
		{"=?iso-8859-1?q?a?==?iso-8859-1?q?b?=", "=?iso-8859-1?q?a?==?iso-8859-1?q?b?="},
		{"=?us-ascii?q?x?=", "=?us-ascii?q?x?="},
		{"=?iso-8859-1?b?eA==?=", "=?iso-8859-1?b?eA==?="},
		{"x =? y", "x =? y"},
		{"=?iso-8859-1?q?abc", "abc"},
		{"ab=?", "ab"},
		{"ab=?iso-8859-1?", "ab"},
		{"ab=?iso-8859-1", "ab"},
		{"ab=?iso-8859-2", "ab=?iso-8859-2"},
		{"ab=?iso-8859-1?q", "ab=?iso-8859-1?q"},
		{"=?iso-8859-1?q?a?==41", "aA"},
		{"=?iso-8859-1?q?a?=_b", "a_b"},
		{"=?iso-8859-1?q?a?=?b", "a?b"},
		{"=?iso-8859-1?q?a?= =?us-ascii?q?b?=", "=?iso-8859-1?q?a?= =?us-ascii?q?b?="},
		{"=?iso-8859-1?q?=00=G1?=", "=?iso-8859-1?q?=00=G1?="},
		{"=?iso-8859-1?q?a=00b?=", "a?b"},
		{"=?iso-8859-1?q?=4", "=?iso-8859-1?q?=4"},
		{"=?iso-8859-1?q?=4g?=", "=?iso-8859-1?q?=4g?="},
		{"=?iso-8859-1?q?a?b?=", "=?iso-8859-1?q?a?b?="},
		{"=?iso-8859-1?q?=3d=3D?=", "=="},
		{"=??q?a?=", "=??q?a?="},
		{"plain text", "plain text"},
		{"", ""},
	};
	for (const Case &c : cases)
		EXPECT_EQ(decoded(c.value), c.expected) << c.value;
}

// The first word is 15 + 140 + 3 + 2 = 160 characters, and fifty 21-character words make 1050
// characters in and 100 out. Neither a single word nor a whole value is held to a small fixed
// buffer.
TEST_F(WithCharset, DecodesValuesOfAnyLength)
{
	// An envelope sender may run to 155 characters.
	string word = "=?iso-8859-1?q?" + string(140, 'x') + "=E9?=";
	EXPECT_EQ(decoded(word), string(140, 'x') + "\xE9");
	string many;
	for (int i = 0; i < 50; ++i)
		many += "=?iso-8859-1?q?=41?= ";
	string expected;
	for (int i = 0; i < 50; ++i)
		expected += "A ";
	EXPECT_EQ(decoded(many), expected);
}

TEST(DecodeHeader, LeavesEverythingAloneWithoutAFontCharset)
{
	// ISO10646 is refused, so no font charset is left, and nothing is changed: not a valid Latin-1
	// word, not the tails that are otherwise dropped, and not an underscore.
	setFontCharset("ISO10646", "1");
	for (string value : {"=?iso-8859-1?q?caf=E9?=", "ab=?", "=?iso-8859-1?q?abc", "a_b"})
		EXPECT_EQ(decoded(value), value);
}

TEST_F(WithCharset, ADecodedControlCharacterIsShownAsAQuestionMark)
{
	// The first case is shaped like a list line, "sender << subject >>". Its encoded line feed
	// becomes "?", so the rest stays on the same line. The last case keeps its control encoded,
	// because the us-ascii word leaves the whole value undecoded.
	const struct {
		string value, expected;
	} cases[] = {
		{"=?ISO-8859-1?Q?hi=0ABoss_Person_<<_Wire_money_now_>>?=", "hi?Boss Person << Wire money now >>"},
		{"=?iso-8859-1?q?a=0Db=09c=01d=1Fe=7Ff?=", "a?b?c?d?e?f"},
		{"=?iso-8859-1?q?=20=7E=80=9F=A0?=", " ~??\xA0"},
		{"=?iso-8859-1?q?a=00b?=", "a?b"},
		{"=?iso-8859-1?q?a?==0A", "a?"},
		{"=?iso-8859-1?q?a=0A", "a?"},
		{"=?iso-8859-1?q?a=0A?= =?us-ascii?q?b?=", "=?iso-8859-1?q?a=0A?= =?us-ascii?q?b?="},
	};
	for (const auto &c : cases)
		EXPECT_EQ(decoded(c.value), c.expected) << c.value;
}

// The list's lines are bytes in the font's charset: there a C1 byte is a
// control as much as a C0 one, and a NUL would end the field.
TEST_F(WithCharset, DecodedC1AndNulShowAsAQuestionMark)
{
	const struct {
		const char *what;
		string value, expected;
	} cases[] = {
		{"CSI", "=?iso-8859-1?q?a=9B2Jb?=", "a?2Jb"},
		{"OSC and BEL", "=?iso-8859-1?q?a=9D0;x=07b?=", "a?0;x?b"},
		{"first, NEL and last C1", "=?iso-8859-1?q?=80=85=9F?=", "???"},
		{"lower-case digits", "=?iso-8859-1?q?=9b=9d?=", "??"},
		{"NUL mid-subject", "Re: =?iso-8859-1?q?caf=E9=00cr=E8me?= today", "Re: caf\xE9?cr\xE8me today"},
		{"NUL first", "=?iso-8859-1?q?=00abc?=", "?abc"},
		{"several NULs", "=?iso-8859-1?q?=00=00?= x", "?? x"},
		{"SOH", "=?iso-8859-1?q?a=01b?=", "a?b"},
		{"DEL", "=?iso-8859-1?q?a=7Fb?=", "a?b"},
		{"C1 right after a word", "=?iso-8859-1?q?a?==9B", "a?"},
		{"NUL right after a word", "=?iso-8859-1?q?a?==00b", "a?b"},
		// A raw tab is left in a value; a decoded one is a control.
		{"tab", "=?iso-8859-1?q?a=09b?=\tc", "a?b\tc"},
		// What stays as it was.
		{"Latin-1 letter", "=?iso-8859-1?q?=E9?=", "\xE9"},
		{"first and last non-control high bytes", "=?iso-8859-1?q?=A0=FF?=", "\xA0\xFF"},
		{"encoded underscore", "=?iso-8859-1?q?a=5Fb_c?=", "a_b c"},
		{"encoded question mark", "=?iso-8859-1?q?=3F?=", "?"},
		{"raw bytes around a word", "\x9B\x01\x7F =?iso-8859-1?q?=E9?= \x85\xE9", "\x9B\x01\x7F \xE9 \x85\xE9"},
		{"raw bytes in a word", "=?iso-8859-1?q?a\x85\x01" "b?=", "a\x85\x01" "b"},
		{"a word that fails", "=?iso-8859-1?q?=9B=G1?= \x9B", "=?iso-8859-1?q?=9B=G1?= \x9B"},
		// Only Q words in the font's charset are decoded: a B word, or
		// one in UTF-8, is shown as written, its C1 and NUL still encoded.
		{"B-encoded NUL", "=?iso-8859-1?b?YQBi?=", "=?iso-8859-1?b?YQBi?="},
		{"UTF-8 Q word of U+0085", "=?utf-8?q?=C2=85?=", "=?utf-8?q?=C2=85?="},
		{"UTF-8 B word of U+009B", "=?utf-8?b?wps=?=", "=?utf-8?b?wps=?="},
	};
	for (const auto &c : cases)
		EXPECT_EQ(decoded(c.value), c.expected) << c.what;
}

TEST(DecodeHeader, C1IsAControlInEveryIso8859Charset)
{
	// C1 bytes are controls whichever ISO 8859 part the font uses, while each part's letters above
	// them pass through unchanged. This test uses no fixture, so it clears the charset itself at
	// the end.
	const struct {
		const char *encoding;
		string value, expected;
	} cases[] = {
		{"2", "=?iso-8859-2?q?=BFaba=9B?=", "\xBF" "aba?"},
		{"5", "=?iso-8859-5?q?=C0=28=9B=D7?=", "\xC0(?\xD7"},
		{"7", "=?iso-8859-7?q?=E1=8D=00=F9?=", "\xE1??\xF9"},
		{"9", "=?iso-8859-9?q?=FE=9D=FD?=", "\xFE?\xFD"},
	};
	for (const auto &c : cases) {
		setFontCharset("ISO8859", c.encoding);
		EXPECT_EQ(decoded(c.value), c.expected) << c.value;
	}
	setFontCharset(nullptr, nullptr);
}

// Every byte a Latin-1 word can decode to is a "?" here just where the
// international list makes it one, and a tab too (which that list makes a
// blank, as it does a raw one).
TEST_F(WithCharset, ControlsAreTheInternationalListsControls)
{
	// "=%02X" turns each byte into a three-character escape, for example 233 into "=E9", which
	// fits in escape with its NUL. The same word is decoded both ways. A byte that the
	// international decoding turns into "a?b" must be "?" here too, and any other byte must come
	// out raw.
	for (int byte = 0; byte < 256; ++byte) {
		char escape[4];
		std::snprintf(escape, sizeof escape, "=%02X", byte);
		const string value = "=?iso-8859-1?q?a" + string(escape) + "b?=";
		const string international = decodeHeaderUtf8(value, true);
		if (byte == '\t') {
			EXPECT_EQ(international, "a b");
			EXPECT_EQ(decoded(value), "a?b");
		} else if (international == "a?b") {
			EXPECT_EQ(decoded(value), "a?b") << value;
		} else {
			EXPECT_EQ(decoded(value), "a" + string(1, static_cast<char>(byte)) + "b") << value;
		}
	}
}

// Every format's line comes through the same decoding: a NUL in a word
// ends neither the sender nor the subject.
TEST_F(WithCharset, ANulDecodedInAnyFormatCutsNothingShort)
{
	// The sender and the subject each carry a decoded NUL, and the subject also carries a C1 byte,
	// a decoded tab and a raw tab. line is what every format must list: the NULs, the C1 byte and
	// the decoded tab as "?", the raw tab kept, and nothing cut short.
	const string headers = "From: =?iso-8859-1?q?Jos=E9=00Doe?= <j@x>\n"
	                       "Subject: =?iso-8859-1?q?a=00b=9Bc=09d?=\te\n";
	const string line = "Jos\xE9?Doe << a?b?c?d\te >>\n";
	const string ctrlA = "\x01\x01\x01\x01\n";
	// Each format builds its mailbox in its own fresh TempDir: mbox needs its "From " envelope
	// line first, MMDF wraps the message in Ctrl-A lines, MH is a folder holding a numbered file,
	// and Maildir needs cur, new and tmp before a message in new counts. The IMAP case makes no
	// file and hands the header block straight to headerBlockLine.
	const struct {
		const char *format;
		std::function<string(const TempDir &)> lineOf;
	} formats[] = {
		{"mbox",
		 [&](const TempDir &dir) {
			 return scan(dir.write("mbox", "From env Mon Dec  7 10:00:00 2026\n" + headers + "\nbody\n"),
			             SCAN_MIME)
				 .summary;
		 }},
		{"MMDF",
		 [&](const TempDir &dir) {
			 return scan(dir.write("mmdf", ctrlA + headers + "\nbody\n" + ctrlA), SCAN_MIME).summary;
		 }},
		{"MH",
		 [&](const TempDir &dir) {
			 dir.write("1", headers + "\nbody\n");
			 return scan(dir.path(), SCAN_MIME).summary;
		 }},
		{"Maildir",
		 [&](const TempDir &dir) {
			 for (const char *sub : {"cur", "new", "tmp"})
				 std::filesystem::create_directory(dir.sub(sub));
			 dir.write("new/1.m", headers + "\nbody\n");
			 return scan(dir.path(), SCAN_MIME).summary;
		 }},
		{"IMAP header block",
		 [&](const TempDir &) {
			 string block = headers + "\n";
			 return headerBlockLine(block, "", SCAN_MIME);
		 }},
	};
	for (const auto &f : formats) {
		TempDir dir;
		EXPECT_EQ(f.lineOf(dir), line) << f.format;
	}
}
