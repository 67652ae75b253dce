#include "imap/connection.h"
#include "imap/parse.h"
#include "imap/trouble.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <poll.h>
#include <strings.h>
#include <utility>
#include <vector>

using std::string;

namespace {

static_assert(CURL_ERROR_SIZE <= 256);

// All the responses to one command, or all the news of one IDLE, as held
// bytes count them, whether kept or skipped: a batch of headers is tens of
// kilobytes; a server that sends far more is flooding.
constexpr std::size_t kMaxCommandBytes = 4 * kMaxResponseBytes;
constexpr char kFlooding[] = "the server sent more than any answer needs";
constexpr char kBroken[] = "the server sent what no IMAP server may";
// A server ends IDLE at once when asked; one that is silent for longer
// than this meanwhile is taken to have stalled, and the request that asked
// goes on over a new connection rather than wait for it.
constexpr std::chrono::seconds kDoneAnswerTime{5};
// Reads of a server's news while idling, before requests are looked at.
constexpr int kIdleReadsAtOnce = 16;
// The news of one IDLE, as the bytes a server sent: nothing of it is kept
// past its response, but a server that sends more than this (a million
// flags changed) is asked to end the IDLE, and the folder polled.
constexpr std::size_t kMostIdleNewsBytes = kMaxCommandBytes;

// A response's bytes as the server sent them: the tag, a blank, the text
// and CR LF, and the literals.
std::size_t sentBytes(const Response &r)
{
	return heldBytes(r) - kResponseCost - r.literals.size() * kLiteralCost + 3;
}

bool isAscii(const string &s)
{
	return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ways of logging in that a login may take.
constexpr std::array<const char *, 2> kPasswordMechanisms{" AUTH=PLAIN", " AUTH=LOGIN"};
constexpr std::array<const char *, 2> kTokenMechanisms{" AUTH=OAUTHBEARER", " AUTH=XOAUTH2"};

// What the lines of a login by SASL show, as libcurl sends and reads them
// (it shows them to a debug function only): whether the server offers a
// way to take the credentials, the messages that carried them, and the
// server's answer to AUTHENTICATE.
struct LoginLines {
	std::array<const char *, 2> mechanisms;
	bool offered = false;
	string authenticateTag;         // while AUTHENTICATE is under way
	std::vector<string> carried;    // its initial response and continuations
	string answer;                  // its tagged response, but for the tag
};

string lineOf(const char *data, std::size_t size)
{
	string line(data, size);
	while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
		line.pop_back();
	return line;
}

// "A003 AUTHENTICATE OAUTHBEARER bixh...", and then each continuation on a
// line of its own.
void sentByCurl(LoginLines &l, const string &line)
{
	const auto first = line.find(' ');
	const auto second = first == string::npos ? string::npos : line.find(' ', first + 1);
	if (second != string::npos && line.compare(first + 1, second - first, "AUTHENTICATE ") == 0) {
		l.authenticateTag = line.substr(0, first);
		if (const auto third = line.find(' ', second + 1); third != string::npos)
			l.carried.push_back(line.substr(third + 1));
	} else if (!l.authenticateTag.empty()) {
		l.carried.push_back(line);
	}
}

// Only the server's capabilities count, the latest (after STARTTLS, those
// of before are void), word by word and as libcurl reads them, so that
// what is told is what libcurl did.
void heardByCurl(LoginLines &l, const string &line)
{
	if (!l.authenticateTag.empty() && line.starts_with(l.authenticateTag + " ")) {
		l.answer = line.substr(l.authenticateTag.size() + 1);
		l.authenticateTag.clear();
		return;
	}
	if (line.find(" CAPABILITY ") == string::npos && line.find("[CAPABILITY ") == string::npos)
		return;
	l.offered = false;
	for (const char *mechanism : l.mechanisms)
		for (auto at = line.find(mechanism); at != string::npos; at = line.find(mechanism, at + 1)) {
			const auto end = at + std::strlen(mechanism);
			if (end == line.size() || line[end] == ' ' || line[end] == ']')
				l.offered = true;
		}
}

int seenByCurl(CURL *, curl_infotype type, char *data, std::size_t size, void *lines)
{
	auto &l = *static_cast<LoginLines *>(lines);
	if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
		return 0;
	string line = lineOf(data, size);
	if (type == CURLINFO_HEADER_OUT)
		sentByCurl(l, line);
	else
		heardByCurl(l, line);
	explicit_bzero(line.data(), line.size()); // it may carry the secret
	return 0;
}

CURL *handle(CurlHandle *h)
{
	return static_cast<CURL *>(h);
}

// libcurl's memory, wiped as it is given back: it holds copies of the
// password or token, and of the login lines that carry them.
void wipeAndFree(void *p)
{
	if (!p)
		return;
	explicit_bzero(p, malloc_usable_size(p));
	std::free(p);
}

void *wipingRealloc(void *p, std::size_t size)
{
	if (!p)
		return std::malloc(size);
	if (size == 0) {
		wipeAndFree(p);
		return nullptr;
	}
	const std::size_t had = malloc_usable_size(p);
	if (size <= had)
		return p;
	void *moved = std::malloc(size);
	if (!moved)
		return nullptr;
	std::memcpy(moved, p, std::min(had, size));
	wipeAndFree(p);
	return moved;
}

} // namespace

bool startCurl()
{
	return curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, wipeAndFree, wipingRealloc, strdup, std::calloc) ==
	       CURLE_OK;
}

