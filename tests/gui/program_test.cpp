// The real build/quorvel: started with arguments, it shows the same empty
// window as without, prints nothing of its own, and ends with status 0 when
// its window is closed; a signal during a join leaves no temporary file.
#include "gui_test.h"

#include "tests/support/png_fixtures.h"
#include "tests/support/process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <zlib.h>

using namespace guitest;
namespace qt = quorvel::test;

namespace {

using Clock = std::chrono::steady_clock;

class Program {
public:
    Program(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile,
            const std::string& cwd = "")
    {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUORVEL_EXECUTABLE));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // After fork the child runs the branch below and never returns from it, while the parent
        // only records the child's pid.
        m_pid = fork();
        if (m_pid == 0) {
            // Both files are truncated on each start, so a test that reuses the same names reads
            // only this run's output; they are created with mode 0600.
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Duplicating the files onto descriptors 1 and 2 sends whatever the program prints to
            // standard output and standard error into them.
            dup2(out, 1);
            dup2(err, 2);
            // A failed chdir exits with 126 and a failed execv with 127. _exit is used so that the
            // child runs no atexit handlers or static destructors it inherited from the test
            // process.
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            // argv was built before the fork, so the child only opens, duplicates, changes
            // directory and execs. Its first entry is the executable's path and its last is the
            // null pointer that execv requires.
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // Only a process whose status was never collected is killed and then reaped with a blocking
    // waitpid. A test that stops early on a failed ASSERT therefore leaves neither a running
    // program nor a zombie.
    ~Program()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }

    // The exit status, once the process has ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit)
    {
        // Polls with WNOHANG every 20 ms instead of blocking, so a hung program costs at most
        // `limit`. A 20 s limit gives roughly 1000 polls. Once m_status is set, later calls return
        // it at once without calling waitpid again.
        const auto deadline = Clock::now() + limit;
        while (!m_status && Clock::now() < deadline) {
            int status = 0;
            // waitpid returns the pid only when the child has ended; 0 means it is still running,
            // and in that case the loop sleeps.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_status;
    }

private:
    // Stays -1 if fork fails, and the destructor then kills nothing.
    pid_t m_pid = -1;
    // The raw status from waitpid, which the tests decode with WIFEXITED, WEXITSTATUS, WIFSIGNALED
    // and WTERMSIG; it is empty until the process has been reaped.
    std::optional<int> m_status;
};

// Holds a separate connection to the display, which the test uses to find the program's windows,
// measure them, read their pixels and close them.
class X11 {
public:
    // Passing null opens the display named by DISPLAY. Without a display this yields null, which
    // each test checks before making any other call.
    X11() : m_display(XOpenDisplay(nullptr)) {}
    ~X11()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* display() const { return m_display; }

    // The shown top-level window named `title` that belongs to `pid`.
    Window findWindow(pid_t pid, const std::string& title = "Quorvel")
    {
        // Only the root's direct children are examined. A match needs _NET_WM_PID equal to `pid`,
        // an exact title and a viewable map state, and the first match ends the loop. The method
        // returns 0 when nothing matches or XQueryTree fails.
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        // XQueryTree also overwrites root and parent, which are not used afterwards.
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // Asks for one CARDINAL item. Xlib hands format-32 properties back as an array of
            // long, so the value is read as unsigned long.
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &items, &after, &data) == Success && data != nullptr) {
                // items == 1 rejects an empty property. The data is freed before the name is
                // fetched, whichever way the comparison went.
                const bool ours = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
                XFree(data);
                char* name = nullptr;
                XWindowAttributes attributes;
                // A file dialog of the same process differs only by its title, so the exact title
                // is what tells the main window and the chooser apart.
                if (ours && XFetchName(m_display, children[i], &name) && name != nullptr) {
                    if (std::string(name) == title && XGetWindowAttributes(m_display, children[i], &attributes) &&
                        attributes.map_state == IsViewable)
                        found = children[i];
                    XFree(name);
                }
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    // The attributes' x and y are relative to the parent, so the top-left corner is taken from
    // XTranslateCoordinates in root coordinates; width and height come from the attributes.
    wxRect geometry(Window window)
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(m_display, window, &attributes);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return wxRect(x, y, attributes.width, attributes.height);
    }

