/*
 * Helpers shared by the window tests: they pump the wx event loop until a condition holds or a
 * time passes, send button events directly or real pointer and key input through
 * wxUIActionSimulator, read list rows and GTK chooser state, answer the file and report dialogs,
 * and set the options dialog's private controls. FrameTest gives each test a fresh JoinerFrame
 * after wiping the current configuration, which reopenSettings points at settingsFile. runCliJoin
 * runs the command-line joiner and sorts its error lines into the same shape the window reports.
 */
#include "gui_test.h"

#include "tests/support/process.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/clrpicker.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <thread>

namespace guitest {

// Returns true at once when done() already holds; after the deadline it asks done() once more, so
// a condition met during the last yield still counts.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // Passing true makes a Yield started while another is running return quietly instead of
        // raising a wx assertion, which this program turns into a test failure.
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Unlike waitFor, always runs the loop for the whole duration.
void settle(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Processes the event synchronously through the button's own handler, with no pointer input, so a
// modal dialog the command shows runs and ends inside this call.
void click(wxButton* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

std::vector<std::string> rows(const wxListBox* list)
{
    std::vector<std::string> out;
    for (unsigned int i = 0; i < list->GetCount(); ++i)
        out.push_back(list->GetString(i).utf8_string());
    return out;
}

std::vector<std::string> entries(const wxArrayString& paths)
{
    std::vector<std::string> out;
    for (const wxString& p : paths)
        out.push_back(p.utf8_string());
    return out;
}

// Sorted so comparisons do not depend on the order wx reports the selected rows.
std::vector<int> selection(const wxListBox* list)
{
    wxArrayInt selected;
    list->GetSelections(selected);
    std::vector<int> out(selected.begin(), selected.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Clears first, so exactly the given rows end up selected; an empty vector leaves none.
void select(wxListBox* list, const std::vector<int>& rows)
{
    list->DeselectAll();
    for (int row : rows)
        list->SetSelection(row, true);
}

wxArrayString toArray(const std::vector<std::string>& paths)
{
    wxArrayString out;
    for (const std::string& p : paths)
        out.Add(wx(p));
    return out;
}

namespace {

// Long enough for the X server and the toolkit to deliver one piece of input.
constexpr std::chrono::milliseconds inputDelay(60);

// Takes ownership of a GLib-allocated string and frees it; null becomes an empty string.
std::string owned(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

} // namespace

// Each step is followed by a pause so the X server delivers it before the next; a modifierKey of 0
// clicks without holding any key.
void clickAt(const wxPoint& screen, int modifierKey)
{
    wxUIActionSimulator input;
    input.MouseMove(screen);
    settle(inputDelay);
    if (modifierKey)
        input.KeyDown(modifierKey);
    input.MouseClick();
    settle(inputDelay);
    if (modifierKey)
        input.KeyUp(modifierKey);
    settle(inputDelay);
}

namespace {

// The first and last line of the list's client area that show `row`; top is -1 when none does.
std::pair<int, int> rowLines(wxListBox* list, int row)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < list->GetClientSize().y; ++y) {
        if (list->HitTest(wxPoint(10, y)) == row) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    return {top, bottom};
}

} // namespace

bool rowVisible(wxListBox* list, int row)
{
    return rowLines(list, row).first >= 0;
}

wxPoint rowCentre(wxListBox* list, int row)
{
    const auto [top, bottom] = rowLines(list, row);
    EXPECT_GE(top, 0) << "row " << row << " is not visible";
    return list->ClientToScreen(wxPoint(10, (top + bottom) / 2));
}

void clickRow(wxListBox* list, int row, int modifierKey)
{
    clickAt(rowCentre(list, row), modifierKey);
}

// A real pointer click at the button's centre, unlike click, which bypasses the mouse.
void clickButton(wxButton* button)
{
    clickAt(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
}

void pressKey(int key, int modifiers)
{
    wxUIActionSimulator input;
    input.Char(key, modifiers);
    settle(inputDelay);
}

// Empty when GTK stands in no folder, as in its Recent view.
std::string chooserFolder(wxFileDialog* dialog)
{
    return owned(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog->GetHandle())));
}

// Only a save chooser has a name field, so an open dialog gives an empty name without asking GTK.
std::string chooserName(wxFileDialog* dialog)
{
    if (!dialog->HasFlag(wxFD_SAVE))
        return "";
    return owned(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog->GetHandle())));
}

// GTK changes folder asynchronously, so this waits until the chooser reports "/" before a test
// relies on the move.
void moveChooserAway(wxFileDialog* dialog)
{
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->GetHandle());
    gtk_file_chooser_set_current_folder(chooser, "/");
    if (dialog->HasFlag(wxFD_SAVE))
        gtk_file_chooser_set_current_name(chooser, "elsewhere.png");
    EXPECT_TRUE(waitFor([&] { return chooserFolder(dialog) == "/"; })) << "the chooser did not move";
}

namespace {

// wx offers only SetPath, and GTK's chooser keeps one file per programmatic
// selection; several files are chosen through the chooser's own file list.
void selectAllIn(GtkWidget* widget, gpointer)
{
    // gtk_container_forall also walks internal children, so tree views inside the chooser's own
    // widgets are reached; every tree view found has all its rows selected.
    if (GTK_IS_TREE_VIEW(widget))
        gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget)));
    else if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), selectAllIn, nullptr);
}

