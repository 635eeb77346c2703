// Helpers for the window tests: reaching JoinerFrame's members, bounded waits,
// button clicks through the real event table, and file dialog answers.
#pragma once

#include "ui/join_progress_dialog.h"
#include "ui/join_report.h"
#include "ui/joiner_frame.h"
#include "ui/options_dialog.h"

#include <gtest/gtest.h>

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/listbox.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct JoinerFrameTestAccess {
    explicit JoinerFrameTestAccess(JoinerFrame* frame) : f(frame) {}
    JoinerFrame* f;

    wxArrayString& paths() const { return f->m_paths; }
    wxButton* load() const { return f->m_loadButton; }
    wxButton* up() const { return f->m_upButton; }
    wxButton* down() const { return f->m_downButton; }
    wxButton* remove() const { return f->m_deleteButton; }
    wxButton* reverse() const { return f->m_reverseButton; }
    wxListBox* list() const { return f->m_list; }
    wxTextCtrl* outputPath() const { return f->m_outputPath; }
    wxButton* browse() const { return f->m_browseButton; }
    wxButton* join() const { return f->m_joinButton; }
    wxFileDialog* openDialog() const { return f->m_openDialog; }
    wxFileDialog* saveDialog() const { return f->m_saveDialog; }
    wxButton* options() const { return f->m_optionsButton; }
    JoinProgressDialog* progress() const { return f->m_progress; }
    bool joining() const { return f->Joining(); }
    const quorvel::JoinChoices& choices() const { return f->m_choices; }
    void addPaths(const wxArrayString& chosen) const { f->AddPaths(chosen); }
};

struct JoinProgressDialogTestAccess {
    explicit JoinProgressDialogTestAccess(JoinProgressDialog* dialog) : d(dialog) {}
    JoinProgressDialog* d;

    std::string entry() const { return d->m_entry->GetLabel().utf8_string(); }
    std::string count() const { return d->m_count->GetLabel().utf8_string(); }
    int gauge() const { return d->m_gauge->GetValue(); }
    wxButton* cancel() const { return d->m_cancelButton; }
};

struct OptionsDialogTestAccess {
    explicit OptionsDialogTestAccess(OptionsDialog* dialog) : d(dialog) {}
    OptionsDialog* d;

    // Sets the controls as a user would, each change announced as the control announces it.
    void setAcross(bool across) const;
    void setSize(quorvel::Layout::Size size) const;
    void setScale(const quorvel::ScaleTarget& scale) const;
    void setAlign(quorvel::Layout::Align align) const;
    void setGap(int gap) const;
    void setBackground(bool on, const wxColour& colour) const;
    void setRaw(bool raw) const;
    void setStrict(bool strict) const;
    void setOverlap(bool overlap) const;
    void setPages(bool on, int rows, bool exact, int tolerance) const;
    // `depth` 0 (left to the images), 8 or 16.
    void setFormat(quorvel::FormatRequest::Kind kind, int depth = 0) const;

    std::string sizeLabel() const;
    std::vector<std::string> alignLabels() const;
    bool backgroundPickerEnabled() const;
    std::vector<std::string> sizeLabels() const;
    bool alignEnabled() const;
    bool formatEnabled() const;
    bool overlapEnabled() const;
    bool depthEnabled() const;
    std::vector<std::string> depthLabels() const;
    // The control of `option` the rules between options may refuse: whether
    // it is enabled, and its tooltip (empty without one).
    bool ruledEnabled(quorvel::JoinOption option) const;
    std::string ruledTip(quorvel::JoinOption option) const;
    quorvel::JoinChoices choices() const;
    wxWindow* ruledControl(quorvel::JoinOption option) const;
};

namespace guitest {

// Processes pending events until `done` holds or `limit` passes; returns done().
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// Processes pending events for a short while.
void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(50));

// A click on `button`, delivered the way the toolkit delivers one.
void click(wxButton* button);

std::vector<std::string> rows(const wxListBox* list);
std::vector<std::string> entries(const wxArrayString& paths);
std::vector<int> selection(const wxListBox* list);
void select(wxListBox* list, const std::vector<int>& rows);
wxArrayString toArray(const std::vector<std::string>& paths);

// wxString of a UTF-8 path, whatever the locale.
inline wxString wx(const std::string& utf8) { return wxString::FromUTF8(utf8); }