    // The default screen's size in pixels, which the tests use to check that the window is
    // centred.
    wxSize screen() const
    {
        return wxSize(DisplayWidth(m_display, DefaultScreen(m_display)),
                      DisplayHeight(m_display, DefaultScreen(m_display)));
    }

    // The pixels of an area of the window.
    std::vector<unsigned long> pixels(Window window, const wxRect& area)
    {
        // An empty result means XGetImage returned null; the caller's non-empty check then fails.
        std::vector<unsigned long> out;
        XImage* image = XGetImage(m_display, window, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
        if (image == nullptr)
            return out;
        // Pixels are stored row by row, so index y*width+x. Two reads of the same area therefore
        // compare element by element.
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x)
                out.push_back(XGetPixel(image, x, y));
        }
        XDestroyImage(image);
        return out;
    }

    // What the window manager's close button sends.
    void close(Window window)
    {
        // The standard WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, zero-initialised
        // apart from the fields set here.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window. XFlush
        // sends it at once, because nothing else on this connection would push the request out.
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    Display* m_display;
};

// Reads the whole file as text; a file that is missing or cannot be opened reads as an empty
// string.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines that GTK, GLib or the desktop's services print about themselves.
bool isToolkitLine(const std::string& line)
{
    // Matches a source name anywhere in the line, so "(quorvel:42): Gtk-WARNING **: x" counts as a
    // toolkit line.
    for (const char* source : {"Gtk-", "Gdk-", "GLib", "GdkPixbuf", "dbind-", "at-spi", "dconf", "AT-SPI"}) {
        if (line.find(source) != std::string::npos)
            return true;
    }
    // An empty or whitespace-only line such as " \t" passes, as does any line that starts with
    // '('; "usage: quorvel" fails.
    return line.empty() || line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '(';
}

// The fixture's `frame` and `w` build this process's own copy of the window, from which the tests
// take control positions, the fitted size and the list's area.
class ProgramTest : public FrameTest {};

// A grey PNG of `height` rows of `width` black pixels, written a row at a
// time: small on the disk, seconds to join.
void writeLongImage(const std::string& path, uint32_t width, uint32_t height)
{
    // Writes each PNG chunk as a big-endian length, the four-letter type, the data, and a CRC-32
    // computed over the type and the data together.
    std::ofstream out(path, std::ios::binary);
    auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
        const unsigned char length[4] = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16),
                                         uint8_t(data.size() >> 8), uint8_t(data.size())};
        out.write(reinterpret_cast<const char*>(length), 4);
        out.write(type, 4);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        if (!data.empty()) // zlib takes a null buffer as a request for the initial value
            crc = crc32(crc, data.data(), uInt(data.size()));
        const unsigned char sum[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        out.write(reinterpret_cast<const char*>(sum), 4);
    };
    // The PNG signature comes first. IHDR then gives the width and height, bit depth 8, colour
    // type 0 (grey), and compression, filter and interlace methods of 0.
    out.write("\x89PNG\r\n\x1a\n", 8);
    chunk("IHDR", {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                   uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height), 8, 0, 0, 0,
                   0});
    // Level 1 favours speed. Each row is a filter byte of 0 followed by `width` zero samples, so
    // row.size() is width+1, e.g. 16001 bytes for 16000 pixels.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 1), Z_OK);
    std::vector<unsigned char> row(width + 1, 0), buffer(1 << 16);
    // The loop runs height+1 times. The extra pass feeds no input and asks Z_FINISH to close the
    // stream.
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = row.data();
        z.avail_in = last ? 0 : uInt(row.size());
        int result = Z_OK;
        // deflate is called until it leaves room in the 64 KiB buffer, and on the last pass until
        // Z_STREAM_END. Each piece of output becomes its own IDAT chunk, so the 24000 × 16001 =
        // 384,024,000 raw bytes never sit in memory at once.
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t produced = buffer.size() - z.avail_out;
            if (produced > 0)
                chunk("IDAT", std::vector<unsigned char>(buffer.begin(), buffer.begin() + long(produced)));
        } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    // deflateEnd frees zlib's state. IEND carries no data, so chunk skips the crc32 call over the
    // data.
    deflateEnd(&z);
    chunk("IEND", {});
}

