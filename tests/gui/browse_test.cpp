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

TEST_F(BrowseTest, NextShowingStartsInTheFolderOfTheLastChoice)
{
    const std::string folder = dir.file("chosen here");
    ::mkdir(folder.c_str(), 0700);
    auto record = std::make_shared<DialogRecord>();
    choose(folder + "/first.png", record);
    EXPECT_EQ(record->directory, wxGetCwd()) << "the first showing starts in the working directory";

    wxTEST_DIALOG(click(w->browse()), cancelDialog(record));
    EXPECT_EQ(record->shown, 2);
    EXPECT_EQ(record->directory.utf8_string(), folder);
    EXPECT_EQ(w->outputPath()->GetValue().utf8_string(), folder + "/first.png");
}

} // namespace
