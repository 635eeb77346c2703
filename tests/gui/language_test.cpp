// The window in German: the program's own language set-up, run by ctest
// under LANG=de_DE.UTF-8 with a locale built for the tests (gui_de.* tests).
#include "gui_test.h"
#include "reason_cases.h"

#include "app/language.h"

#include "tests/support/png_fixtures.h"

#include <wx/stattext.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

using namespace guitest;

namespace {

bool sessionIsGerman()
{
    const char* lang = std::getenv("LANG");
    return lang != nullptr && std::strncmp(lang, "de_DE", 5) == 0;
}

class German : public FrameTest {
protected:
    void SetUp() override
    {
        if (noDisplay)
            GTEST_SKIP() << noDisplayMessage();
        if (!sessionIsGerman())
            GTEST_SKIP() << "needs LANG=de_DE.UTF-8: ctest runs this as gui_de.*";
        quorvel::setUpLanguage();
        FrameTest::SetUp();
    }
};

TEST_F(German, LabelsAndDialogsComeFromTheCatalogue)
{
    // The C library took the locale too, so GTK's file dialogs speak German.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    ASSERT_NE(messages, nullptr);
    EXPECT_EQ(std::strncmp(messages, "de_DE", 5), 0) << messages;

    struct Label {
        wxWindow* control;
        const char* text;
    };
    wxStaticText* outputLabel = nullptr;
    for (wxWindow* child : frame->GetChildren()) {
        if (auto* text = wxDynamicCast(child, wxStaticText))
            outputLabel = text;
    }
    ASSERT_NE(outputLabel, nullptr);
    const Label labels[] = {
        {w->load(), "Laden"},       {w->up(), "Nach oben"},       {w->down(), "Nach unten"},
        {w->remove(), "Entfernen"}, {w->reverse(), "Umkehren"},   {outputLabel, "Ausgabedatei:"},
        {w->browse(), "..."},       {w->join(), "Ausführen"},     {w->options(), "Optionen …"},
    };
    for (const Label& l : labels) {
        SCOPED_TRACE(l.text);
        EXPECT_EQ(l.control->GetLabel(), wx(l.text));
        // The longer words still fit: the layout gives every control its best width.
        EXPECT_GE(l.control->GetSize().x, l.control->GetBestSize().x);
    }
    EXPECT_EQ(frame->GetTitle(), "Quorvel") << "the name is not translated";
    EXPECT_EQ(w->openDialog()->GetMessage(), wx(".png-Dateien öffnen …"));
    EXPECT_EQ(w->saveDialog()->GetMessage(), wx("In eine .png-Datei schreiben …"));
    // The filters' names too; their patterns stay.
    EXPECT_EQ(w->openDialog()->GetWildcard().BeforeFirst('|'), wx("PNG-Bilder (*.png)"));
    EXPECT_EQ(w->saveDialog()->GetWildcard(), wx("PNG-Bilder (*.png)|*.png"));
}

// Every control at its best width, and the dialog within a 1024x768 screen
// with room for a panel: German labels are the longest.
void expectFits(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsTopLevel() && child->IsShownOnScreen()) {
            SCOPED_TRACE(child->GetLabel().utf8_string());
            EXPECT_GE(child->GetSize().x, child->GetBestSize().x);
        }
        expectFits(child);
    }
}

TEST_F(German, OptionsFitASmallScreen)
{
    wxTEST_DIALOG(click(w->options()), AnswerOptions([](const OptionsDialogTestAccess& o) {
                      const wxSize size = o.d->GetSize();
                      EXPECT_LE(size.x, 1000);
                      EXPECT_LE(size.y, 700);
                      expectFits(o.d);
                  }));
}

// A choice the rules between options refuse says why, in German too.
TEST_F(German, OptionsSayWhyAChoiceIsOff)
{
    wxTEST_DIALOG(click(w->options()), AnswerOptions([](const OptionsDialogTestAccess& o) {
                      o.setAcross(true);
                      EXPECT_FALSE(o.ruledEnabled(quorvel::JoinOption::Pages));
                      EXPECT_EQ(o.ruledTip(quorvel::JoinOption::Pages),
                                "Seiten entstehen nur, wenn die Bilder untereinander stehen, nicht nebeneinander.");
                      o.setAcross(false);
                      o.setRaw(true);
                      EXPECT_EQ(o.ruledTip(quorvel::JoinOption::Format),
                                "Unveränderte Bytes behalten das Format des ersten Bildes.");
                  }, wxID_CANCEL));
}


