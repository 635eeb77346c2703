// The image list: Load through the real open dialog, the four list commands,
// and files dropped on the list.
#include "gui_test.h"

#include "tests/support/png_fixtures.h"

#include <wx/dnd.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <sys/stat.h>

#include <algorithm>

using namespace guitest;
namespace qt = quorvel::test;

namespace {

class ListTest : public FrameTest {
protected:
    // A fresh folder inside the temporary one, holding PNG files named `names`.
    std::vector<std::string> folderWith(const std::string& folder, const std::vector<std::string>& names)
    {
        const std::string path = dir.file(folder);
        ::mkdir(path.c_str(), 0700);
        std::vector<std::string> files;
        for (const std::string& name : names) {
            files.push_back(path + "/" + name);
            qt::writePng(files.back(), qt::makeImage(3, 2, 8, 0));
        }
        return files;
    }

    void load(const std::vector<std::string>& files, std::shared_ptr<DialogRecord> record = nullptr)
    {
        wxTEST_DIALOG(click(w->load()), ChooseFiles(files, wxID_OK, std::move(record)));
    }

    void expectMirror()
    {
        EXPECT_EQ(rows(w->list()), entries(w->paths())) << "row k must show entry k";
    }

    qt::TempDir dir;
};

TEST_F(ListTest, CancelledLoadChangesNothing)
{
    wxTEST_DIALOG(click(w->load()), cancelDialog());
    EXPECT_EQ(w->list()->GetCount(), 0u);
    EXPECT_TRUE(w->paths().empty());

    const auto files = folderWith("a", {"one.png", "two.png"});
    load(files);
    select(w->list(), {1});
    const auto before = rows(w->list());
    wxTEST_DIALOG(click(w->load()), cancelDialog());
    EXPECT_EQ(rows(w->list()), before);
    EXPECT_EQ(selection(w->list()), std::vector<int>{1});
    expectMirror();
}

TEST_F(ListTest, ThreeFilesGiveThreeRowsInTheDialogsOrder)
{
    const auto files = folderWith("three", {"b.png", "c.png", "a.png"});
    auto record = std::make_shared<DialogRecord>();
    load(files, record);
    ASSERT_EQ(record->chosen.size(), 3u);
    EXPECT_EQ(rows(w->list()), record->chosen);
    EXPECT_TRUE(selection(w->list()).empty());
    expectMirror();
}

TEST_F(ListTest, ListedPathsAreSkippedAndSelectionIsKept)
{
    const auto first = folderWith("dup", {"a.png", "b.png"});
    load(first);
    const auto before = rows(w->list());
    select(w->list(), {1});

    // The same folder again, now with a third file: only that one is new.
    qt::writePng(dir.file("dup/c.png"), qt::makeImage(3, 2, 8, 0));
    load({first[0], first[1], dir.file("dup/c.png")});
    std::vector<std::string> expected = before;
    expected.push_back(dir.file("dup/c.png"));
    EXPECT_EQ(rows(w->list()), expected);
    EXPECT_EQ(selection(w->list()), std::vector<int>{1}) << "old rows keep their selection, new ones are not selected";
    expectMirror();

    // A file already listed, chosen alone, adds nothing.
    load({first[0]});
    EXPECT_EQ(rows(w->list()), expected);
    expectMirror();
}

TEST_F(ListTest, PathsDifferingOnlyInCaseAreBothListed)
{
    const auto files = folderWith("case", {"shot.png", "Shot.png"});
    load({files[0]});
    load({files[1]});
    EXPECT_EQ(rows(w->list()), files);
    expectMirror();
}

// A choice naming one path twice: GTK's dialog cannot return that, so it goes
// through the function that Load hands the dialog's paths to.
TEST_F(ListTest, PathGivenTwiceInOneChoiceIsAddedOnce)
{
    w->addPaths(toArray({"/x/a.png", "/x/b.png"}));
    select(w->list(), {0});
    w->addPaths(toArray({"/x/c.png", "/x/a.png", "/x/c.png", "/x/d.png", "/x/C.png"}));
    EXPECT_EQ(rows(w->list()),
              (std::vector<std::string>{"/x/a.png", "/x/b.png", "/x/c.png", "/x/d.png", "/x/C.png"}));
    EXPECT_EQ(selection(w->list()), std::vector<int>{0});
    expectMirror();
}

// Each showing starts in the folder of the last choice, even when GTK's
// chooser has moved elsewhere since (dialog_showing_test shows GTK do so).
TEST_F(ListTest, NextShowingStartsInTheFolderOfTheLastChoice)
{
    const auto first = folderWith("first", {"a.png"});
    const auto second = folderWith("second", {"b.png", "c.png"});
    auto record = std::make_shared<DialogRecord>();
    wxTEST_DIALOG(click(w->load()), cancelDialog(record));
    // GTK tells its folder only once the chooser has been on the screen.
    EXPECT_EQ(w->openDialog()->GetDirectory(), wxGetCwd()) << "the first showing starts in the working directory";

    load(first);
    moveChooserAway(w->openDialog());
    wxTEST_DIALOG(click(w->load()), cancelDialog(record));
    EXPECT_EQ(record->directory, dir.file("first"));
    moveChooserAway(w->openDialog());
    wxTEST_DIALOG(click(w->load()), cancelDialog(record));
    EXPECT_EQ(record->directory, dir.file("first")) << "a cancelled showing keeps the last choice";

    load(second);
    moveChooserAway(w->openDialog());
    wxTEST_DIALOG(click(w->load()), cancelDialog(record));
    EXPECT_EQ(record->shown, 4);
    EXPECT_EQ(record->directory, dir.file("second"));
}

// GTK's "*.png" alone would hide SHOT.PNG; the dialog lists every letter case
// of the extension and nothing else.
TEST_F(ListTest, PngFilesOfAnyLetterCaseCanBeChosen)
{
    const auto files = folderWith("case", {"a.png", "SHOT.PNG", "Mixed.Png"});
    qt::writeFile(dir.file("case/notes.txt"), {1});
    qt::writeFile(dir.file("case/x.png.gz"), {1});
    qt::writeFile(dir.file("case/PNG"), {1});
    auto record = std::make_shared<DialogRecord>();
    load(files, record);
    std::vector<std::string> chosen = record->chosen, expected = files;
    std::sort(chosen.begin(), chosen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(chosen, expected) << "all files the chooser lists in the folder";
    EXPECT_EQ(rows(w->list()).size(), 3u);
    EXPECT_EQ(w->openDialog()->GetFilterIndex(), 0) << "\"*.png\" is the filter the dialog starts with";
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(w->openDialog()->GetHandle()));
    ASSERT_NE(filter, nullptr);
    const std::string shown = gtk_file_filter_get_name(filter);
    EXPECT_NE(shown.find("*.png"), std::string::npos) << "the pattern the user sees stays as it was: " << shown;
    EXPECT_EQ(shown.find('['), std::string::npos) << shown;
}

// The second filter lists JPEG and WebP files beside PNGs, in any letter
// case, and no other file.
TEST_F(ListTest, ImagesFilterListsJpegAndWebPFilesToo)
{
    const auto files = folderWith("images", {"a.png", "B.JPG", "c.jpeg", "d.WebP", "e.jfif"});
    qt::writeFile(dir.file("images/notes.txt"), {1});
    qt::writeFile(dir.file("images/anim.gif"), {1});
    qt::writeFile(dir.file("images/x.jpg.gz"), {1});
    w->openDialog()->SetFilterIndex(1);
    auto record = std::make_shared<DialogRecord>();
    load(files, record);
    std::vector<std::string> chosen = record->chosen, expected = files;
    std::sort(chosen.begin(), chosen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(chosen, expected) << "all files the chooser lists in the folder";
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(w->openDialog()->GetHandle()));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(std::string(gtk_file_filter_get_name(filter)), "Images (PNG, JPEG, WebP)");
    w->openDialog()->SetFilterIndex(0);
}

TEST_F(ListTest, LoadLeavesTheWorkingDirectory)
{
    const wxString cwd = wxGetCwd();
    load(folderWith("cwd", {"a.png"}));
    EXPECT_EQ(wxGetCwd(), cwd);
}

// Up, Down, Delete and Reverse on the real window, through its event table.
enum Command { Up, Down, Delete, Reverse };

struct CommandCase {
    const char* name;
    int entries;                  // the list holds p0 .. p(entries-1)
    std::vector<int> selected;    // rows selected before
    std::vector<Command> commands;
    std::vector<int> expected;    // the list afterwards, as indices of the first list
    std::vector<int> selectedAfter;
};

const CommandCase commandCases[] = {
    {"up without selection", 3, {}, {Up}, {0, 1, 2}, {}},
    {"down without selection", 3, {}, {Down}, {0, 1, 2}, {}},
    {"delete without selection", 3, {}, {Delete}, {0, 1, 2}, {}},
    {"up with the top row", 3, {0}, {Up}, {0, 1, 2}, {0}},
    {"up with the top row and others", 5, {0, 2, 4}, {Up}, {0, 1, 2, 3, 4}, {0, 2, 4}},
    {"down with the bottom row", 3, {2}, {Down}, {0, 1, 2}, {2}},
    {"up on one entry", 1, {0}, {Up}, {0}, {0}},
    {"down on one entry", 1, {0}, {Down}, {0}, {0}},
    {"up with rows 2 and 4", 5, {2, 4}, {Up}, {0, 2, 1, 3, 4}, {1}},
    {"down with rows 2 and 3", 5, {2, 3}, {Down}, {0, 1, 3, 2, 4}, {3}},
    {"down from the top", 3, {0}, {Down}, {1, 0, 2}, {1}},
    {"delete rows 0, 2 and 5 of seven", 7, {0, 2, 5}, {Delete}, {1, 3, 4, 6}, {}},
    {"delete every row", 4, {0, 1, 2, 3}, {Delete}, {}, {}},
    {"reverse three", 3, {1}, {Reverse}, {2, 1, 0}, {}},
    {"reverse one", 1, {0}, {Reverse}, {0}, {}},
    {"reverse none", 0, {}, {Reverse}, {}, {}},
    {"reverse twice", 3, {}, {Reverse, Reverse}, {0, 1, 2}, {}},
};

std::string entryName(int i)
{
    return "/pictures/p" + std::to_string(i) + ".png";
}

TEST_F(ListTest, CommandsTable)
{
    for (const CommandCase& c : commandCases) {
        SCOPED_TRACE(c.name);
        w->list()->Clear();
        w->paths().Clear();
        std::vector<std::string> start;
        for (int i = 0; i < c.entries; ++i)
            start.push_back(entryName(i));
        w->addPaths(toArray(start));
        select(w->list(), c.selected);

        for (Command command : c.commands) {
            wxButton* buttons[] = {w->up(), w->down(), w->remove(), w->reverse()};
            click(buttons[command]);
            expectMirror();
        }
        std::vector<std::string> expected;
        for (int i : c.expected)
            expected.push_back(entryName(i));
        EXPECT_EQ(entries(w->paths()), expected);
        EXPECT_EQ(selection(w->list()), c.selectedAfter);
    }
}

TEST_F(ListTest, UpAgainAndAgainWalksOnePathToTheTop)
{
    std::vector<std::string> start;
    for (int i = 0; i < 5; ++i)
        start.push_back(entryName(i));
    w->addPaths(toArray(start));
    select(w->list(), {4});
    for (int press = 1; press <= 6; ++press) {
        SCOPED_TRACE(press);
        click(w->up());
        const int at = std::max(4 - press, 0);
        EXPECT_EQ(w->paths()[at], entryName(4));
        EXPECT_EQ(selection(w->list()), std::vector<int>{at});
        expectMirror();
    }
    EXPECT_EQ(entries(w->paths()),
              (std::vector<std::string>{entryName(4), entryName(0), entryName(1), entryName(2), entryName(3)}));
}

// Files dropped on the list join it as a Load choice of them would.
TEST_F(ListTest, DroppedImageFilesAreAddedLikeALoadChoice)
{
    auto* target = dynamic_cast<wxFileDropTarget*>(w->list()->GetDropTarget());
    ASSERT_NE(target, nullptr) << "the list takes dropped files";

    w->addPaths(toArray({"/d/listed.png", "/d/other.png"}));
    select(w->list(), {1});
    EXPECT_TRUE(target->OnDropFiles(5, 5, toArray({"/d/listed.png", "/d/new.png"})));
    EXPECT_EQ(rows(w->list()), (std::vector<std::string>{"/d/listed.png", "/d/other.png", "/d/new.png"}));
    EXPECT_EQ(selection(w->list()), std::vector<int>{1});
    expectMirror();

    // Any letter case of ".png", ".jpg", ".jpeg", ".jfif" and ".webp" counts; other files are ignored.
    target->OnDropFiles(5, 5, toArray({"/d/notes.txt", "/d/SHOUT.PNG", "/d/png", "/d/x.png.gz", "/d/Mixed.Png",
                                       "/d/photo.JPG", "/d/scan.jpeg", "/d/page.webp", "/d/anim.gif", "/d/jpg"}));
    EXPECT_EQ(rows(w->list()), (std::vector<std::string>{"/d/listed.png", "/d/other.png", "/d/new.png",
                                                        "/d/SHOUT.PNG", "/d/Mixed.Png", "/d/photo.JPG",
                                                        "/d/scan.jpeg", "/d/page.webp"}));
    expectMirror();

    const auto before = rows(w->list());
    EXPECT_FALSE(target->OnDropFiles(5, 5, toArray({"/d/readme.md"})));
    EXPECT_EQ(rows(w->list()), before);
    EXPECT_EQ(selection(w->list()), std::vector<int>{1});
}

// A dropped folder adds its images as quorvel-join takes a folder: by
// content, in natural order, not its subfolders', none listed twice.
TEST_F(ListTest, DroppedFolderAddsItsImagesInNaturalOrder)
{
    auto* target = dynamic_cast<wxFileDropTarget*>(w->list()->GetDropTarget());
    ASSERT_NE(target, nullptr);
    const std::vector<std::string> pngs = folderWith("chapter", {"page10.png", "page2.png", "Page1.png", "scan",
                                                                 ".hidden.png", "page3 b\nx.png"});
    folderWith("chapter/sub", {"deeper.png"});
    const std::string chapter = dir.file("chapter");
    qt::writeFile(chapter + "/notes.png", {'t', 'e', 'x', 't', '\n'});
    qt::writeFile(chapter + "/photo.jpg", {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0});

    w->addPaths(toArray({chapter + "/page2.png"}));
    EXPECT_TRUE(target->OnDropFiles(5, 5, toArray({chapter, dir.file("elsewhere.txt")})));
    EXPECT_EQ(rows(w->list()),
              (std::vector<std::string>{chapter + "/page2.png", chapter + "/Page1.png", chapter + "/page3 b\nx.png",
                                        chapter + "/page10.png", chapter + "/photo.jpg", chapter + "/scan"}));
    expectMirror();

    // Dropped again, with a file of it, nothing is new.
    EXPECT_TRUE(target->OnDropFiles(5, 5, toArray({chapter + "/", chapter + "/page10.png"})));
    EXPECT_EQ(w->list()->GetCount(), 6u);
}

} // namespace