Connection::~Connection()
{
	close();
}

void Connection::close()
{
	if (curl_) {
		curl_easy_cleanup(handle(curl_));
		lastLifetime_ = std::chrono::steady_clock::now() - openedAt_;
	}
	curl_ = nullptr;
	reader_ = ResponseReader{};
	idleTag_.clear();
}

bool Connection::open(const MailboxUrl &url, const string &secret, bool token, const string &caFile,
                      std::chrono::seconds timeout, const Carried &carried, string &why)
{
	timeout_ = timeout;
	tokenRefused_ = false;
	close();
	CURL *curl = curl_easy_init();
	if (!curl) {
		why = "cannot start libcurl";
		return false;
	}
	const string address = string(url.tls ? "imaps://" : "imap://") + url.host + ":" + std::to_string(url.port) + "/";
	curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "imap,imaps");
	curl_easy_setopt(curl, CURLOPT_USERNAME, url.user.c_str());
	curl_easy_setopt(curl, token ? CURLOPT_XOAUTH2_BEARER : CURLOPT_PASSWORD, secret.c_str());
	// imap:// goes on only once STARTTLS has made it TLS: no credential is
	// ever sent in clear.  Verification of the chain and the host name is
	// libcurl's default, and stays so.
	curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
	if (!caFile.empty())
		curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
	// LOGIN would send 8-bit bytes in a quoted string, which IMAP does not
	// allow: such a password or name goes by SASL only, or not at all.  A
	// token goes by its own two mechanisms only; libcurl prefers
	// OAUTHBEARER of the two.
	const bool eightBit = !token && (!isAscii(secret) || !isAscii(url.user));
	LoginLines lines;
	lines.mechanisms = token ? kTokenMechanisms : kPasswordMechanisms;
	if (eightBit || token) {
		curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, token ? "AUTH=OAUTHBEARER;AUTH=XOAUTH2" : "AUTH=PLAIN;AUTH=LOGIN");
		curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, seenByCurl);
		curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &lines);
		curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
	}
	curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline() - std::chrono::steady_clock::now());
	if (left.count() <= 0) {
		why = "the server took too long";
		curl_easy_cleanup(curl);
		return false;
	}
	curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
	curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	error_[0] = '\0';
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_.data());
	const CURLcode code = curl_easy_perform(curl);
	for (string &message : lines.carried) {
		if (carried)
			carried(message);
		explicit_bzero(message.data(), message.size());
	}
	if (code != CURLE_OK) {
		// libcurl's words may quote the server's (a certificate's names).
		why = serverWords(error_[0] ? error_.data() : curl_easy_strerror(code));
		if (code == CURLE_LOGIN_DENIED && eightBit && !lines.offered)
			why = "the password or user name has 8-bit characters, which this server would take by LOGIN only, "
			      "where they cannot go; nothing was sent";
		// NO refuses the token, which may have just run out; BAD says the
		// login was not understood, which another token would not mend.
		const bool bad = strncasecmp(lines.answer.c_str(), "BAD", 3) == 0;
		if (code == CURLE_LOGIN_DENIED && token) {
			tokenRefused_ = lines.offered && !bad;
			why = !lines.offered ? "the server offers neither OAUTHBEARER nor XOAUTH2, the ways an OAuth 2.0 "
			                       "token can go; nothing was sent"
			      : bad          ? "the server did not understand the OAuth 2.0 login: " + serverWords(lines.answer)
			                     : "the server refused the OAuth 2.0 token";
		}
		curl_easy_cleanup(curl);
		return false;
	}
	curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
	curl_ = curl;
	openedAt_ = std::chrono::steady_clock::now();
	misbehaved_ = false;
	return true;
}

