// What a notification of new mail says: the summary lines that were not in
// the summary before, each occurrence counted, gathered until the user
// looks, and shown as "sender: subject" in UTF-8.  It knows nothing of X
// or of the bus, so the tests take it alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Charset;

// The newest new lines a notification shows.
inline constexpr std::size_t kNewsLines = 5;

// What a rescan brought: the summary's new lines as they stand in it,
// oldest first, and how many messages came, which is more than the lines
// where the summary had no room for them.
struct Fresh {
	int count = 0;
	std::vector<std::string> lines;
};

// What is new in now (holding countNow messages) since before (countBefore).
Fresh findFresh(std::string_view before, int countBefore, std::string_view now, int countNow);

// A summary line as a notification tells it, "sender: subject", in UTF-8
// the bus accepts.  charset is that of the summaries' bytes; null when they
// are UTF-8 already (the international list).  Without the international
// list the line's encoded words are decoded all the same, and bytes that
// are UTF-8 read as such.
std::string newsLine(std::string_view line, const Charset *charset);

struct News {
	int count = 0;                  // new messages: 0 for none
	std::vector<std::string> lines; // the newest new ones, oldest first, as told, at most kNewsLines
};

// findFresh, told.
News findNews(std::string_view before, int countBefore, std::string_view now, int countNow, const Charset *charset);

// The messages told of since the user last looked that are still there as
// they were told: the running count, and the lines for the newest.
class Unseen {
public:
	void add(const Fresh &fresh);
	// Drops the messages that now (holding countNow) no longer has as they
	// were told: read or deleted elsewhere.  True when some were held and
	// none is left.
	bool dropGone(std::string_view now, int countNow);
	void clear();
	int count() const { return static_cast<int>(lines_.size()) + unnamed_; }
	News news(const Charset *charset) const;

private:
	std::vector<std::string> lines_; // oldest first, as the summary has them
	int unnamed_ = 0;                // counted where the summary had no room for their lines
};

// "1 new message", "N new messages".
std::string newsHeadline(const News &news);
// The lines, one a line, and "and K more" for those left out; with markup,
// escaped so that no line can carry any.
std::string newsBody(const News &news, bool markup);
