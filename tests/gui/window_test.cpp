// The window as built: controls, identifiers, styles, dialogs, icon and layout.
#include "gui_test.h"

#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <iterator>

using namespace guitest;

namespace {

// Adds nothing to FrameTest; it gives the tests below their suite name along with the `frame` and
// `w` they use.
class WindowTest : public FrameTest {};

// Returns the first wxStaticText among the frame's children, or nullptr when there is none. The
// control count below leaves room for only one label, so the first one found is the output label.
wxStaticText* outputLabel(JoinerFrame* frame)
{
    for (wxWindow* child : frame->GetChildren()) {
        if (auto* text = wxDynamicCast(child, wxStaticText))
            return text;
    }
    return nullptr;
}

TEST_F(WindowTest, ControlsHaveTheirLabelsIdentifiersAndStyles)
{
    EXPECT_EQ(frame->GetTitle(), "Quorvel");
    // The frame keeps the default frame style with only wxCLIP_CHILDREN taken out, so any extra or
    // missing style bit fails here.
    EXPECT_EQ(frame->GetWindowStyleFlag(), wxDEFAULT_FRAME_STYLE & ~wxCLIP_CHILDREN);
    EXPECT_EQ(frame->GetMenuBar(), nullptr);
    EXPECT_EQ(frame->GetToolBar(), nullptr);
    EXPECT_EQ(frame->GetStatusBar(), nullptr);

    struct Button {
        wxButton* button;
        const char* label;
        int id;
    };
    // Each row pairs an accessor with its expected label and identifier. SCOPED_TRACE then names
    // the failing button in any message.
    const Button buttons[] = {
        {w->load(), "Load", ID_LOAD},       {w->up(), "Up", ID_UP},
        {w->down(), "Down", ID_DOWN},       {w->remove(), "Delete", ID_DELETE},
        {w->reverse(), "Reverse", ID_REVERSE}, {w->browse(), "...", ID_BROWSE},
        {w->join(), "Do It", ID_JOIN},      {w->options(), "Options...", ID_OPTIONS},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.label);
        ASSERT_NE(b.button, nullptr);
        EXPECT_EQ(b.button->GetLabel(), b.label);
        EXPECT_EQ(b.button->GetId(), b.id);
        EXPECT_EQ(b.button->GetParent(), frame);
    }
    // Load takes identifier 0, and FindWindow(1) must find nothing, so no child may be given
    // identifier 1.
    EXPECT_EQ(ID_LOAD, 0);
    EXPECT_EQ(frame->FindWindow(1), nullptr) << "identifier 1 belongs to no control";

    wxListBox* list = w->list();
    EXPECT_EQ(list->GetId(), ID_LIST);
    EXPECT_EQ(list->GetParent(), frame);
    // With wxLB_MULTIPLE, each click toggles one entry rather than selecting shift-ranges. Without
    // wxLB_SORT, entries keep the order they were added in.
    EXPECT_TRUE(list->HasFlag(wxLB_MULTIPLE));
    EXPECT_FALSE(list->HasFlag(wxLB_EXTENDED));
    EXPECT_FALSE(list->HasFlag(wxLB_SORT));
    // wxLB_NEEDED_SB is the toolkit's default (0): the vertical bar only when needed.
    EXPECT_FALSE(list->HasFlag(wxLB_ALWAYS_SB));
    EXPECT_FALSE(list->HasFlag(wxLB_NO_SB));
    // wxLB_HSCROLL lets entries wider than the box be scrolled sideways instead of being cut off.
    EXPECT_TRUE(list->HasFlag(wxLB_HSCROLL));

    wxTextCtrl* field = w->outputPath();
    EXPECT_EQ(field->GetParent(), frame);
    EXPECT_LT(field->GetId(), 0) << "the field takes wxID_ANY";
    EXPECT_TRUE(field->IsEditable());
    EXPECT_TRUE(field->IsSingleLine());
    // Without wxTE_PROCESS_ENTER, pressing Enter in the field raises no text-enter event.
    EXPECT_FALSE(field->HasFlag(wxTE_PROCESS_ENTER));

    wxStaticText* label = outputLabel(frame);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetLabel(), "Output File Path :");
    EXPECT_LT(label->GetId(), 0) << "the label takes wxID_ANY";

    // "Options..." stands directly below "Do It".
    EXPECT_EQ(w->options()->GetPosition().x, w->join()->GetPosition().x);
    // The options top must lie past join's inclusive bottom edge but within 20 pixels of it. For
    // example, a join bottom of 60 allows y from 61 to 79.
    EXPECT_GT(w->options()->GetPosition().y, w->join()->GetRect().GetBottom());
    EXPECT_LT(w->options()->GetPosition().y, w->join()->GetRect().GetBottom() + 20);

    // Eleven controls straight on the frame, no panel between.
    int controls = 0;
    // Children that are top-level windows, such as dialogs, are left out of the count.
    for (wxWindow* child : frame->GetChildren()) {
        if (!child->IsTopLevel())
            ++controls;
    }
    // The eleven are the eight buttons, the list, the field and the label.
    EXPECT_EQ(controls, 11);
}