// Types into whatever has the keyboard, as a hand would.
void typeText(const std::string& text)
{
    // xdotool waits 15 ms between keys, and the 100 ms settle follows the last key.
    quorvel::test::runProcess({"/usr/bin/xdotool", "type", "--delay", "15", text});
    settle(std::chrono::milliseconds(100));
}

// A signal ends the program as it would without a handler, SIGKILL too,
// while the temporary file is still unnamed; the window's close button
// cancels the join and the program ends with status 0.
TEST_F(ProgramTest, ASignalOrClosingDuringAJoinLeavesNoTemporaryFile)
{
    // The test drives the program by clicks and xdotool keys, so it fails without a display and is
    // skipped without xdotool.
    X11 x;
    ASSERT_NE(x.display(), nullptr) << "no X display";
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool";
    qt::TempDir dir;
    // The only file of the folder the program starts in, where its file dialog opens.
    const std::string start = dir.file("in");
    ASSERT_EQ(::mkdir(start.c_str(), 0700), 0);
    // 16000 by 24000 pixels keeps the join busy long enough for the signal or the close to arrive
    // while it is still writing.
    writeLongImage(start + "/long.png", 16000, 24000);
    // Nothing but the program's own output ever lands in this folder, so it must be empty once
    // each run ends.
    const std::string folder = dir.file("out");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string output = folder + "/joined.png";

    // The program's window is laid out as this one: where its controls are.
    const wxPoint origin = frame->ClientToScreen(wxPoint(0, 0));
    auto centreOf = [&](wxWindow* control) {
        // For example, a control at screen (110, 240) of size 80×30, with the origin at (100,
        // 200), gives the offset (50, 55).
        return control->GetScreenRect().GetPosition() + control->GetSize() / 2 - origin;
    };
    const wxPoint load = centreOf(w->load()), field = centreOf(w->outputPath()), join = centreOf(w->join());
    frame->Hide(); // out of the way of the clicks

    // Each of the four signals ends one run, and 0 stands for closing the window; every pass
    // starts a fresh program with the same folders and files.
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGKILL, 0}) {
        SCOPED_TRACE(signo != 0 ? strsignal(signo) : "closed");
        // The program starts in `start`, and out.txt and err.txt lie outside both `start` and
        // `folder`, so neither folder's listing sees them.
        Program program({}, dir.file("out.txt"), dir.file("err.txt"), start);
        Window window = 0;
        const auto shown = Clock::now() + std::chrono::seconds(20);
        while ((window = x.findWindow(program.pid())) == 0 && Clock::now() < shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(window, 0u) << "the program's window never showed";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Each click lands at the program window's top-left corner plus a control's offset.
        const wxPoint at = x.geometry(window).GetPosition();

        // Load: every file of the folder, as a hand chooses them; typing a path
        // would race GTK's inline completion.
        clickAt(at + load);
        const std::string chooserTitle = "Open a .png file...";
        ASSERT_TRUE(waitFor([&] { return x.findWindow(program.pid(), chooserTitle) != 0; }, std::chrono::seconds(20)))
            << "no file dialog";
        settle(std::chrono::milliseconds(800)); // the chooser lists the folder
        // ctrl+a selects every file listed and Return opens them; the chooser then vanishing is
        // the sign that the choice was taken.
        quorvel::test::runProcess({"/usr/bin/xdotool", "key", "ctrl+a"});
        settle(std::chrono::milliseconds(200));
        quorvel::test::runProcess({"/usr/bin/xdotool", "key", "Return"});
        ASSERT_TRUE(waitFor([&] { return x.findWindow(program.pid(), chooserTitle) == 0; }, std::chrono::seconds(20)))
            << "the file dialog did not take the path";

        // Puts the full output path into the field, then starts the join.
        clickAt(at + field);
        typeText(output);
        clickAt(at + join);

        // The join has begun once its temporary file is open.
        ASSERT_TRUE(waitFor([&] { return !quorvel::test::openTemporaryFiles(program.pid(), folder).empty(); },
                            std::chrono::seconds(20)))
            << "the join never began";
        // Lists the output folder after the program has ended; an empty list means neither the
        // output nor a temporary file was left.
        auto folderEntries = [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
            return names;
        };
        if (signo != 0)
            ::kill(program.pid(), signo);
        else
            x.close(window);
        const std::optional<int> status = program.wait(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        // Each signal must end the program as the signal itself, even SIGKILL, which cannot be
        // caught, while closing must end it with exit status 0.
        if (signo != 0)
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signo) << "status " << *status;
        else
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        EXPECT_EQ(folderEntries(), std::vector<std::string>{}) << "debris left beside the output";
    }
}