std::chrono::steady_clock::time_point Connection::deadline() const
{
	return std::min(std::chrono::steady_clock::now() + timeout_, requestEnd_);
}

bool Connection::waitFor(short events, std::chrono::steady_clock::time_point until) const
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
	pollfd p{socket(), events, 0};
	return p.fd >= 0 && left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) > 0;
}

// Sends, or closes the connection and says why.
bool Connection::send(const string &bytes, string &why)
{
	const auto until = deadline();
	for (std::size_t done = 0; done < bytes.size();) {
		std::size_t n = 0;
		const CURLcode code = curl_easy_send(handle(curl_), bytes.data() + done, bytes.size() - done, &n);
		if (code == CURLE_AGAIN) {
			if (!waitFor(POLLOUT, until)) {
				why = "the server takes nothing";
				close();
				return false;
			}
			continue;
		}
		if (code != CURLE_OK) {
			why = curl_easy_strerror(code);
			close();
			return false;
		}
		done += n;
	}
	return true;
}

// What the server has sent, into the reader, without waiting.
Connection::Read Connection::readSome(string &why)
{
	std::array<char, 16384> buf;
	std::size_t n = 0;
	const CURLcode code = curl_easy_recv(handle(curl_), buf.data(), buf.size(), &n);
	if (code == CURLE_AGAIN)
		return Read::nothing;
	if (code != CURLE_OK || n == 0) {
		why = code != CURLE_OK ? curl_easy_strerror(code) : "the server closed the connection";
		close();
		return Read::closed;
	}
	reader_.feed({buf.data(), n});
	return Read::some;
}

// The next response, or the connection closed and why.  The time limit
// holds however fast bytes come: a server that sends without end is
// stopped as surely as one that sends nothing.
bool Connection::receive(Response &out, string &why)
{
	const auto until = deadline();
	timedOut_ = false;
	for (;;) {
		if (std::chrono::steady_clock::now() >= until) {
			why = "the server did not answer";
			timedOut_ = true;
			close();
			return false;
		}
		switch (reader_.next(out)) {
		case ResponseReader::Result::response:
			return true;
		case ResponseReader::Result::broken:
			drop(reader_.flooded() ? kFlooding : kBroken, why);
			return false;
		case ResponseReader::Result::none:
			break;
		}
		switch (readSome(why)) {
		case Read::some:
			continue;
		case Read::nothing:
			if (!waitFor(POLLIN, until)) {
				why = "the server did not answer";
				timedOut_ = true;
				close();
				return false;
			}
			continue;
		case Read::closed:
			return false;
		}
	}
}

// b1, b2, ...: never the A001 of libcurl's own commands.
string Connection::nextTag()
{
	string tag = "b";
	tag += std::to_string(++tag_);
	return tag;
}