TEST_F(WindowTest, FreshWindowHasEmptyListFieldAndSelection)
{
    EXPECT_EQ(w->list()->GetCount(), 0u);
    EXPECT_TRUE(w->paths().empty());
    EXPECT_EQ(w->outputPath()->GetValue(), "");
    EXPECT_TRUE(selection(w->list()).empty());
}

TEST_F(WindowTest, FileDialogsAreMadeOnceWithTheirCaptionsPatternsAndStyles)
{
    wxFileDialog* open = w->openDialog();
    wxFileDialog* save = w->saveDialog();
    ASSERT_NE(open, nullptr);
    ASSERT_NE(save, nullptr);

    EXPECT_EQ(open->GetMessage(), "Open a .png file...");
    EXPECT_EQ(open->GetWildcard(),
              "PNG images (*.png)|*.png|Images (PNG, JPEG, WebP)|*.png;*.jpg;*.jpeg;*.jfif;*.webp");
    // Both dialogs open in the working directory the test runs in.
    EXPECT_EQ(open->GetDirectory(), wxGetCwd());
    EXPECT_TRUE(open->HasFlag(wxFD_OPEN));
    EXPECT_TRUE(open->HasFlag(wxFD_MULTIPLE));
    // The open dialog does not insist that picked files exist. Without wxFD_CHANGE_DIR, choosing a
    // file leaves the working directory as it was.
    EXPECT_FALSE(open->HasFlag(wxFD_FILE_MUST_EXIST));
    EXPECT_FALSE(open->HasFlag(wxFD_CHANGE_DIR));

    EXPECT_EQ(save->GetMessage(), "Write to a .png file...");
    EXPECT_EQ(save->GetWildcard(), "PNG images (*.png)|*.png");
    EXPECT_EQ(save->GetDirectory(), wxGetCwd());
    EXPECT_TRUE(save->HasFlag(wxFD_SAVE));
    EXPECT_FALSE(save->HasFlag(wxFD_MULTIPLE));
    EXPECT_FALSE(save->HasFlag(wxFD_OVERWRITE_PROMPT));
    EXPECT_FALSE(save->HasFlag(wxFD_CHANGE_DIR));
}

// The icon comes from the executable itself and shows the committed images,
// the same set the desktop gets.
TEST_F(WindowTest, IconHoldsEveryCommittedImage)
{
    // Seven sizes are expected, and the bundle must hold exactly that many icons.
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    const wxIconBundle icons = frame->GetIcons();
    ASSERT_EQ(icons.GetIconCount(), std::size(sizes));
    // The PNG handler is added only when absent, because loading the committed files below needs
    // it.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    for (int size : sizes) {
        SCOPED_TRACE(size);
        // FALLBACK_NONE returns an invalid icon for a missing size rather than a nearby one, so
        // IsOk catches any absent size.
        const wxIcon icon = icons.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
        ASSERT_TRUE(icon.IsOk());
        wxBitmap bitmap;
        bitmap.CopyFromIcon(icon);
        const wxImage shown = bitmap.ConvertToImage();
        const wxImage file(wxString::Format("%s/resources/icons/quorvel-%d.png", QUORVEL_SOURCE_DIR, size),
                           wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(file.IsOk());
        ASSERT_EQ(shown.GetSize(), wxSize(size, size));
        ASSERT_TRUE(shown.HasAlpha());
        // RGB data takes 3 bytes a pixel and alpha takes 1. At size 16 that is 256 pixels: 768
        // colour bytes and 256 alpha bytes compared.
        const size_t pixels = static_cast<size_t>(size) * size;
        EXPECT_TRUE(std::equal(shown.GetData(), shown.GetData() + 3 * pixels, file.GetData()));
        EXPECT_TRUE(std::equal(shown.GetAlpha(), shown.GetAlpha() + pixels, file.GetAlpha()));
    }
}

struct Layout {
    wxRect list, load, reverse, label, field, browse, join;
    wxSize client;
};

