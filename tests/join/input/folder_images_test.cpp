// Natural order, and the images a folder stands for: by content, hidden and
// other files skipped, subfolders depth first, link loops not followed.
#include "join/folder_images.h"
#include "join/natural_order.h"
#include "tests/support/png_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
using quorvel::test::TempDir;

int sign(int v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(NaturalOrder, ComparesNumbersAsNumbersThenCaseThenBytes)
{
    const struct {
        const char* a;
        const char* b;
        int order; // a against b
    } cases[] = {
        {"page2.png", "page10.png", -1},        // digits of different lengths
        {"page9", "page10", -1},
        {"x100", "x99", 1},
        {"page002.png", "page10.png", -1},      // leading zeros do not make a number larger
        {"page007", "page7", 1},                // equal numbers: fewer zeros first
        {"page07", "page007", -1},
        {"0", "00", -1},
        {"a01b2", "a1b02", 1},                  // the first padding that differs decides
        {"Page2", "page10", -1},                // case does not hide the numbers
        {"apple", "Banana", -1},                // letters without case
        {"Apple", "apple", -1},                 // then bytes: upper case first
        {"apple", "apple", 0},
        {"", "a", -1},
        {"chapter", "chapter1", -1},            // a prefix first
        {"ch1/p9.png", "ch1-extra/p1.png", -1}, // a folder's own files before a longer name
        {"ch1/p10.png", "ch1/p9.png", 1},
        {"z.png", "\xc3\xa9.png", -1},          // non-ASCII after ASCII, by bytes
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", 1}, // no folding beyond ASCII
        {"img 2", "img 10", -1},                // blanks are just bytes
        {"v1.10", "v1.9", 1},
        {"12345678901234567890123", "12345678901234567890124", -1}, // longer than any integer
        {"abc", "abd", -1},                     // no digits at all
        {"a_b", "a-b", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(sign(naturalCompare(c.a, c.b)), c.order);
        EXPECT_EQ(sign(naturalCompare(c.b, c.a)), -c.order);
    }
}

// The order is total: any shuffle of a list sorts back to the same list.
TEST(NaturalOrder, SortsAnyShuffleTheSameWay)
{
    const std::vector<std::string> sorted{"1", "01", "001", "2", "A", "a", "a1", "a01", "A2", "a2", "a10", "B",
                                          "b 1", "b1", "page1/x", "page1-2", "page10", "\xc3\xa9"};
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> names = sorted;
        std::shuffle(names.begin(), names.end(), random);
        std::sort(names.begin(), names.end(), naturalLess);
        EXPECT_EQ(names, sorted);
    }
}

class FolderImagesTest : public ::testing::Test {
protected:
    std::string folder(const std::string& name)
    {
        const std::string path = dir.file(name);
        ::mkdir(path.c_str(), 0755);
        return path;
    }
    void png(const std::string& name) { test::writePng(dir.file(name), test::makeImage(2, 2, 8, 0)); }
    void text(const std::string& name) { test::writeFile(dir.file(name), {'h', 'i', '\n'}); }
    void link(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(::symlink(target.c_str(), dir.file(name).c_str()), 0);
    }
    std::vector<std::string> under(const std::vector<std::string>& names)
    {
        std::vector<std::string> paths;
        for (const auto& n : names)
            paths.push_back(dir.file(n));
        return paths;
    }
    static std::vector<std::string> paths(const std::vector<FolderEntry>& entries)
    {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.path);
        return out;
    }

    TempDir dir;
};