int Connection::socket() const
{
	curl_socket_t s = CURL_SOCKET_BAD;
	if (!curl_ || curl_easy_getinfo(handle(curl_), CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD)
		return -1;
	return static_cast<int>(s);
}

bool Connection::startIdle(string &why)
{
	const string tag = nextTag();
	if (!curl_ || !send(tag + " IDLE\r\n", why))
		return false;
	for (std::size_t held = 0;;) {
		Response r;
		if (!receive(r, why) || !count(r, held, why))
			return false;
		if (r.tag == "+") {
			idleTag_ = tag;
			idleNews_ = 0;
			idleSpent_ = false;
			return true;
		}
		if (r.tag == tag) { // refused
			why = "the server refused IDLE: " + serverWords(r.text);
			return false;
		}
	}
}

namespace {

// An untagged response that tells of a change of the folder's messages.
bool tellsOfChange(const Response &r)
{
	const auto space = r.text.find(' ');
	if (space == string::npos)
		return false;
	string word = r.text.substr(space + 1);
	word.resize(std::min(word.find(' '), word.size()));
	for (char &c : word)
		c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
	return word == "EXISTS" || word == "EXPUNGE" || word == "FETCH" || word == "RECENT";
}

} // namespace

bool Connection::takeIdleNews(bool &changed, string &why)
{
	changed = false;
	// A server that sends without pause must not keep the helper from
	// its requests: what is left is read when the socket is next ready,
	// and what has been read is taken apart first.
	for (int reads = 0;;) {
		Response r;
		const auto result = reader_.next(r);
		if (result == ResponseReader::Result::response) {
			idleNews_ += sentBytes(r);
			if (idleNews_ > kMostIdleNewsBytes) {
				idleSpent_ = changed = true;
				return true;
			}
			if (r.tag == "*")
				changed = changed || tellsOfChange(r);
			else if (r.tag == idleTag_) { // ended by the server
				idleTag_.clear();
				return true;
			}
			continue;
		}
		if (result == ResponseReader::Result::broken) {
			drop(reader_.flooded() ? kFlooding : kBroken, why);
			return false;
		}
		if (reads++ == kIdleReadsAtOnce)
			return true;
		const Read read = readSome(why);
		if (read != Read::some)
			return read == Read::nothing; // all there is for now, or trouble
	}
}

bool Connection::stopIdle(string &why)
{
	if (idleTag_.empty())
		return true;
	const string tag = idleTag_;
	idleTag_.clear();
	if (!send("DONE\r\n", why))
		return false;
	// Silence for longer than a server that ends IDLE at once can take is
	// a stall; news still on its way is none.
	struct Restore {
		std::chrono::seconds &timeout, was;
		~Restore() { timeout = was; }
	} restore{timeout_, std::exchange(timeout_, std::min(timeout_, kDoneAnswerTime))};
	// What comes before the end is news that was on its way, kept no more
	// than news is; the request's time limit bounds it.
	for (;;) {
		Response r;
		if (!receive(r, why))
			return false;
		if (r.tag == tag)
			return true;
	}
}

// Adds what a response held to held; false, with the connection closed,
// past what any answer needs.
bool Connection::count(const Response &r, std::size_t &held, string &why)
{
	held += heldBytes(r);
	if (held <= kMaxCommandBytes)
		return true;
	drop(kFlooding, why);
	return false;
}

// Closes the connection for what the server sent, and says so.
void Connection::drop(const char *why, string &reason)
{
	reason = why;
	close();
	misbehaved_ = true;
}

string Connection::command(const string &text, const Untagged &untagged, string &why)
{
	if (!curl_) {
		why = "not connected";
		return "";
	}
	const string tag = nextTag();
	if (!send(tag + " " + text + "\r\n", why))
		return "";
	for (std::size_t held = 0;;) {
		Response r;
		if (!receive(r, why) || !count(r, held, why))
			return "";
		if (r.tag == tag) {
			string c = condition(r);
			if (c.empty())
				drop(kBroken, why);
			else if (c != "OK")
				why = serverWords(r.text);
			return c;
		}
		if (r.tag == "*")
			untagged(std::move(r));
		else if (r.tag != "+") {
			drop("the server answered a command it was not given", why);
			return "";
		}
	}
}