// Selects every row of the chooser's file list, as a user's Ctrl+A would.
void selectAllFiles(void* chooser)
{
    selectAllIn(GTK_WIDGET(chooser), nullptr);
}

// A multiple-selection dialog reports through GetPaths, any other through its single GetPath.
std::vector<std::string> chosenPaths(wxFileDialog* dialog)
{
    if (dialog->HasFlag(wxFD_MULTIPLE)) {
        wxArrayString paths;
        dialog->GetPaths(paths);
        return entries(paths);
    }
    return {dialog->GetPath().utf8_string()};
}

} // namespace

// With a record, the showing is counted and, after a pause for GTK to settle, its starting folder,
// name and style are noted before any answer. Any id other than wxID_OK is returned unchanged,
// choosing nothing.
int ChooseFiles::OnInvoked(wxFileDialog* dialog) const
{
    if (m_record) {
        ++m_record->shown;
        // An open chooser reports a new folder only once it has begun to load it.
        settle(std::chrono::milliseconds(150));
        m_record->directory = chooserFolder(dialog);
        m_record->name = chooserName(dialog);
        m_record->style = dialog->GetWindowStyle();
    }
    if (m_id != wxID_OK)
        return m_id;

    // Several paths open the first path's folder and rely on selecting all of it, so they must
    // share that folder and be the only files listed there; at least one path is required.
    if (m_paths.size() == 1)
        dialog->SetPath(wx(m_paths.front()));
    else
        dialog->SetDirectory(wx(m_paths.front().substr(0, m_paths.front().rfind('/'))));

    std::vector<std::string> wanted = m_paths;
    std::sort(wanted.begin(), wanted.end());
    // Selection is repeated on every poll because GTK fills the file list asynchronously; sorting
    // both sides makes the order of the paths irrelevant.
    const bool chosen = waitFor([&] {
        // GTK's chooser keeps one selected file per programmatic choice, so several
        // are chosen as the user would: every file of the folder, once it is loaded.
        if (m_paths.size() > 1)
            selectAllFiles(dialog->GetHandle());
        std::vector<std::string> got = chosenPaths(dialog);
        std::sort(got.begin(), got.end());
        return got == wanted;
    });
    // The dialog is accepted even when the wanted paths never appeared, so the test goes on after
    // the recorded failure.
    EXPECT_TRUE(chosen) << "the file dialog never reported the chosen paths";
    if (m_record)
        m_record->chosen = chosenPaths(dialog);
    return wxID_OK;
}

// m_record is dereferenced unconditionally here, so this answer needs a record.
int ExpectReport::OnInvoked(JoinReportDialog* dialog) const
{
    ++m_record->shown;
    m_record->headline = dialog->GetHeadline().utf8_string();
    m_record->pages = dialog->GetPages().utf8_string();
    m_record->entries.clear();
    const std::string text = dialog->GetEntries().utf8_string();
    // Splits the entries text at newlines: "a\n\nb" gives "a", "", "b", a trailing newline adds no
    // empty entry, and empty text gives none.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        m_record->entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return wxID_OK;
}

} // namespace guitest

namespace {

// A change made in code announces itself as a user's change would.
template <typename Control>
void announce(Control* control, wxEventType type, int value)
{
    // Programmatic SetValue and SetSelection send no events in wx, so this sends the command event
    // the control would, with the same id, object and value, letting the dialog's handlers react.
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(value);
    control->GetEventHandler()->ProcessEvent(event);
}

} // namespace

void OptionsDialogTestAccess::setAcross(bool across) const
{
    d->m_direction->SetSelection(across ? 1 : 0);
    announce(d->m_direction, wxEVT_RADIOBOX, across ? 1 : 0);
}

