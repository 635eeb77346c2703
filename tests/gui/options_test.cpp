// The Options dialog: each choice changes the output as the matching
// quorvel-join option does, and the choices outlive the program.
#include "gui_test.h"

#include "tests/support/png_fixtures.h"

#include <algorithm>
#include <functional>

using namespace guitest;
namespace qt = quorvel::test;
using quorvel::Layout;

namespace {

// Fixture for the Options tests: each test gets its own temporary folder, images() writes the
// inputs into it, and expectSameAsCli joins those inputs twice, once through the window and once
// with quorvel-join, then compares the two files.
class OptionsTest : public FrameTest {
protected:
    // Different sizes and formats, so that every choice shows in the output.
    std::vector<std::string> images()
    {
        // All three inputs live in the fixture's folder. Calling images() a second time rewrites
        // the same three files, and it returns them in the order a, b, c.
        const std::string a = dir.file("a.png"), b = dir.file("b.png"), c = dir.file("c.png");
        qt::writePng(a, qt::makeImage(6, 3, 8, 2, 0, 1));
        qt::writePng(b, qt::makeImage(4, 5, 8, 6, 0, 2));
        qt::writePng(c, qt::makeImage(9, 2, 8, 0, 0, 3));
        return {a, b, c};
    }

    // Joins in the window and with quorvel-join; a good join shows no report.
    void expectSameAsCli(const std::vector<std::string>& inputs, const std::vector<std::string>& cliOptions)
    {
        // Every call writes to the same two files, window.png and cli.png, so each call overwrites
        // the files of the call before.
        const std::string output = dir.file("window.png");
        // Both the rows and the paths are cleared, because the window keeps them in step. Clearing
        // one alone would leave earlier inputs in the join.
        w->list()->Clear();
        w->paths().Clear();
        w->addPaths(toArray(inputs));
        w->outputPath()->SetValue(wx(output));
        // The record stays at shown == 0 unless a report dialog appears while the join runs.
        auto report = std::make_shared<ReportRecord>();
        // The click and the wait for the join are wrapped together so that wxTEST_DIALOG can
        // answer a report dialog raised at any point before the join ends.
        auto run = [&] {
            click(w->join());
            EXPECT_TRUE(waitForJoin(*w));
        };
        // Optional: a join that goes well shows no dialog, and that is not counted as a failure.
        // If a report does appear, its headline is printed.
        wxTEST_DIALOG(run(), ExpectReport(report).Optional());
        EXPECT_EQ(report->shown, 0) << report->headline;
        // The same inputs go to quorvel-join with the options that should match the dialog's
        // choices.
        const CliJoin cli = runCliJoin(inputs, dir.file("cli.png"), cliOptions);
        ASSERT_EQ(cli.status, 0);
        ASSERT_TRUE(qt::fileExists(output));
        // Whole files are compared, so even a one-byte difference between the window's output and
        // the CLI's output fails the case.
        EXPECT_EQ(qt::readFile(output), qt::readFile(dir.file("cli.png")));
    }