TEST_F(German, EachReasonInPlainGerman)
{
    expectReasonWords(true);
}

// The window's report reads back in German: a plain phrase for each reason,
// the technical detail after it; names and paths stay as they are.
TEST_F(German, ReportsSpeakGerman)
{
    namespace qt = quorvel::test;
    qt::TempDir dir;
    const std::string good = dir.file("gut.png"), cut = dir.file("kurz.png"), gif = dir.file("bild.png");
    qt::writePng(good, qt::makeImage(4, 2, 8, 2));
    qt::writePng(cut, qt::makeImage(6, 4, 8, 2, 0, 9));
    std::vector<uint8_t> bytes = qt::readFile(cut);
    bytes.resize(bytes.size() - 30);
    qt::writeFile(cut, bytes);
    qt::writeFile(gif, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'});
    // Permission bits do not stop root; nothing can be created in /proc.
    const std::string closed = ::geteuid() == 0 ? "/proc" : dir.file("zu");
    if (closed != "/proc") {
        ASSERT_EQ(::mkdir(closed.c_str(), 0555), 0);
    }
    struct Case {
        const char* name;
        std::string output;
        std::string headlineStart;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        // The sentence says what the system said; /proc takes no new name at all.
        {"a folder that cannot be written", closed + "/aus.png",
         std::string("Nichts geschrieben: ") +
             (closed == "/proc" ? "der Ordner der Ausgabedatei existiert nicht ("
                                : "dort fehlt die Berechtigung, die Ausgabedatei zu schreiben (") +
             closed + ": ",
         {}},
        {"entries left out", dir.file("aus.png"), "Das Bild wurde geschrieben, aber 2 Einträge wurden ausgelassen:",
         {"kurz.png: die Datei endet zu früh, sie ist unvollständig (libpng: Read Error)",
          "bild.png: ein GIF-Bild, ein Format, das Quorvel nicht liest"}},
    };
    w->addPaths(toArray({good, cut, gif}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->outputPath()->SetValue(wx(c.output));
        auto report = std::make_shared<ReportRecord>();
        auto run = [&] {
            click(w->join());
            EXPECT_TRUE(waitForJoin(*w));
        };
        wxTEST_DIALOG(run(), ExpectReport(report));
        EXPECT_EQ(report->headline.rfind(c.headlineStart, 0), 0u) << report->headline;
        EXPECT_EQ(report->entries, c.entries);
    }
    if (closed != "/proc")
        ::chmod(closed.c_str(), 0755);
}

// Where a paged join's pages went, and its warnings, speak German too.
TEST_F(German, PagesAreToldInGerman)
{
    quorvel::test::TempDir dir;
    const std::string good = dir.file("gut.png"), bad = dir.file("kaputt.png");
    quorvel::test::writePng(good, quorvel::test::makeImage(4, 6, 8, 2));
    quorvel::test::writeFile(bad, {1, 2, 3});
    wxTEST_DIALOG(click(w->options()), AnswerOptions([](const OptionsDialogTestAccess& o) {
                      o.setPages(true, 4, true, 25);
                  }));
    w->addPaths(toArray({good, bad}));
    w->outputPath()->SetValue(wx(dir.file("aus.png")));
    auto report = std::make_shared<ReportRecord>();
    auto run = [&] {
        click(w->join());
        EXPECT_TRUE(waitForJoin(*w));
    };
    wxTEST_DIALOG(run(), ExpectReport(report));
    EXPECT_EQ(report->pages, "2 Seiten wurden in " + dir.path() + " geschrieben: aus-001.png bis aus-002.png");
    EXPECT_EQ(report->headline, "Die Seiten wurden geschrieben, aber 1 Eintrag wurde ausgelassen:");
    EXPECT_EQ(report->entries, std::vector<std::string>{"kaputt.png: keine Bilddatei"});
}

} // namespace