// Expects the output label to exist, since its rectangle is taken directly.
Layout layoutOf(JoinerFrame* frame, const JoinerFrameTestAccess& w)
{
    return {w.list()->GetRect(),   w.load()->GetRect(),   w.reverse()->GetRect(),
            outputLabel(frame)->GetRect(), w.outputPath()->GetRect(), w.browse()->GetRect(),
            w.join()->GetRect(),   frame->GetClientSize()};
}

// The sizer tree, seen from where it puts the controls.
void expectArrangement(const Layout& l)
{
    // Button column at the left and list box in full height, both inside borders of 4 + 4.
    EXPECT_EQ(l.load.GetLeft(), 8);
    // wxRect's GetRight and GetBottom are inclusive (x + width - 1), hence the +1 terms. Nested
    // borders of 4 and 4 put Load at 8, while the list sits inside a single border of 4.
    EXPECT_EQ(l.load.GetTop(), 8);
    EXPECT_EQ(l.list.GetTop(), 4);
    // For a client height of 300, the list's bottom is 295, leaving rows 296 to 299 as border.
    EXPECT_EQ(l.list.GetBottom(), l.client.y - 1 - 4);
    // The list starts past the wider of Load and Reverse plus three borders of 4. If that column
    // ends at 80, the list's left edge is 93.
    EXPECT_EQ(l.list.GetLeft(), std::max(l.load.GetRight(), l.reverse.GetRight()) + 1 + 4 + 4 + 4);
    // Output column at the top right: the field 6 in from its edge, label and "Do It" 4.
    EXPECT_EQ(l.label.GetTop(), 8);
    EXPECT_EQ(l.label.GetLeft(), l.list.GetRight() + 1 + 4 + 4 + 4);
    // The label sits 4 in from the column edge and the field 6, so the field starts 2 to the right
    // of the label.
    EXPECT_EQ(l.field.GetLeft(), l.label.GetLeft() + 2);
    EXPECT_EQ(l.join.GetLeft(), l.label.GetLeft());
    EXPECT_EQ(l.browse.GetLeft(), l.field.GetRight() + 1 + 8);
    EXPECT_EQ(l.field.GetTop(), l.label.GetBottom() + 1 + 4 + 6);
    EXPECT_EQ(l.join.GetTop(), std::max(l.field.GetBottom(), l.browse.GetBottom()) + 1 + 6 + 4);
    // The column's right edge is the furthest of each control's right plus its own border. Adding
    // the outer 4 must give the client width exactly.
    const int columnRight = std::max({l.label.GetRight() + 1 + 4, l.browse.GetRight() + 1 + 6,
                                      l.join.GetRight() + 1 + 4});
    EXPECT_EQ(columnRight + 4, l.client.x);
}

TEST_F(WindowTest, FittedSizeIsTheMinimumAndOnlyTheListGrows)
{
    const wxSize fitted = frame->GetSize();
    EXPECT_EQ(frame->GetMinSize(), fitted);
    // wxDefaultSize here means the frame has no maximum size.
    EXPECT_EQ(frame->GetMaxSize(), wxDefaultSize);
    EXPECT_EQ(w->outputPath()->GetSize().x, 80);
    EXPECT_GE(w->list()->GetSize().x, 170);
    EXPECT_GE(w->list()->GetSize().y, 210);

    const Layout before = layoutOf(frame, *w);
    {
        SCOPED_TRACE("fitted");
        expectArrangement(before);
    }

    // Because the minimum equals the fitted size, a request 60 smaller each way must leave the
    // frame at its fitted size.
    frame->SetSize(fitted - wxSize(60, 60));
    settle();
    EXPECT_EQ(frame->GetSize(), fitted) << "the window cannot shrink below its fitted size";

    frame->SetSize(fitted + wxSize(200, 150));
    // The layout may follow the resize only after events run, so this polls until the list is 200
    // wider.
    ASSERT_TRUE(waitFor([&] { return w->list()->GetSize().x == before.list.width + 200; }))
        << "the layout never followed the new size";
    const Layout after = layoutOf(frame, *w);
    {
        SCOPED_TRACE("enlarged");
        expectArrangement(after);
    }
    // The whole increase goes to the list. The left buttons stay put, and the right column keeps
    // its sizes but shifts 200 right while staying at the top.
    EXPECT_EQ(after.list.GetSize(), before.list.GetSize() + wxSize(200, 150));
    EXPECT_EQ(after.load, before.load);
    EXPECT_EQ(after.reverse, before.reverse);
    for (auto [was, is] : {std::pair{before.label, after.label}, {before.field, after.field},
                           {before.browse, after.browse}, {before.join, after.join}}) {
        EXPECT_EQ(is.GetSize(), was.GetSize());
        EXPECT_EQ(is.GetPosition(), was.GetPosition() + wxPoint(200, 0));
    }
}

} // namespace