    qt::TempDir dir;
};

// Each case sets some choices in the dialog and must produce the exact file quorvel-join produces
// with the listed options.
TEST_F(OptionsTest, EachChoiceWritesWhatTheCommandLineWrites)
{
    struct Case {
        const char* name;
        // The choices are made on the test-access view of the open dialog. A null set leaves every
        // control at the defaults set below.
        std::function<void(const OptionsDialogTestAccess&)> set;
        std::vector<std::string> cliOptions;
    };
    const Case cases[] = {
        {"never opened", nullptr, {}},
        {"side by side", [](const OptionsDialogTestAccess& o) { o.setAcross(true); }, {"-x"}},
        {"as wide as the largest, centred, with gaps of a colour",
         [](const OptionsDialogTestAccess& o) {
             // With background alpha 0xcc the colour turns into "#336699cc" on the command line.
             o.setSize(Layout::Size::Max);
             o.setAlign(Layout::Align::Centre);
             o.setGap(3);
             o.setBackground(true, wxColour(0x33, 0x66, 0x99, 0xcc));
         },
         {"--size", "max", "--align", "centre", "--gap", "3", "--background", "#336699cc"}},
        {"side by side at the bottom, a colour left unticked",
         [](const OptionsDialogTestAccess& o) {
             o.setAcross(true);
             o.setAlign(Layout::Align::End);
             o.setGap(2);
             // The colour is set but its box is unticked, so no --background option is expected.
             o.setBackground(false, wxColour(255, 0, 0));
         },
         {"-x", "--align", "end", "--gap", "2"}},
        {"bytes as they are", [](const OptionsDialogTestAccess& o) { o.setRaw(true); }, {"--raw"}},
        // Scaled, every image has one size: an alignment chosen before goes unused.
        {"each scaled to the widest",
         [](const OptionsDialogTestAccess& o) {
             o.setAlign(Layout::Align::End);
             // For the Max kind the number has no use, so it is 0.
             o.setScale({quorvel::ScaleTarget::Kind::Max, 0});
             // Once each image is scaled, the alignment control is disabled, and the expected
             // options carry no --align.
             EXPECT_FALSE(o.alignEnabled());
         },
         {"--width", "max"}},
        {"side by side, each scaled to 7 pixels high",
         [](const OptionsDialogTestAccess& o) {
             o.setAcross(true);
             o.setScale({quorvel::ScaleTarget::Kind::Pixels, 7});
         },
         {"-x", "--height", "7"}},
        {"a format that holds every image",
         [](const OptionsDialogTestAccess& o) { o.setFormat(quorvel::FormatRequest::Kind::Auto); },
         {"--format", "auto"}},
        // A named colour type is 8 bits unless 16 is asked: the list offers nothing else.
        {"RGB at the depth offered first",
         [](const OptionsDialogTestAccess& o) {
             o.setFormat(quorvel::FormatRequest::Kind::Rgb);
             // Exactly two depths are offered, 8 first. The dialog's default pick therefore stands
             // for "--depth 8".
             EXPECT_EQ(o.depthLabels(), (std::vector<std::string>{"8 bits a sample", "16 bits a sample"}));
         },
         {"--format", "rgb", "--depth", "8"}},
        {"a format that holds every image, at the depth the images need",
         [](const OptionsDialogTestAccess& o) {
             o.setFormat(quorvel::FormatRequest::Kind::Auto);
             // For Auto the first depth entry defers to the images, which is why no --depth is
             // passed.
             EXPECT_EQ(o.depthLabels().front(), "As the images need");
         },
         {"--format", "auto"}},
        {"RGBA at 16 bits",
         [](const OptionsDialogTestAccess& o) { o.setFormat(quorvel::FormatRequest::Kind::Rgba, 16); },
         {"--format", "rgba", "--depth", "16"}},
        // Raw keeps the first image's format: a format chosen before goes unused.
        {"bytes as they are after a format was chosen",
         [](const OptionsDialogTestAccess& o) {
             o.setFormat(quorvel::FormatRequest::Kind::Grey, 16);
             o.setRaw(true);
             // Raw disables both format and depth, so Grey at 16 bits is never passed on.
             EXPECT_FALSE(o.formatEnabled());
             EXPECT_FALSE(o.depthEnabled());
         },
         {"--raw"}},
    };
    // The inputs are written once and shared by every case.
    const std::vector<std::string> inputs = images();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults; Cancel takes nothing over.
        wxTEST_DIALOG(click(w->options()),
                      AnswerOptions([](const OptionsDialogTestAccess& o) { o.setAcross(true); }, wxID_CANCEL));
        // Choices persist from one opening to the next, so every control is put back to its
        // default here. Without this reset, the previous case's choices would leak into this one.
        wxTEST_DIALOG(click(w->options()), AnswerOptions([&](const OptionsDialogTestAccess& o) {
                          o.setAcross(false);
                          o.setSize(Layout::Size::First);
                          EXPECT_TRUE(o.alignEnabled());
                          o.setAlign(Layout::Align::Start);
                          o.setGap(0);
                          o.setBackground(false, wxColour(255, 255, 255));
                          o.setRaw(false);
                          o.setFormat(quorvel::FormatRequest::Kind::First);
                          // Depth stays disabled while the format is First, and it is checked
                          // before the case's own choices run.
                          EXPECT_FALSE(o.depthEnabled()) << "the first image's format has its own depth";
                          if (c.set)
                              c.set(o);
                      }));
        // Each case runs a fresh join in the window and a fresh CLI run, and compares them.
        expectSameAsCli(inputs, c.cliOptions);
    }
}