TEST_F(ProgramTest, ArgumentsChangeNothingAndClosingEndsWithStatusZero)
{
    X11 x;
    ASSERT_NE(x.display(), nullptr) << "no X display";
    qt::TempDir dir;
    const std::string png = dir.file("given.png");
    // A real PNG, so that passing a readable file as an argument is tested too.
    qt::writePng(png, qt::makeImage(4, 4, 8, 2));

    // The window of this process, built as the program builds its own.
    const wxSize fitted = frame->GetSize();
    const wxRect listArea = w->list()->GetRect();

    // Filled from the first run's list pixels; every later run must give identical pixels.
    std::vector<unsigned long> emptyList;
    // Runs with no arguments, a file, --help and a mix of options; each one must show the same
    // window and print nothing.
    const std::vector<std::vector<std::string>> runs = {{}, {png}, {"--help"}, {"-x", png, "--verbose"}};
    for (const auto& args : runs) {
        std::string shown;
        for (const std::string& a : args)
            shown += " " + a;
        SCOPED_TRACE("quorvel" + shown);

        Program program(args, dir.file("out.txt"), dir.file("err.txt"));
        Window window = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        // Polls every 50 ms for up to 20 s until the program's main window is viewable.
        while (window == 0 && Clock::now() < deadline) {
            window = x.findWindow(program.pid());
            if (window == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(window, 0u) << "the program's window never showed";
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let it paint

        const wxRect geometry = x.geometry(window);
        EXPECT_EQ(geometry.GetSize(), fitted) << "shown at the fitted size";
        const wxSize screen = x.screen();
        // Centred within one pixel: on a screen 1920 wide, a window 600 wide must sit at x 659 to
        // 661, around (1920-600)/2 = 660.
        EXPECT_NEAR(geometry.x, (screen.x - geometry.width) / 2, 1) << "centred";
        EXPECT_NEAR(geometry.y, (screen.y - geometry.height) / 2, 1) << "centred";

        // The list box looks the same in every run: empty.
        const std::vector<unsigned long> list = x.pixels(window, listArea);
        EXPECT_FALSE(list.empty());
        if (emptyList.empty())
            emptyList = list;
        else
            EXPECT_TRUE(list == emptyList) << "the list shows something";

        x.close(window);
        const std::optional<int> status = program.wait(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value()) << "closing the window did not end the program";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);

        // Standard output must stay empty, and every line on standard error must pass
        // isToolkitLine.
        EXPECT_EQ(readText(dir.file("out.txt")), "");
        std::istringstream err(readText(dir.file("err.txt")));
        for (std::string line; std::getline(err, line);)
            EXPECT_TRUE(isToolkitLine(line)) << "printed: " << line;
    }
}

} // namespace
