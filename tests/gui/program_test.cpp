// The real build/quorvel: started with arguments, it shows the same empty
// window as without, prints nothing of its own, and ends with status 0 when
// its window is closed.
#include "gui_test.h"

#include "tests/support/png_fixtures.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

using namespace guitest;
namespace qt = quorvel::test;

namespace {

using Clock = std::chrono::steady_clock;

class Program {
public:
    Program(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile)
    {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUORVEL_EXECUTABLE));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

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
        const auto deadline = Clock::now() + limit;
        while (!m_status && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class X11 {
public:
    X11() : m_display(XOpenDisplay(nullptr)) {}
    ~X11()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* display() const { return m_display; }

    // The shown top-level window named "Quorvel" that belongs to `pid`.
    Window findWindow(pid_t pid)
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &items, &after, &data) == Success && data != nullptr) {
                const bool ours = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
                XFree(data);
                char* name = nullptr;
                XWindowAttributes attributes;
                if (ours && XFetchName(m_display, children[i], &name) && name != nullptr) {
                    if (std::string(name) == "Quorvel" && XGetWindowAttributes(m_display, children[i], &attributes) &&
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

    wxRect geometry(Window window)
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(m_display, window, &attributes);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return wxRect(x, y, attributes.width, attributes.height);
    }

    wxSize screen() const
    {
        return wxSize(DisplayWidth(m_display, DefaultScreen(m_display)),
                      DisplayHeight(m_display, DefaultScreen(m_display)));
    }

    // The pixels of an area of the window.
    std::vector<unsigned long> pixels(Window window, const wxRect& area)
    {
        std::vector<unsigned long> out;
        XImage* image = XGetImage(m_display, window, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
        if (image == nullptr)
            return out;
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
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    Display* m_display;
};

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
    for (const char* source : {"Gtk-", "Gdk-", "GLib", "GdkPixbuf", "dbind-", "at-spi", "dconf", "AT-SPI"}) {
        if (line.find(source) != std::string::npos)
            return true;
    }
    return line.empty() || line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '(';
}

class ProgramTest : public FrameTest {};

TEST_F(ProgramTest, ArgumentsChangeNothingAndClosingEndsWithStatusZero)
{
    X11 x;
    ASSERT_NE(x.display(), nullptr) << "no X display";
    qt::TempDir dir;
    const std::string png = dir.file("given.png");
    qt::writePng(png, qt::makeImage(4, 4, 8, 2));

    // The window of this process, built as the program builds its own.
    const wxSize fitted = frame->GetSize();
    const wxRect listArea = w->list()->GetRect();

    std::vector<unsigned long> emptyList;
    const std::vector<std::vector<std::string>> runs = {{}, {png}, {"--help"}, {"-x", png, "--verbose"}};
    for (const auto& args : runs) {
        std::string shown;
        for (const std::string& a : args)
            shown += " " + a;
        SCOPED_TRACE("quorvel" + shown);

        Program program(args, dir.file("out.txt"), dir.file("err.txt"));
        Window window = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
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

        EXPECT_EQ(readText(dir.file("out.txt")), "");
        std::istringstream err(readText(dir.file("err.txt")));
        for (std::string line; std::getline(err, line);)
            EXPECT_TRUE(isToolkitLine(line)) << "printed: " << line;
    }
}

} // namespace
