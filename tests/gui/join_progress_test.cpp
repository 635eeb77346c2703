// A long join from the real window: the progress dialog, Cancel, and closing
// the window while the join runs.
#include "gui_test.h"

#include "tests/support/png_fixtures.h"

#include <wx/weakref.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace guitest;
namespace qt = quorvel::test;

namespace {

// Each test builds on the window fixture, with every file in a temporary folder whose listing is
// compared before and after the join to catch anything the join leaves behind.
class JoinProgressTest : public FrameTest {
protected:
    // Many names of one image, so that the join runs for seconds and the
    // test acts while it does.
    std::vector<std::string> longList(std::size_t count)
    {
        // One large image and many symbolic links to it: the join reads it once per name, while
        // the disk holds a single copy.
        const std::string image = dir.file("big.png");
        qt::writePng(image, qt::makeImage(800, 800, 8, 6, 0, 3));
        const std::string folder = dir.file("in");
        ::mkdir(folder.c_str(), 0700);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) {
            char name[32];
            // Zero-padded names in the folder, e.g. i = 7 gives "in/entry-0007.png".
            std::snprintf(name, sizeof name, "/entry-%04zu.png", i);
            paths.push_back(folder + name);
            // EXPECT rather than ASSERT, so a failed link is reported and the loop still builds
            // the rest of the list.
            EXPECT_EQ(::symlink(image.c_str(), paths.back().c_str()), 0);
        }
        return paths;
    }

    // Starts the join; returns once the progress dialog shows. `before` is
    // what the folder held before the join.
    JoinProgressDialog* startLongJoin(const std::string& output, std::vector<std::string>& before)
    {
        // 400 entries keep the join busy long enough for the test to read the dialog, click and
        // cancel.
        inputs = longList(400);
        w->addPaths(toArray(inputs));
        w->outputPath()->SetValue(wx(output));
        // The snapshot is taken after the inputs exist and before the click, so a later difference
        // can only come from the join.
        before = dir.entries();
        click(w->join());
        // Checked right after the click: the join must still be running when click() returns, or
        // there is no progress to test.
        EXPECT_TRUE(w->joining()) << "the join ended before the test could act";
        EXPECT_TRUE(waitFor([&] { return w->progress() != nullptr && w->progress()->IsShownOnScreen(); }))
            << "no progress dialog";
        // May be nullptr when the wait above failed; callers assert on it before use.
        return w->progress();
    }

    qt::TempDir dir;
    std::vector<std::string> inputs;
};

TEST_F(JoinProgressTest, TheDialogFollowsTheJoinAndCancelLeavesTheOutputAsItWas)
{
    const std::string output = dir.file("out.png");
    // The output already holds three known bytes, so a cancelled join that replaced or truncated
    // it shows up in the final comparison.
    qt::writeFile(output, {1, 2, 3});
    auto report = std::make_shared<ReportRecord>();
    auto fileDialog = std::make_shared<DialogRecord>();
    std::vector<std::string> before;

    // Runs inside wxTEST_DIALOG; a failed ASSERT returns from this lambda only, and the checks
    // after wxTEST_DIALOG still run.
    auto run = [&] {
        JoinProgressDialog* dialog = startLongJoin(output, before);
        ASSERT_NE(dialog, nullptr);
        const JoinProgressDialogTestAccess progress(dialog);
        // A gauge above zero means at least one entry has been joined, so the labels below
        // describe a running join.
        ASSERT_TRUE(waitFor([&] { return progress.gauge() > 0; }, std::chrono::seconds(30)))
            << "the dialog never moved on";

        // The entry being joined, by name, and its place in the list.
        unsigned k = 0, n = 0;
        // The count label reads "K of N", e.g. "37 of 400" gives k = 37 and n = 400; sscanf
        // returns 2 only when both numbers were read.
        ASSERT_EQ(std::sscanf(progress.count().c_str(), "%u of %u", &k, &n), 2) << progress.count();
        EXPECT_EQ(n, inputs.size());
        ASSERT_GE(k, 2u);
        // k counts from 1, so these bounds keep inputs[k - 1] within the list.
        ASSERT_LE(k, n);
        const std::string& entry = inputs[k - 1];
        // Only the name after the last slash is shown, e.g. k = 37 expects "Joining
        // entry-0036.png".
        EXPECT_EQ(progress.entry(), "Joining " + entry.substr(entry.rfind('/') + 1));

        // The window takes no input meanwhile.
        clickButton(w->load());
        EXPECT_FALSE(w->load()->IsEnabled());

        // Real input on Cancel, then a bounded wait until the join has ended and any report has
        // been answered.
        clickButton(progress.cancel());
        EXPECT_TRUE(waitForJoin(*w, std::chrono::seconds(30))) << "Cancel did not stop the join";
    };
    // Both answers are optional, since neither dialog should appear; if one does, it is answered
    // and recorded instead of blocking, and the checks below report it.
    wxTEST_DIALOG(run(), cancelDialog(fileDialog).Optional(), ExpectReport(report).Optional());

    EXPECT_EQ(fileDialog->shown, 0) << "Load answered during the join";
    EXPECT_EQ(report->shown, 0) << "a cancelled join is no failure to report";
    EXPECT_EQ(w->progress(), nullptr);
    EXPECT_TRUE(w->load()->IsEnabled());
    EXPECT_EQ(qt::readFile(output), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(dir.entries(), before) << "a temporary file was left";
}

// What the window manager's close button sends, to this process's own window.
void closeFromWindowManager(wxWindow* window)
{
    // Builds the ICCCM WM_DELETE_WINDOW client message a window manager sends for its close
    // button, addressed to the frame's own X window.
    GdkWindow* gdkWindow = gtk_widget_get_window(window->GetHandle());
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdkWindow));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(gdkWindow);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the X server delivers the event to the client that created the window,
    // which is this process; XFlush sends it now rather than when the buffer next empties.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
}

TEST_F(JoinProgressTest, ClosingTheWindowDuringAJoinCancelsItAndCloses)
{
    const std::string output = dir.file("out.png");
    auto report = std::make_shared<ReportRecord>();
    std::vector<std::string> before;
    // The weak reference turns null when the frame is destroyed, so the wait can test for closing
    // without touching a deleted window.
    wxWeakRef<JoinerFrame> alive(frame);

    auto run = [&] {
        ASSERT_NE(startLongJoin(output, before), nullptr);
        closeFromWindowManager(frame);
        EXPECT_TRUE(waitFor([&] { return !alive; }, std::chrono::seconds(30)))
            << "the window did not close";
    };
    wxTEST_DIALOG(run(), ExpectReport(report).Optional());
    // Once the window is gone, the fixture drops its pointers to it so that nothing later uses the
    // destroyed frame.
    if (!alive) {
        frame = nullptr;
        w.reset();
    }
    EXPECT_EQ(report->shown, 0);
    // No output existed before, so any file here would be a partial result of the cancelled join.
    EXPECT_FALSE(qt::fileExists(output));
    EXPECT_EQ(dir.entries(), before) << "a temporary file was left";
}

} // namespace
