// "Do It" on the real window: the join reads the rows of the list and the
// text of the field, and writes the joined PNG there.
#include "gui_test.h"

#include "tests/support/png_fixtures.h"

#include <sys/stat.h>

#include <map>

using namespace guitest;
namespace qt = quorvel::test;

namespace {

class JoinWindowTest : public FrameTest {
protected:
    // Same width and format, different heights and patterns: the order shows in the output.
    std::string writeImage(const std::string& path, uint32_t height, unsigned seed)
    {
        images[path] = qt::makeImage(5, height, 8, 2, 0, seed);
        qt::writePng(path, images[path]);
        return path;
    }

    std::vector<std::vector<uint8_t>> rowsOf(const std::vector<std::string>& order)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const std::string& path : order)
            out.insert(out.end(), images[path].rows.begin(), images[path].rows.end());
        return out;
    }

    qt::TempDir dir;
    std::map<std::string, qt::Image> images;
};

TEST_F(JoinWindowTest, DoItWritesTheListedImagesToTheTypedPath)
{
    const std::string folder = dir.file("in");
    ::mkdir(folder.c_str(), 0700);
    const std::string a = writeImage(folder + "/a.png", 2, 1);
    const std::string b = writeImage(folder + "/b.png", 3, 2);
    auto record = std::make_shared<DialogRecord>();
    wxTEST_DIALOG(click(w->load()), ChooseFiles({a, b}, wxID_OK, record));
    const std::vector<std::string> listed = record->chosen;
    ASSERT_EQ(rows(w->list()), listed);

    const std::string output = dir.file("joined.png");
    w->outputPath()->SetValue(wx(output));
    click(w->join());

    ASSERT_TRUE(qt::fileExists(output));
    const qt::Image joined = qt::readPng(output);
    EXPECT_EQ(joined.header.width, 5u);
    EXPECT_EQ(joined.header.height, 5u);
    EXPECT_EQ(joined.rows, rowsOf(listed));
    // The join writes nothing back into the window.
    EXPECT_EQ(rows(w->list()), listed);
    EXPECT_EQ(w->outputPath()->GetValue().utf8_string(), output);
}

TEST_F(JoinWindowTest, EmptyListOrEmptyFieldTouchesNothing)
{
    const std::string input = writeImage(dir.file("in.png"), 2, 1);
    const std::string existing = dir.file("existing.png");
    qt::writeFile(existing, {9, 8, 7});

    struct Case {
        const char* name;
        std::vector<std::string> list;
        std::string field;
    };
    const Case cases[] = {
        {"empty list, field naming an existing file", {}, existing},
        {"empty list, field naming a new file", {}, dir.file("new.png")},
        {"empty field", {input}, ""},
        {"both empty", {}, ""},
    };
    const auto before = dir.entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->list()->Clear();
        w->paths().Clear();
        w->addPaths(toArray(c.list));
        w->outputPath()->SetValue(wx(c.field));
        click(w->join());
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(qt::readFile(existing), (std::vector<uint8_t>{9, 8, 7}));
    }
}

// Load three, reorder, choose the output with "...", Do It: the output shows
// the final order. Non-ASCII folder and file names travel unchanged.
TEST_F(JoinWindowTest, LoadReorderChooseAndJoin)
{
    const std::string folder = dir.file("Bilder \xc3\xa4\xc3\xb6\xc3\xbc");
    ::mkdir(folder.c_str(), 0700);
    const std::string a = writeImage(folder + "/a.png", 2, 11);
    const std::string b = writeImage(folder + "/b.png", 3, 12);
    const std::string c = writeImage(folder + "/c \xe2\x82\xac.png", 4, 13);
    auto record = std::make_shared<DialogRecord>();
    wxTEST_DIALOG(click(w->load()), ChooseFiles({a, b, c}, wxID_OK, record));
    ASSERT_EQ(record->chosen.size(), 3u);
    const std::string x = record->chosen[0], y = record->chosen[1], z = record->chosen[2];
    ASSERT_EQ(rows(w->list()), (std::vector<std::string>{x, y, z}));

    select(w->list(), {2});
    click(w->up());      // x z y
    click(w->reverse()); // y z x
    select(w->list(), {0});
    click(w->down());    // z y x
    ASSERT_EQ(rows(w->list()), (std::vector<std::string>{z, y, x}));

    const std::string output = folder + "/r\xc3\xa9sultat.png";
    wxTEST_DIALOG(click(w->browse()), ChooseFiles({output}));
    ASSERT_EQ(w->outputPath()->GetValue().utf8_string(), output);

    click(w->join());
    ASSERT_TRUE(qt::fileExists(output)) << "no output at " << output;
    const qt::Image joined = qt::readPng(output);
    EXPECT_EQ(joined.header.height, 9u);
    EXPECT_EQ(joined.rows, rowsOf({z, y, x}));
}

} // namespace
