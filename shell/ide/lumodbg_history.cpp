// The prompt's history file: see lumodbg_history.h. The line editor's own
// read_history and write_history open the name as it is, following a
// symbolic link planted there; this file opens it with O_NOFOLLOW and
// writes the same format (a header line, then one entry a line with
// white space, backslashes and control bytes as \ooo).
#include "lumodbg_history.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace lumo_ide
{

namespace
{

const char HEADER[] = "_HiStOrY_V2_";

// Opens the file without following a link, and only when it is a regular
// file of this user with no other name (a hard link to someone else's file
// is not written through). -1 otherwise.
int open_own_file(const std::string &path, int flags)
{
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

bool escaped(unsigned char c)
{
    return c <= ' ' || c == '\\' || c == 0x7f;
}

std::string encode(const char *line)
{
    std::string out;
    for (const char *p = line; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!escaped(c)) {
            out += static_cast<char>(c);
            continue;
        }
        char octal[5] = {'\\', static_cast<char>('0' + (c >> 6)),
                         static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7)),
                         0};
        out += octal;
    }
    return out;
}

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

std::string decode(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 3 < line.size() && is_octal(line[i + 1]) &&
            is_octal(line[i + 2]) && is_octal(line[i + 3])) {
            out += static_cast<char>(((line[i + 1] - '0') << 6) | ((line[i + 2] - '0') << 3) |
                                     (line[i + 3] - '0'));
            i += 3;
        } else {
            out += line[i];
        }
    }
    return out;
}

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t r = write(fd, text.data() + done, text.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

} // namespace

std::string history_path()
{
    const char *home = getenv("HOME");
    std::string dir = home ? home : "";
    if (dir.empty()) {
        // Not the current directory: the password database's home, or none.
        struct passwd *pw = getpwuid(geteuid());
        if (pw && pw->pw_dir) dir = pw->pw_dir;
    }
    if (dir.empty() || dir[0] != '/') return "";
    return dir + "/.lumodbg_history";
}

void load_history(const std::string &path)
{
    if (path.empty()) return;
    int fd = open_own_file(path, O_RDONLY);
    if (fd < 0) return;
    std::string text;
    char chunk[8192];
    for (;;) {
        ssize_t r = read(fd, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        text.append(chunk, static_cast<size_t>(r));
    }
    close(fd);
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first && line == HEADER) {
            first = false;
            continue;
        }
        first = false;
        if (!line.empty()) add_history(decode(line).c_str());
    }
}

bool save_history(const std::string &path)
{
    if (path.empty()) return false;
    int fd = open_own_file(path, O_WRONLY | O_CREAT);
    if (fd < 0) return false;
    std::string text = std::string(HEADER) + "\n";
    for (int i = 0; i < history_length; ++i) {
        HIST_ENTRY *entry = history_get(history_base + i);
        if (entry && entry->line) text += encode(entry->line) + "\n";
    }
    bool ok = ftruncate(fd, 0) == 0 && write_all(fd, text);
    ok = close(fd) == 0 && ok;
    return ok;
}

} // namespace lumo_ide