// The dialog refuses what the engine's rules refuse, each control disabled
// with the rule's reason as its tooltip, and the choices it keeps while
// refused are set aside by name, never joined against the rules.
TEST_F(OptionsTest, TheDialogRefusesWhatTheEngineRulesOut)
{
    using O = quorvel::JoinOption;
    using Kind = quorvel::OptionConflict::Kind;
    using Set = std::function<void(const OptionsDialogTestAccess&)>;
    using quorvel::FormatRequest;
    // make breaks the rule through the dialog, and undo brings the dialog back to a state that
    // keeps the rule.
    struct Case {
        quorvel::OptionConflict rule;
        Set make, undo;
        bool setAside; // the choice that gave way was made, and is set aside
    };
    const Case cases[] = {
        {{O::Align, O::Width, Kind::Excludes},
         [](auto& o) {
             // The order matters: the alignment is chosen first, and the scale then disables it.
             o.setAlign(Layout::Align::End);
             o.setScale({quorvel::ScaleTarget::Kind::Max, 0});
         },
         [](auto& o) { o.setSize(Layout::Size::First); }, true},
        {{O::Align, O::Height, Kind::Excludes},
         [](auto& o) {
             // Height scaling is only reachable side by side, so across is set before the scale.
             o.setAcross(true);
             o.setAlign(Layout::Align::End);
             o.setScale({quorvel::ScaleTarget::Kind::Pixels, 40});
         },
         [](auto& o) {
             o.setSize(Layout::Size::First);
             o.setAcross(false);
         },
         true},
        {{O::Format, O::Raw, Kind::Excludes},
         [](auto& o) {
             // Rgb at 16 bits is chosen first, and then raw refuses the format.
             o.setFormat(FormatRequest::Kind::Rgb, 16);
             o.setRaw(true);
         },
         [](auto& o) { o.setRaw(false); }, true},
        {{O::Depth, O::Format, Kind::Needs}, [](auto& o) { o.setFormat(FormatRequest::Kind::First); },
         [](auto& o) { o.setFormat(FormatRequest::Kind::Auto); }, false},
        {{O::Overlap, O::Across, Kind::Excludes},
         [](auto& o) {
             o.setOverlap(true);
             o.setAcross(true);
         },
         [](auto& o) { o.setAcross(false); }, true},
        {{O::Pages, O::Across, Kind::Excludes},
         [](auto& o) {
             // The arguments mean pages on, 10 a page, not exact, tolerance 25; these match the
             // --pages, --cut and --cut-tolerance values seen in the Pages test.
             o.setPages(true, 10, false, 25);
             o.setAcross(true);
         },
         [](auto& o) { o.setAcross(false); }, true},
        {{O::Cut, O::Pages, Kind::Needs}, [](auto& o) { o.setPages(false, 10, true, 25); },
         [](auto& o) { o.setPages(true, 10, true, 25); }, true},
        {{O::CutTolerance, O::Pages, Kind::Needs}, [](auto& o) { o.setPages(false, 10, false, 3); },
         [](auto& o) { o.setPages(true, 10, false, 3); }, true},
    };
    // One radio group holds the size and the scale, the scale follows the
    // direction, and the window writes files: these cannot be chosen against the rules.
    const quorvel::OptionConflict unreachable[] = {
        {O::Width, O::Across, Kind::Excludes}, {O::Height, O::Across, Kind::Needs},
        {O::Size, O::Width, Kind::Excludes},   {O::Size, O::Height, Kind::Excludes},
        {O::Pages, O::StandardOutput, Kind::Excludes},
    };
    // Every rule the engine lists must be either tested here or listed as unreachable, and never
    // both. A newly added rule therefore fails this loop until it is placed.
    for (const quorvel::OptionConflict& rule : quorvel::optionRules()) {
        // Of the two flags, exactly one must be true.
        const bool inDialog = std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return c.rule == rule; });
        const bool elsewhere = std::find(std::begin(unreachable), std::end(unreachable), rule) != std::end(unreachable);
        EXPECT_TRUE(inDialog != elsewhere) << "rule " << int(rule.option) << "/" << int(rule.other);
    }
    // All cases run in one showing, which ends with Cancel so nothing is kept.
    wxTEST_DIALOG(click(w->options()), AnswerOptions([&](const OptionsDialogTestAccess& o) {
                      for (const Case& c : cases) {
                          SCOPED_TRACE(RefusalReason(c.rule).utf8_string());
                          // The format is reset before each case, so a format left by an earlier
                          // case does not leave this case's controls refused.
                          o.setFormat(FormatRequest::Kind::Auto);
                          c.make(o);
                          // The refused control is disabled, and its tooltip is exactly the reason
                          // text for the rule.
                          EXPECT_FALSE(o.ruledEnabled(c.rule.option));
                          EXPECT_EQ(o.ruledTip(c.rule.option), RefusalReason(c.rule).utf8_string());
                          std::vector<quorvel::OptionConflict> setAside;
                          // toJoinOptions drops a choice the rules forbid and appends the broken
                          // rule to setAside.
                          const quorvel::JoinOptions joined = quorvel::toJoinOptions(o.choices(), &setAside);
                          // Whatever was set aside, the options handed on never conflict.
                          EXPECT_TRUE(quorvel::optionConflicts(joined).empty());
                          // For the Depth/Format case no depth was ever chosen, so nothing is set
                          // aside and the count is 0. Every other case expects exactly 1.
                          EXPECT_EQ(std::count(setAside.begin(), setAside.end(), c.rule), c.setAside ? 1 : 0);
                          // After undo, the control is enabled again and has no tooltip.
                          c.undo(o);
                          EXPECT_TRUE(o.ruledEnabled(c.rule.option));
                          EXPECT_EQ(o.ruledTip(c.rule.option), "");
                      }
                  }, wxID_CANCEL));
}