TEST_F(FolderImagesTest, ImagesByContentInNaturalOrderWithoutHiddenOrOtherFiles)
{
    folder("ch");
    for (const char* name : {"ch/p10.png", "ch/p2.png", "ch/P1.png", "ch/.thumb.png", "ch/scan", "ch/a b\nc.png"})
        png(name);
    text("ch/notes.png");
    test::writeFile(dir.file("ch/empty.png"), {});
    test::writeFile(dir.file("ch/photo.jpg"), {0xff, 0xd8, 0xff, 0xe0, 0, 0x10});
    test::writeFile(dir.file("ch/anim.gif"), {'G', 'I', 'F', '8', '9', 'a', 1, 0});
    ASSERT_EQ(::mkfifo(dir.file("ch/pipe").c_str(), 0600), 0); // never opened: it would block
    folder("ch/sub");
    png("ch/sub/deep.png");
    link("p2.png", "ch/to-p2");

    const FolderImages found = listFolderImages(dir.file("ch"), false);
    EXPECT_FALSE(found.error);
    EXPECT_EQ(found.images, under({"ch/a b\nc.png", "ch/P1.png", "ch/p2.png", "ch/p10.png", "ch/photo.jpg",
                                   "ch/scan", "ch/to-p2"}));
    EXPECT_EQ(paths(found.skipped), under({"ch/.thumb.png", "ch/anim.gif", "ch/empty.png", "ch/notes.png",
                                           "ch/pipe", "ch/sub"}));
    using K = ReasonKind;
    std::vector<K> why;
    for (const auto& e : found.skipped)
        why.push_back(e.why.kind);
    EXPECT_EQ(why, (std::vector<K>{K::HiddenFile, K::NotAnImageInFolder, K::NotAnImageInFolder, K::NotAnImageInFolder,
                                   K::NotRegularFile, K::SubfolderSkipped}));
    EXPECT_TRUE(found.unreadable.empty());

    // A trailing slash gives the same paths, with one slash.
    EXPECT_EQ(listFolderImages(dir.file("ch") + "/", false).images, found.images);
}

TEST_F(FolderImagesTest, RecursiveIsDepthFirstAndNeverFollowsALinkLoop)
{
    folder("top");
    folder("top/b");
    folder("top/b/c");
    folder("top/b10");
    folder("other");
    png("top/a.png");
    png("top/b/x.png");
    png("top/b/c/y.png");
    png("top/b10/z.png");
    png("top/b2.png");
    png("other/o.png");
    link("..", "top/b/c/up");        // back to b: a loop
    link("../..", "top/b/c/top"); // back to the top
    link(".", "top/b/self");
    link(dir.file("other"), "top/b/other"); // elsewhere: followed
    link("missing", "top/b/broken");

    const FolderImages found = listFolderImages(dir.file("top"), true);
    EXPECT_EQ(found.images, under({"top/a.png", "top/b/c/y.png", "top/b/other/o.png", "top/b/x.png", "top/b2.png",
                                   "top/b10/z.png"}));
    EXPECT_EQ(paths(found.skipped), under({"top/b/c/top", "top/b/c/up", "top/b/self"}));
    EXPECT_EQ(paths(found.unreadable), under({"top/b/broken"}));
    EXPECT_EQ(found.unreadable[0].why.kind, ReasonKind::CannotRead);
    EXPECT_EQ(found.unreadable[0].why.error, ENOENT);
    for (const auto& e : found.skipped)
        EXPECT_EQ(e.why.kind, ReasonKind::LinkBack) << e.path;

    // Without recursion the subfolders are only named.
    EXPECT_EQ(listFolderImages(dir.file("top"), false).images, under({"top/a.png", "top/b2.png"}));
}

TEST_F(FolderImagesTest, AFolderThatCannotBeReadSaysWhy)
{
    FolderImages found = listFolderImages(dir.file("nowhere"), false);
    EXPECT_EQ(found.error.kind, ReasonKind::CannotReadFolder);
    EXPECT_EQ(found.error.error, ENOENT);
    EXPECT_TRUE(found.images.empty());
    png("file.png");
    found = listFolderImages(dir.file("file.png"), true);
    EXPECT_EQ(found.error.kind, ReasonKind::CannotReadFolder);
    EXPECT_EQ(found.error.error, ENOTDIR);
    EXPECT_FALSE(isFolder(dir.file("file.png")));
    EXPECT_TRUE(isFolder(dir.path()));
}

} // namespace
