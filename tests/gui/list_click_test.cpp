// Real clicks and keys on the list, through the X server as a user gives
// them: a plain click toggles its row, and every click acts the first time,
// whichever control had the focus.
#include "gui_test.h"

using namespace guitest;

namespace {

// Input goes through the X server, so its effect is waited for (bounded) before it is judged.
void expectSelection(wxListBox* list, const std::vector<int>& expected, const char* why = "")
{
    waitFor([&] { return selection(list) == expected; });
    EXPECT_EQ(selection(list), expected) << why;
}

class ListClickTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        w->addPaths(toArray({"/p/a.png", "/p/b.png", "/p/c.png", "/p/d.png", "/p/e.png", "/p/f.png"}));
        // Each case starts as after pressing a button: the list lacks the focus.
        w->down()->SetFocus();
        ASSERT_TRUE(waitFor([&] { return w->down()->HasFocus() && rowVisible(w->list(), 5); }));
    }
};

struct Click {
    int row;
    int modifierKey; // 0, WXK_CONTROL or WXK_SHIFT
};

struct ClickCase {
    const char* name;
    std::vector<Click> clicks;
    std::vector<int> selectedAfter;
};

const ClickCase clickCases[] = {
    {"one click selects its row", {{2, 0}}, {2}},
    {"a second row joins the first", {{0, 0}, {2, 0}}, {0, 2}},
    {"a click on a selected row clears it alone", {{0, 0}, {2, 0}, {4, 0}, {2, 0}}, {0, 4}},
    {"every row, one click each", {{5, 0}, {0, 0}, {3, 0}, {1, 0}, {4, 0}, {2, 0}}, {0, 1, 2, 3, 4, 5}},
    {"the first Ctrl+click acts", {{3, WXK_CONTROL}}, {3}},
    {"Ctrl+click toggles too", {{1, 0}, {3, WXK_CONTROL}, {1, WXK_CONTROL}}, {3}},
    {"Shift+click selects the range from the last clicked row", {{4, 0}, {1, 0}, {3, WXK_SHIFT}}, {1, 2, 3}},
};

TEST_F(ListClickTest, ClicksTable)
{
    for (const ClickCase& c : clickCases) {
        SCOPED_TRACE(c.name);
        w->list()->DeselectAll();
        w->down()->SetFocus();
        ASSERT_TRUE(waitFor([&] { return w->down()->HasFocus(); }));
        for (const Click& click : c.clicks)
            clickRow(w->list(), click.row, click.modifierKey);
        expectSelection(w->list(), c.selectedAfter);
        EXPECT_TRUE(waitFor([&] { return w->list()->HasFocus(); })) << "a click gives the list the focus";
    }
}

// Click a row, press Down, Ctrl+click another row: the Ctrl+click acts at once.
TEST_F(ListClickTest, FirstCtrlClickAfterAButtonActs)
{
    clickRow(w->list(), 1);
    clickButton(w->down());
    ASSERT_TRUE(waitFor([&] { return selection(w->list()) == std::vector<int>{2}; })) << "Down moved the clicked row";
    ASSERT_TRUE(waitFor([&] { return w->down()->HasFocus(); }));
    clickRow(w->list(), 0, WXK_CONTROL);
    expectSelection(w->list(), (std::vector<int>{0, 2}));
}

// Whatever the click, it acts when the focus is in another control.
TEST_F(ListClickTest, FirstClickAfterTypingActs)
{
    struct Case {
        const char* name;
        int modifierKey;
        std::vector<int> selectedAfter;
    };
    const Case cases[] = {
        {"plain click", 0, {1, 3}},
        {"Ctrl+click", WXK_CONTROL, {1, 3}},
        {"Shift+click", WXK_SHIFT, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->list()->DeselectAll();
        clickRow(w->list(), 1);
        clickAt(w->outputPath()->GetScreenRect().GetPosition() + w->outputPath()->GetSize() / 2);
        ASSERT_TRUE(waitFor([&] { return w->outputPath()->HasFocus(); }));
        clickRow(w->list(), 3, c.modifierKey);
        expectSelection(w->list(), c.selectedAfter);
    }
}

TEST_F(ListClickTest, ClickBelowTheRowsChangesNothing)
{
    clickRow(w->list(), 1);
    clickRow(w->list(), 4);
    const wxSize size = w->list()->GetClientSize();
    ASSERT_EQ(w->list()->HitTest(wxPoint(10, size.y - 5)), wxNOT_FOUND) << "the list must show empty space";
    clickAt(w->list()->ClientToScreen(wxPoint(10, size.y - 5)));
    expectSelection(w->list(), (std::vector<int>{1, 4}));
}

// The keyboard goes on from the row clicked last.
TEST_F(ListClickTest, KeysGoOnFromTheClickedRow)
{
    clickRow(w->list(), 1);
    clickRow(w->list(), 3);
    pressKey(WXK_DOWN);
    expectSelection(w->list(), std::vector<int>{4}, "an arrow key selects the next row alone");
    pressKey(WXK_UP, wxMOD_SHIFT);
    expectSelection(w->list(), (std::vector<int>{3, 4}));
    clickRow(w->list(), 0);
    pressKey(WXK_DOWN, wxMOD_CONTROL);
    pressKey(WXK_SPACE, wxMOD_CONTROL);
    expectSelection(w->list(), (std::vector<int>{0, 1, 3, 4}), "Ctrl+Space toggles the row below the click");
}

// Rows chosen by clicking are the rows the commands act on.
TEST_F(ListClickTest, ClickedRowsAreDeleted)
{
    clickRow(w->list(), 4);
    clickRow(w->list(), 1);
    clickRow(w->list(), 2);
    clickRow(w->list(), 1);
    clickButton(w->remove());
    waitFor([&] { return w->list()->GetCount() == 4; });
    EXPECT_EQ(rows(w->list()), (std::vector<std::string>{"/p/a.png", "/p/b.png", "/p/d.png", "/p/f.png"}));
    EXPECT_TRUE(selection(w->list()).empty());
}

} // namespace