// Screenshots taken while scrolling: two that overlap are stitched, one
// that goes on from nothing is joined whole and named, as quorvel-join names it.
TEST_F(OptionsTest, StitchingWritesWhatTheCommandLineWritesAndNamesThePairsJoinedWhole)
{
    // One long page of rows that differ from each other, and two views of it.
    const qt::Image page = qt::makeImage(16, 60, 8, 2, 0, 21);
    // view keeps rows [from, from + count) of the page and fixes the header height to match. For
    // example, a holds rows 0 to 29 and b rows 20 to 49, so they share ten rows.
    auto view = [&](const std::string& name, std::size_t from, std::size_t count) {
        qt::Image shot = page;
        shot.rows.assign(page.rows.begin() + long(from), page.rows.begin() + long(from + count));
        shot.header.height = uint32_t(count);
        qt::writePng(dir.file(name), shot);
        return dir.file(name);
    };
    const std::string a = view("a.png", 0, 30), b = view("b.png", 20, 30);
    const std::string c = dir.file("c.png");
    // c is made from other values than the page, so nothing in b overlaps it.
    qt::writePng(c, qt::makeImage(16, 12, 8, 2, 0, 99));
    const std::vector<std::string> inputs = {a, b, c};

    // Overlap is read while across is set. Across is then cleared so the join itself runs top to
    // bottom.
    bool enabledAcross = true;
    wxTEST_DIALOG(click(w->options()), AnswerOptions([&](const OptionsDialogTestAccess& o) {
                      o.setOverlap(true);
                      o.setAcross(true);
                      enabledAcross = o.overlapEnabled();
                      o.setAcross(false);
                  }));
    EXPECT_FALSE(enabledAcross) << "stitching goes top to bottom only";

    w->addPaths(toArray(inputs));
    const std::string output = dir.file("window.png");
    w->outputPath()->SetValue(wx(output));
    auto report = std::make_shared<ReportRecord>();
    auto run = [&] {
        click(w->join());
        EXPECT_TRUE(waitForJoin(*w));
    };
    // The report is not optional here: the pair joined whole must be reported.
    wxTEST_DIALOG(run(), ExpectReport(report));
    const CliJoin cli = runCliJoin(inputs, dir.file("cli.png"), {"--overlap"});
    ASSERT_EQ(cli.status, 0);
    // quorvel-join names the earlier image by the path it was given, while the window names it by
    // file name only.
    EXPECT_EQ(cli.leftOut, std::vector<std::string>{"c.png: no overlap with " + b + " found, joined whole"});
    EXPECT_EQ(report->entries, std::vector<std::string>{"c.png: no overlap with b.png found, joined whole"});
    EXPECT_EQ(qt::readFile(output), qt::readFile(dir.file("cli.png")));
    // A result shorter than the three heights added up (72 rows) shows that a and b shared rows.
    EXPECT_LT(qt::readPng(output).header.height, 30u + 30u + 12u) << "a and b not stitched";
}

