// A virtual X server for the windowing tests: Xvfb on a display it picks
// itself (-displayfd), so that parallel test runs never share one; stopped
// when the tests end, and with the test process should that die first.
#ifndef LUMO_SHELL_TESTS_XVFB_H
#define LUMO_SHELL_TESTS_XVFB_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace xvfb_test
{

class Xvfb
{
public:
    static constexpr int WIDTH = 640, HEIGHT = 480;

    ~Xvfb() { stop(); }

    // Starts the server and waits until it takes connections; the display
    // name is then ":N". False, with the reason in error(), on failure.
    bool start(int timeout_ms = 30000)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
        std::string fd = std::to_string(fds[1]);
        std::string screen = std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "x24";
        pid_ = fork();
        if (pid_ < 0) return fail("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            fcntl(fds[1], F_SETFD, 0); // Xvfb writes the display number here
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            // -br: a black root window, so that a blank screen is one colour.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-br",
                   "-nolisten", "tcp", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        struct pollfd p = {fds[0], POLLIN, 0};
        while (number.empty() || number.back() != '\n') {
            int r = poll(&p, 1, timeout_ms);
            if (r < 0 && errno == EINTR) continue;
            char c;
            if (r <= 0 || read(fds[0], &c, 1) != 1) break;
            number += c;
        }
        close(fds[0]);
        if (number.size() < 2 || number.back() != '\n') {
            stop();
            return fail("Xvfb did not report a display");
        }
        number.pop_back();
        display_ = ":" + number;
        return true;
    }

    void stop()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    const std::string &display() const { return display_; }
    const std::string &error() const { return error_; }

private:
    bool fail(const std::string &why)
    {
        error_ = why;
        return false;
    }
    pid_t pid_ = -1;
    std::string display_, error_;
};

// A screenshot in xwd's dump format, decoded far enough to read pixels of
// a 24- or 32-bit TrueColor screen.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

    // The number of distinct colours in a rectangle.
    size_t colours(int x0, int y0, int x1, int y1) const
    {
        std::set<uint32_t> seen;
        for (int y = y0; y < y1 && y < height; ++y)
            for (int x = x0; x < x1 && x < width; ++x)
                seen.insert(at(x, y));
        return seen.size();
    }

    // Decodes the dump; false when it is not one this can read.
    bool decode(const std::string &data)
    {
        auto card = [&](size_t i) {
            const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data()) + 4 * i;
            return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        };
        if (data.size() < 100) return false;
        uint32_t header_size = card(0), width_ = card(4), height_ = card(5), byte_order = card(7),
                 bits_per_pixel = card(11), bytes_per_line = card(12), colour_count = card(19);
        if (bits_per_pixel != 32) return false;
        size_t offset = header_size + static_cast<size_t>(colour_count) * 12;
        if (data.size() < offset + static_cast<size_t>(bytes_per_line) * height_) return false;
        width = static_cast<int>(width_);
        height = static_cast<int>(height_);
        pixels.resize(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            const unsigned char *row = reinterpret_cast<const unsigned char *>(data.data()) +
                                       offset + static_cast<size_t>(y) * bytes_per_line;
            for (int x = 0; x < width; ++x) {
                const unsigned char *p = row + 4 * x;
                uint32_t v =
                    byte_order == 0
                        ? (static_cast<uint32_t>(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0])
                        : (static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
                pixels[static_cast<size_t>(y) * width + x] = v & 0xFFFFFF;
            }
        }
        return true;
    }
};

} // namespace xvfb_test

#endif