void OptionsDialogTestAccess::setSize(quorvel::Layout::Size size) const
{
    // Max uses the second size button; any other size uses the first.
    wxRadioButton* button = d->m_sizes[size == quorvel::Layout::Size::Max ? 1 : 0];
    button->SetValue(true);
    announce(button, wxEVT_RADIOBUTTON, 1);
}

void OptionsDialogTestAccess::setScale(const quorvel::ScaleTarget& scale) const
{
    using Kind = quorvel::ScaleTarget::Kind;
    // Scale targets use buttons 2 and 3 for Min and Max; every other kind, Pixels included,
    // selects button 4.
    wxRadioButton* button = d->m_sizes[scale.kind == Kind::Min ? 2 : scale.kind == Kind::Max ? 3 : 4];
    button->SetValue(true);
    announce(button, wxEVT_RADIOBUTTON, 1);
    // The pixel count is set after the button's change has been announced, and no event is sent
    // for it.
    if (scale.kind == Kind::Pixels)
        d->m_scalePixels->SetValue(int(scale.pixels));
}

void OptionsDialogTestAccess::setAlign(quorvel::Layout::Align align) const
{
    // Centre maps to entry 1 and End to entry 2; any other alignment maps to entry 0.
    const int index = align == quorvel::Layout::Align::Centre ? 1 : align == quorvel::Layout::Align::End ? 2 : 0;
    d->m_align->SetSelection(index);
    announce(d->m_align, wxEVT_CHOICE, index);
}

void OptionsDialogTestAccess::setGap(int gap) const
{
    // Set without an announced event, unlike the radio, choice and checkbox setters.
    d->m_gap->SetValue(gap);
}

void OptionsDialogTestAccess::setBackground(bool on, const wxColour& colour) const
{
    d->m_hasBackground->SetValue(on);
    announce(d->m_hasBackground, wxEVT_CHECKBOX, on ? 1 : 0);
    // The colour is set after the checkbox change has been handled, with no event of its own.
    d->m_background->SetColour(colour);
}

void OptionsDialogTestAccess::setRaw(bool raw) const
{
    d->m_raw->SetValue(raw);
    announce(d->m_raw, wxEVT_CHECKBOX, raw ? 1 : 0);
}

void OptionsDialogTestAccess::setFormat(quorvel::FormatRequest::Kind kind, int depth) const
{
    // The kind's integer value is used as the choice index, so the entries follow the enum's
    // order.
    d->m_format->SetSelection(int(kind));
    announce(d->m_format, wxEVT_CHOICE, int(kind));
    // Called only after the announced format change has run its handler.
    d->SelectDepth(depth);
}

std::vector<std::string> OptionsDialogTestAccess::sizeLabels() const
{
    std::vector<std::string> out;
    for (const wxRadioButton* button : d->m_sizes)
        out.push_back(button->GetLabel().utf8_string());
    return out;
}

wxWindow* OptionsDialogTestAccess::ruledControl(quorvel::JoinOption option) const
{
    // Returns the first control paired with the option, or nullptr when the option has none.
    for (const auto& [ruled, control] : d->m_ruled)
        if (ruled == option)
            return control;
    return nullptr;
}

bool OptionsDialogTestAccess::ruledEnabled(quorvel::JoinOption option) const
{
    // An option with no control reads as disabled.
    const wxWindow* control = ruledControl(option);
    return control && control->IsEnabled();
}

std::string OptionsDialogTestAccess::ruledTip(quorvel::JoinOption option) const
{
    const wxWindow* control = ruledControl(option);
    return control ? control->GetToolTipText().utf8_string() : "";
}

quorvel::JoinChoices OptionsDialogTestAccess::choices() const
{
    return d->GetChoices();
}

bool OptionsDialogTestAccess::alignEnabled() const
{
    return d->m_align->IsEnabled();
}

void OptionsDialogTestAccess::setOverlap(bool overlap) const
{
    d->m_overlap->SetValue(overlap);
}

void OptionsDialogTestAccess::setPages(bool on, int rows, bool exact, int tolerance) const
{
    // Only the checkbox and the cut choice are announced; the row count and tolerance are set
    // without events.
    d->m_pages->SetValue(on);
    announce(d->m_pages, wxEVT_CHECKBOX, on ? 1 : 0);
    d->m_pageRows->SetValue(rows);
    d->m_cut->SetSelection(exact ? 1 : 0);
    announce(d->m_cut, wxEVT_CHOICE, exact ? 1 : 0);
    d->m_cutTolerance->SetValue(tolerance);
}