// Pages: the same files, named and cut as quorvel-join names and cuts them,
// and those an earlier run left named in the report.
TEST_F(OptionsTest, PagesAreWhatTheCommandLineWrites)
{
    const std::vector<std::string> inputs = images();
    struct Case {
        const char* name;
        bool exact;
        int tolerance;
        std::vector<std::string> cliOptions;
    };
    const Case cases[] = {
        {"cut exactly", true, 25, {"--pages", "4", "--cut", "exact"}},
        {"cut on a plain row", false, 0, {"--pages", "4", "--cut-tolerance", "0"}},
    };
    w->addPaths(toArray(inputs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case, so pages from one case cannot count in the next.
        qt::TempDir window, cli;
        // A page more than this join writes, from an earlier run.
        const std::string leftOver = window.file("page-009.png");
        qt::writeFile(leftOver, {1});
        wxTEST_DIALOG(click(w->options()), AnswerOptions([&](const OptionsDialogTestAccess& o) {
                          o.setPages(true, 4, c.exact, c.tolerance);
                      }));
        // The window derives its page names from page.png, and the CLI gets the same name.
        w->outputPath()->SetValue(wx(window.file("page.png")));
        auto report = std::make_shared<ReportRecord>();
        auto run = [&] {
            click(w->join());
            EXPECT_TRUE(waitForJoin(*w));
        };
        wxTEST_DIALOG(run(), ExpectReport(report).Optional());
        ASSERT_EQ(runCliJoin(inputs, cli.file("page.png"), c.cliOptions).status, 0);

        std::vector<std::string> pages = window.entries();
        // The left-over file is still in the folder; it is taken out of the listing before
        // comparing, because the CLI's folder never had it.
        pages.erase(std::find(pages.begin(), pages.end(), "page-009.png"));
        ASSERT_EQ(pages, cli.entries());
        // More than one page shows that the join was actually cut.
        ASSERT_GT(pages.size(), 1u);
        for (const std::string& page : pages)
            EXPECT_EQ(qt::readFile(window.file(page)), qt::readFile(cli.file(page))) << page;
        // The window names the left-over file in its report and leaves it in place.
        EXPECT_EQ(report->entries, std::vector<std::string>{"page-009.png: left from an earlier run"});
    }
}

TEST_F(OptionsTest, ChoicesAreKeptAfterARestart)
{
    wxTEST_DIALOG(click(w->options()), AnswerOptions([](const OptionsDialogTestAccess& o) {
                      o.setAcross(true);
                      o.setGap(4);
                      o.setBackground(true, wxColour(0, 0, 255));
                      o.setFormat(quorvel::FormatRequest::Kind::Rgb, 16);
                      o.setScale({quorvel::ScaleTarget::Kind::Pixels, 6});
                  }));

    // The program ends and starts again.
    frame->Destroy();
    settle();
    reopenSettings();
    frame = new JoinerFrame("Quorvel", 0, 0, 400, 260);
    frame->Show(true);
    w = std::make_unique<JoinerFrameTestAccess>(frame);
    waitFor([&] { return frame->IsShownOnScreen(); });

    // The dialog shows them, its labels following the direction.
    std::string sizeLabel;
    std::vector<std::string> sizeLabels;
    std::vector<std::string> alignLabels;
    bool pickerEnabled = false;
    wxTEST_DIALOG(click(w->options()), AnswerOptions(
                                           [&](const OptionsDialogTestAccess& o) {
                                               sizeLabel = o.sizeLabel();
                                               sizeLabels = o.sizeLabels();
                                               alignLabels = o.alignLabels();
                                               pickerEnabled = o.backgroundPickerEnabled();
                                           },
                                           wxID_CANCEL));
    // With across kept, the size controls talk of height, and the alignment runs top to bottom.
    EXPECT_EQ(sizeLabel, "Height");
    EXPECT_EQ(sizeLabels[2], "Each scaled to the shortest");
    EXPECT_EQ(sizeLabels[3], "Each scaled to the tallest");
    EXPECT_EQ(alignLabels, (std::vector<std::string>{"Top", "Middle", "Bottom"}));
    // The picker is enabled because the background box was saved ticked.
    EXPECT_TRUE(pickerEnabled);

    // images() rewrites the inputs, and the options listed are the saved choices in CLI form.
    expectSameAsCli(images(),
                    {"-x", "--gap", "4", "--background", "#0000ff", "--format", "rgb", "--depth", "16", "--height", "6"});
}

} // namespace
