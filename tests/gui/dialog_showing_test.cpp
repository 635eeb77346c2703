// The two file dialogs shown for real, as GTK shows them to a user: where
// each showing starts, after a choice and after a cancel.
#include "gui_test.h"

#include "tests/support/png_fixtures.h"

#include <wx/evtloop.h>
#include <wx/timer.h>

#include <gtk/gtk.h>

#include <sys/stat.h>

using namespace guitest;
namespace qt = quorvel::test;

namespace {

struct Seen {
    bool shown = false;
    std::string folder; // where GTK's chooser stood once on the screen
    std::string name;   // the save dialog's name field then
};

std::string chosenFile(GtkFileChooser* chooser)
{
    gchar* file = gtk_file_chooser_get_filename(chooser);
    std::string out = file ? file : "";
    g_free(file);
    return out;
}

// Presses `button`, whose command shows `dialog` modally; once GTK has the
// chooser on the screen, notes where it stands, then answers as a user
// would: accepts `choice` (a full path) or, when `choice` is empty, cancels.
// A dialog still shown after 10 s is ended as cancelled and fails the test.
Seen showAndAnswer(wxButton* button, wxFileDialog* dialog, const std::string& choice)
{
    enum class Step { WaitingForScreen, Looking, Choosing, Answered };
    Step step = Step::WaitingForScreen;
    Seen seen;
    int ticksOnScreen = 0;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    GtkWidget* widget = GTK_WIDGET(dialog->GetHandle());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    const std::string folder = choice.substr(0, choice.rfind('/'));
    const std::string name = choice.substr(choice.rfind('/') + 1);

    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (timedOut)
            return;
        if (std::chrono::steady_clock::now() > deadline) {
            timedOut = true;
            if (dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
            else if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
                loop->Exit(wxID_CANCEL);
            return;
        }
        if (!dialog->IsModal())
            return;
        switch (step) {
        case Step::WaitingForScreen:
            if (gtk_widget_get_mapped(widget))
                step = Step::Looking;
            return;
        case Step::Looking:
            // GTK picks its starting place while it maps the chooser; a few
            // ticks later that choice has been made.
            if (++ticksOnScreen < 10)
                return;
            seen = {true, chooserFolder(dialog), chooserName(dialog)};
            if (choice.empty()) {
                step = Step::Answered;
                gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
                return;
            }
            if (dialog->HasFlag(wxFD_SAVE)) {
                gtk_file_chooser_set_current_folder(chooser, folder.c_str());
                gtk_file_chooser_set_current_name(chooser, name.c_str());
            } else {
                gtk_file_chooser_set_filename(chooser, choice.c_str());
            }
            step = Step::Choosing;
            return;
        case Step::Choosing:
            // GTK loads the folder before it takes the choice.
            if (chosenFile(chooser) == choice) {
                step = Step::Answered;
                gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
            }
            return;
        case Step::Answered:
            return;
        }
    });
    timer.Start(20);
    click(button);
    timer.Stop();
    EXPECT_FALSE(timedOut) << "the dialog was not shown and answered in time";
    return seen;
}

// Runs the test from an empty folder. GTK's name field completes inline from
// the folder it is loading, so a first showing in a full folder may find a
// name GTK put there (such as "CMakeFiles/") rather than the window's.
class EmptyWorkingDir {
public:
    explicit EmptyWorkingDir(const std::string& path) : m_previous(wxGetCwd())
    {
        ::mkdir(path.c_str(), 0700);
        EXPECT_TRUE(wxSetWorkingDirectory(wxString::FromUTF8(path)));
    }
    ~EmptyWorkingDir() { wxSetWorkingDirectory(m_previous); }

private:
    wxString m_previous;
};

class DialogShowingTest : public FrameTest {
protected:
    std::string folder(const std::string& name)
    {
        const std::string path = dir.file(name);
        ::mkdir(path.c_str(), 0700);
        return path;
    }

    qt::TempDir dir;
    EmptyWorkingDir start{dir.file("start")};
};

TEST_F(DialogShowingTest, LoadReopensInTheFolderOfTheLastChoice)
{
    const std::string first = folder("first"), second = folder("second");
    qt::writePng(first + "/a.png", qt::makeImage(3, 2, 8, 0));
    qt::writePng(second + "/b.png", qt::makeImage(3, 2, 8, 0));
    wxFileDialog* dialog = w->openDialog();

    Seen seen = showAndAnswer(w->load(), dialog, first + "/a.png");
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.folder, wxGetCwd().utf8_string()) << "the first showing starts in the working directory";
    ASSERT_EQ(rows(w->list()), std::vector<std::string>{first + "/a.png"});

    // GTK alone would show "Recent" (no folder) from here on.
    seen = showAndAnswer(w->load(), dialog, "");
    EXPECT_EQ(seen.folder, first);
    seen = showAndAnswer(w->load(), dialog, second + "/b.png");
    EXPECT_EQ(seen.folder, first) << "a cancelled showing keeps the last choice";
    seen = showAndAnswer(w->load(), dialog, "");
    EXPECT_EQ(seen.folder, second);
    EXPECT_EQ(rows(w->list()), (std::vector<std::string>{first + "/a.png", second + "/b.png"}));
}

TEST_F(DialogShowingTest, BrowseReopensWithTheFolderAndNameOfTheLastChoice)
{
    const std::string first = folder("first"), second = folder("second");
    wxFileDialog* dialog = w->saveDialog();

    Seen seen = showAndAnswer(w->browse(), dialog, first + "/out.png");
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.folder, wxGetCwd().utf8_string()) << "the first showing starts in the working directory";
    EXPECT_EQ(seen.name, "");
    ASSERT_EQ(w->outputPath()->GetValue().utf8_string(), first + "/out.png");

    // GTK alone would browse the working directory with the typed full path as the name.
    seen = showAndAnswer(w->browse(), dialog, "");
    EXPECT_EQ(seen.folder, first);
    EXPECT_EQ(seen.name, "out.png");
    seen = showAndAnswer(w->browse(), dialog, second + "/joined.png");
    EXPECT_EQ(seen.folder, first) << "a cancelled showing keeps the last choice";
    EXPECT_EQ(seen.name, "out.png");
    seen = showAndAnswer(w->browse(), dialog, "");
    EXPECT_EQ(seen.folder, second);
    EXPECT_EQ(seen.name, "joined.png");
    EXPECT_EQ(w->outputPath()->GetValue().utf8_string(), second + "/joined.png");
}

} // namespace
