// "...": the output path chosen in the one save dialog.
#include "gui_test.h"

#include "tests/support/png_fixtures.h"

#include <wx/utils.h>

#include <sys/stat.h>

using namespace guitest;
namespace qt = quorvel::test;

namespace {

class BrowseTest : public FrameTest {
protected:
    void choose(const std::string& path, std::shared_ptr<DialogRecord> record = nullptr)
    {
        wxTEST_DIALOG(click(w->browse()), ChooseFiles({path}, wxID_OK, std::move(record)));
    }

    qt::TempDir dir;
};

TEST_F(BrowseTest, CancelKeepsTheField)
{
    wxTEST_DIALOG(click(w->browse()), cancelDialog());
    EXPECT_EQ(w->outputPath()->GetValue(), "");

    w->outputPath()->SetValue("typed/by hand.png");
    wxTEST_DIALOG(click(w->browse()), cancelDialog());
    EXPECT_EQ(w->outputPath()->GetValue(), "typed/by hand.png");
}

TEST_F(BrowseTest, ChosenPathReplacesTypedTextInFull)
{
    w->addPaths(toArray({"/in/a.png"}));
    w->outputPath()->SetValue("/some/much/longer/typed/path/than/the/chosen/one.png");
    const wxString cwd = wxGetCwd();
    choose(dir.file("out.png"));
    EXPECT_EQ(w->outputPath()->GetValue().utf8_string(), dir.file("out.png"));
    EXPECT_TRUE(w->outputPath()->IsEditable());
    EXPECT_EQ(rows(w->list()), std::vector<std::string>{"/in/a.png"}) << "the image list is not touched";
    EXPECT_EQ(wxGetCwd(), cwd);
    EXPECT_FALSE(qt::fileExists(dir.file("out.png"))) << "choosing creates nothing";
}

// The one save dialog asks nothing more, and leaves the file alone.
TEST_F(BrowseTest, ChoosingAnExistingFileAsksNothing)
{
    const std::string existing = dir.file("exists.png");
    qt::writeFile(existing, {1, 2, 3});
    choose(existing);
    EXPECT_EQ(w->outputPath()->GetValue().utf8_string(), existing);
    EXPECT_EQ(qt::readFile(existing), (std::vector<uint8_t>{1, 2, 3}));
}

// Each showing starts from the folder and name of the last choice, even when
// GTK's chooser has moved elsewhere since (dialog_showing_test shows GTK do so).
TEST_F(BrowseTest, NextShowingStartsWithTheFolderAndNameOfTheLastChoice)
{
    const std::string folder = dir.file("chosen here"), other = dir.file("other");
    ::mkdir(folder.c_str(), 0700);
    ::mkdir(other.c_str(), 0700);
    // GTK tells its folder only once the chooser has been on the screen.
    EXPECT_EQ(w->saveDialog()->GetDirectory(), wxGetCwd()) << "the first showing starts in the working directory";
    auto record = std::make_shared<DialogRecord>();
    choose(folder + "/first.png", record);

    moveChooserAway(w->saveDialog());
    wxTEST_DIALOG(click(w->browse()), cancelDialog(record));
    EXPECT_EQ(record->shown, 2);
    EXPECT_EQ(record->directory, folder);
    EXPECT_EQ(record->name, "first.png");
    EXPECT_EQ(w->outputPath()->GetValue().utf8_string(), folder + "/first.png");

    moveChooserAway(w->saveDialog());
    wxTEST_DIALOG(click(w->browse()), cancelDialog(record));
    EXPECT_EQ(record->directory, folder) << "a cancelled showing keeps the last choice";
    EXPECT_EQ(record->name, "first.png");

    choose(other + "/second.png");
    moveChooserAway(w->saveDialog());
    wxTEST_DIALOG(click(w->browse()), cancelDialog(record));
    EXPECT_EQ(record->directory, other);
    EXPECT_EQ(record->name, "second.png");
}

} // namespace