bool OptionsDialogTestAccess::overlapEnabled() const
{
    return d->m_overlap->IsEnabled();
}

bool OptionsDialogTestAccess::formatEnabled() const
{
    return d->m_format->IsEnabled();
}

bool OptionsDialogTestAccess::depthEnabled() const
{
    return d->m_depth->IsEnabled();
}

std::vector<std::string> OptionsDialogTestAccess::depthLabels() const
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < d->m_depth->GetCount(); ++i)
        out.push_back(d->m_depth->GetString(i).utf8_string());
    return out;
}

void OptionsDialogTestAccess::setStrict(bool strict) const
{
    d->m_strict->SetValue(strict);
}

std::string OptionsDialogTestAccess::sizeLabel() const
{
    return d->m_sizeGroup->GetStaticBox()->GetLabel().utf8_string();
}

std::vector<std::string> OptionsDialogTestAccess::alignLabels() const
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < d->m_align->GetCount(); ++i)
        out.push_back(d->m_align->GetString(i).utf8_string());
    return out;
}

bool OptionsDialogTestAccess::backgroundPickerEnabled() const
{
    return d->m_background->IsEnabled();
}

namespace guitest {

// True once the frame is no longer joining within the limit.
bool waitForJoin(const JoinerFrameTestAccess& w, std::chrono::milliseconds limit)
{
    return waitFor([&] { return !w.joining(); }, limit);
}

void reopenSettings()
{
    // wxConfigBase::Set returns the previous configuration, which is deleted so only the file at
    // settingsFile stays current.
    delete wxConfigBase::Set(nullptr);
    wxConfigBase::Set(new wxFileConfig("quorvel", wxEmptyString, wxString::FromUTF8(settingsFile), wxEmptyString,
                                       wxCONFIG_USE_LOCAL_FILE));
}

CliJoin runCliJoin(const std::vector<std::string>& inputs, const std::string& output,
                   const std::vector<std::string>& options)
{
    // Builds program, -o, output, options, then "--" and the inputs, so the inputs follow the
    // usual end-of-options marker.
    std::vector<std::string> argv = {QUORVEL_JOIN_EXECUTABLE, "-o", output};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    const quorvel::test::ProcessResult run = quorvel::test::runProcess(argv);
    CliJoin out;
    out.status = run.status();
    const std::string program = "quorvel-join: ";
    const std::string nothing = program + "nothing written: ";
    std::size_t start = 0;
    // Reads stderr line by line; a line that starts with neither recognised prefix is ignored.
    while (start < run.err.size()) {
        const std::size_t end = std::min(run.err.find('\n', start), run.err.size());
        const std::string line = run.err.substr(start, end - start);
        start = end + 1;
        // A later "nothing written" line replaces an earlier one.
        if (line.rfind(nothing, 0) == 0) {
            out.nothingWritten = line.substr(nothing.size());
            continue;
        }
        // "quorvel-join: PATH: REASON" of a listed path, named by its file name.
        for (const std::string& input : inputs) {
            const std::string prefix = program + input + ": ";
            // The first input, in list order, whose prefix matches wins; "quorvel-join: /in/a.png:
            // REASON" becomes "a.png: REASON".
            if (line.rfind(prefix, 0) == 0) {
                out.leftOut.push_back(input.substr(input.rfind('/') + 1) + ": " + line.substr(prefix.size()));
                break;
            }
        }
    }
    return out;
}

// Set by main when wxEntryStart fails, so every FrameTest skips.
bool noDisplay = false;
// Filled in by main before the first reopenSettings call.
std::string settingsFile;

void FrameTest::SetUp()
{
    if (noDisplay)
        GTEST_SKIP() << noDisplayMessage();
    // Every test starts from the choices a new user has.
    wxConfigBase::Get()->DeleteAll();
    frame = new JoinerFrame("Quorvel", 0, 0, 400, 260);
    frame->Show(true);
    w = std::make_unique<JoinerFrameTestAccess>(frame);
    // The result is not checked; a frame that never shows leaves each test to fail on its own
    // terms.
    waitFor([&] { return frame->IsShownOnScreen(); });
}

void FrameTest::TearDown()
{
    // Nothing to tear down when no frame was made.
    if (frame == nullptr)
        return;
    // The access object goes first so it never outlives the frame it wraps.
    w.reset();
    frame->Destroy();
    // wx destroys a top-level window later, in the event loop, so a short settle lets that happen
    // before the next test.
    settle(std::chrono::milliseconds(10));
}

} // namespace guitest
