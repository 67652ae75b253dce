// The application defaults wherever the watcher runs: an installed file
// of them decides, and with none found, as when the watcher runs from the
// build tree, the same defaults built into it do; the user's resources
// decide over either.
// GoogleTest goes ahead of Xlib, whose macros (None, Bool) it would trip on.
#include <gtest/gtest.h>

#include "tests/fixture.h"
#include "tests/x/xsession.h"

#include <fstream>

using std::string;
using std::vector;

namespace {

struct Size {
	int width = 0, height = 0;
	bool operator==(const Size &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Size &s)
{
	return out << s.width << "x" << s.height;
}

// The list window's size once it shows, the watcher run as prefix says,
// with the arguments given, in an empty home.
Size listSize(const vector<string> &prefix, const vector<string> &more = {})
{
	XSession x;
	TempDir dir;
	vector<string> args{"-mailbox", "mbox", "-poll", "60"};
	args.insert(args.end(), more.begin(), more.end());
	Watcher w(x, dir.path(), args, prefix);
	const Window list = x.waitForShown("boxwarden");
	if (!list)
		return {};
	const XWindowAttributes a = x.attributes(list);
	return {a.width, a.height};
}

// Nothing but the display and a home of its own: no search path for
// application defaults, which the toolkit then looks for where it installs
// them.
const vector<string> kBareEnvironment{"env", "-u", "XFILESEARCHPATH", "-u", "XUSERFILESEARCHPATH", "-u",
                                      "XAPPLRESDIR", "-u", "XENVIRONMENT"};

// An application defaults search path that finds nothing, whatever is
// installed on this machine.
vector<string> nowhere(const TempDir &dir)
{
	return {"env", "XFILESEARCHPATH=" + dir.sub("nowhere/%N")};
}

} // namespace

// With the file found (as installed, or as scripts/run points to it), the
// list has a readable size; a watcher that finds none, as one run from
// the build tree, has the same.
TEST(AppDefaults, WithNoFileFoundTheListHasTheSizeAFileGivesIt)
{
	const Size found = listSize({});
	ASSERT_GT(found.width, 100) << found;
	ASSERT_GT(found.height, 50) << found;
	EXPECT_EQ(listSize(kBareEnvironment), found);
	TempDir dir;
	EXPECT_EQ(listSize(nowhere(dir)), found);
}

// The built-in defaults are the lowest of all: the user's resources
// decide over them.
TEST(AppDefaults, TheUsersResourcesDecideOverTheBuiltInOnes)
{
	TempDir dir;
	const Size size = listSize(nowhere(dir), {"-xrm", "Boxwarden*viewport.width: 300", "-xrm",
	                                          "Boxwarden*viewport.height: 90"});
	EXPECT_EQ(size, (Size{300, 90}));
}

// An installed file of application defaults decides, not the built-in
// ones: a file with another size gives the list that size.
TEST(AppDefaults, AnInstalledFileDecides)
{
	TempDir dir;
	std::ofstream(dir.sub("Boxwarden")) << "! Another installation's defaults.\n"
	                                       "Boxwarden*viewport.width:\t320\n"
	                                       "Boxwarden*viewport.height:\t120\n";
	EXPECT_EQ(listSize({"env", "XFILESEARCHPATH=" + dir.sub("%N")}), (Size{320, 120}));
}