// Real input through the X server (XTest), as a user's hand gives it. Each
// returns once the toolkit has had a moment to handle what it sent.
// `modifierKey` is held down around the click: 0, WXK_CONTROL or WXK_SHIFT.
void clickAt(const wxPoint& screen, int modifierKey = 0);
void clickRow(wxListBox* list, int row, int modifierKey = 0);
void clickButton(wxButton* button);
void pressKey(int key, int modifiers = wxMOD_NONE);
// The middle of row `row` on the screen; the row must be visible.
wxPoint rowCentre(wxListBox* list, int row);
bool rowVisible(wxListBox* list, int row);

// What GTK's chooser itself holds, not the toolkit's copy of it: its folder
// (empty while it shows "Recent") and, for a save dialog, the typed name.
std::string chooserFolder(wxFileDialog* dialog);
std::string chooserName(wxFileDialog* dialog);
// Moves the chooser away from where it is, as GTK does to a hidden chooser
// on its own; only a real showing shows GTK doing it.
void moveChooserAway(wxFileDialog* dialog);

// What a file dialog showed when it was shown.
struct DialogRecord {
    int shown = 0;
    std::string directory; // the folder GTK's chooser started in
    std::string name;      // the file name a save dialog started with
    long style = 0;
    std::vector<std::string> chosen; // the paths it returned, in its order
};

// Answers a wxFileDialog: with wxID_OK after choosing `paths` in it (waiting,
// bounded, until the dialog reports them, since GTK takes a choice
// asynchronously), or with another button id without choosing. Several paths
// must be all the files of one folder.
class ChooseFiles : public wxExpectModalBase<wxFileDialog, ChooseFiles> {
public:
    ChooseFiles(std::vector<std::string> paths, int id = wxID_OK,
                std::shared_ptr<DialogRecord> record = nullptr)
        : m_paths(std::move(paths)), m_id(id), m_record(std::move(record))
    {
    }

protected:
    int OnInvoked(wxFileDialog* dialog) const override;

private:
    std::vector<std::string> m_paths;
    int m_id;
    std::shared_ptr<DialogRecord> m_record;
};

// Answers the Options dialog: `change` sets its controls, then it ends with `id`.
class AnswerOptions : public wxExpectModalBase<OptionsDialog, AnswerOptions> {
public:
    AnswerOptions(std::function<void(const OptionsDialogTestAccess&)> change, int id = wxID_OK)
        : m_change(std::move(change)), m_id(id)
    {
    }

protected:
    int OnInvoked(OptionsDialog* dialog) const override
    {
        m_change(OptionsDialogTestAccess(dialog));
        return m_id;
    }

private:
    std::function<void(const OptionsDialogTestAccess&)> m_change;
    int m_id;
};

// What a join report showed.
struct ReportRecord {
    int shown = 0;
    std::string pages; // where a paged join's pages went
    std::string headline;
    std::vector<std::string> entries; // its lines
};

// Answers the report shown after a join with OK, keeping what it said.
class ExpectReport : public wxExpectModalBase<JoinReportDialog, ExpectReport> {
public:
    explicit ExpectReport(std::shared_ptr<ReportRecord> record) : m_record(std::move(record)) {}

protected:
    int OnInvoked(JoinReportDialog* dialog) const override;

private:
    std::shared_ptr<ReportRecord> m_record;
};

inline ChooseFiles cancelDialog(std::shared_ptr<DialogRecord> record = nullptr)
{
    return ChooseFiles({}, wxID_CANCEL, std::move(record));
}

// Processes events until the window's join has ended (its report, if any, answered).
bool waitForJoin(const JoinerFrameTestAccess& w, std::chrono::milliseconds limit = std::chrono::seconds(60));

// The window's settings as a restarted program finds them: the settings
// object is written out and read back from its file.
void reopenSettings();

// quorvel-join run on the same inputs: its status, what followed "nothing
// written: ", and each left-out line as the window names it ("NAME: REASON").
struct CliJoin {
    int status = -1;
    std::string nothingWritten;
    std::vector<std::string> leftOut;
};
CliJoin runCliJoin(const std::vector<std::string>& inputs, const std::string& output,
                   const std::vector<std::string>& options = {});

// Set by the test runner when the toolkit found no display: every window test
// is then skipped, with this message.
extern bool noDisplay;
// The runner's settings file, in its own temporary folder.
extern std::string settingsFile;
inline const char* noDisplayMessage() { return "no display to open windows on: run under xvfb-run"; }

// The real window, built as the program builds it, shown, and destroyed after the test.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    JoinerFrame* frame = nullptr;
    std::unique_ptr<JoinerFrameTestAccess> w;
};

} // namespace guitest
