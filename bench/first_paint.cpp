// Starts a program and times its first paint as the X server shows it: from the fork to the first
// image of a viewable top-level window whose name begins with NAME that holds more than one colour
// (more than its background fill), and to the last change of that image before it holds still for
// half a second (the window painted whole: a Win32 window's controls and pictures paint after its
// own first paint). Prints "<pid> <first ms> <complete ms>" and leaves the program running, its
// output to /dev/null; the caller ends it.
//
//   keyrain_bench_first_paint NAME TIMEOUT-SECONDS COMMAND [ARGUMENTS...]
#include <X11/Xatom.h>
#include <fcntl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

double seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

std::string name_of(Display* display, Window window) {
    static Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    static Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &count, &left, &data) == Success && data) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!name.empty()) return name;
    }
    char* plain = nullptr;
    if (XFetchName(display, window, &plain) && plain) {
        name = plain;
        XFree(plain);
    }
    return name;
}

// The window's image, or empty when it cannot be read.
std::string image_of(Display* display, Window window, int width, int height) {
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return {};
    std::string pixels(image->data, static_cast<size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return pixels;
}

bool more_than_one_colour(const std::string& pixels) {
    for (size_t i = 4; i + 4 <= pixels.size(); i += 4)
        if (std::memcmp(pixels.data() + i, pixels.data(), 3) != 0) return true;
    return false;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s NAME TIMEOUT-SECONDS COMMAND [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    const double timeout = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    // Windows that are there before the start are not the program's (a window of a process just
    // ended may linger a moment).
    Window root = DefaultRootWindow(display);
    std::set<Window> before;
    {
        Window root_back, parent, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root, &root_back, &parent, &children, &count)) {
            before.insert(children, children + count);
            if (children) XFree(children);
        }
    }
    const double start = seconds();
    pid_t child = fork();
    if (child == 0) {
        // The program's output goes elsewhere: ours is read to its end by the caller.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    Window found = 0;
    double first = 0, last_change = 0;
    std::string last;
    while (seconds() - start < timeout) {
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "the program ended before it painted\n");
            return 1;
        }
        if (!found) {
            Window root_back, parent, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, root, &root_back, &parent, &children, &count)) {
                for (unsigned i = 0; i < count && !found; ++i) {
                    XWindowAttributes attributes;
                    if (before.count(children[i]) ||
                        !XGetWindowAttributes(display, children[i], &attributes) ||
                        attributes.map_state != IsViewable || attributes.width < 100)
                        continue;
                    if (name_of(display, children[i]).compare(0, prefix.size(), prefix) != 0)
                        continue;
                    std::string pixels =
                        image_of(display, children[i], attributes.width, attributes.height);
                    if (more_than_one_colour(pixels)) {
                        found = children[i];
                        first = last_change = seconds();
                        last = std::move(pixels);
                    }
                }
                if (children) XFree(children);
            }
        } else {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, found, &attributes)) break;
            std::string pixels = image_of(display, found, attributes.width, attributes.height);
            double now = seconds();
            if (pixels != last) {
                last = std::move(pixels);
                last_change = now;
            } else if (now - last_change >= 0.5) {
                std::printf("%d %.1f %.1f\n", static_cast<int>(child), (first - start) * 1000,
                            (last_change - start) * 1000);
                return 0;
            }
        }
        usleep(2000);
    }
    if (found)
        std::fprintf(stderr, "the window \"%s\" did not hold still within %.0f s\n", prefix.c_str(), timeout);
    else
        std::fprintf(stderr, "no painted window \"%s\" within %.0f s\n", prefix.c_str(), timeout);
    kill(child, SIGKILL);
    return 1;
}
