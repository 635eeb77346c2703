// Runs the window tests inside a real wxWidgets application on $DISPLAY.
// A failed wx assertion fails the running test instead of opening a dialog.
#include "gui_test.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "wx assertion failed in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

bool onlyListing(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Listing the tests (at build time) needs no display.
    const bool listing = onlyListing(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS();

    // A file dialog shown for real saves GTK's settings and adds the chosen
    // files to the recent list: both stay in the test, not in the user's home.
    std::string dataHome = (std::filesystem::temp_directory_path() / "quorvel-gui-data.XXXXXX").string();
    if (::mkdtemp(dataHome.data()) == nullptr) {
        std::perror("cannot create a data folder for the window tests");
        return 2;
    }
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // The window's settings, of this process and of the programs it starts, too.
    ::setenv("XDG_CONFIG_HOME", dataHome.c_str(), 1);

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        // Without a display every window test is skipped, not failed.
        std::filesystem::remove(dataHome);
        guitest::noDisplay = true;
        return RUN_ALL_TESTS();
    }
    wxSetAssertHandler(failOnAssert);
    // Log messages go to the terminal, never into a modal box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    guitest::settingsFile = dataHome + "/quorvel.conf";
    guitest::reopenSettings();
    wxTheApp->CallOnInit();

    const int status = RUN_ALL_TESTS();

    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ignored;
    std::filesystem::remove_all(dataHome, ignored);
    return status;
}
