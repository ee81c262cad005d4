// The IDE peer library, the project file (see peer.h): the XML document that
// names the shell's sources, breakpoints and watches.
#include "peer.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

namespace lumo_ide
{

// Each of the five XML special characters becomes its entity, and tab, newline and CR become
// character references, so that an XML parser's attribute normalisation cannot turn them into
// spaces. All other bytes, UTF-8 included, are copied as they are; for example `a"b<c` becomes
// `a&quot;b&lt;c`.
std::string xml_attribute_escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string write_project_file(const std::vector<std::string> &sources,
                               const std::vector<Breakpoint> &breakpoints,
                               const std::vector<std::string> &watches, const std::string &catches,
                               const std::string *breakpoint_options)
{
    const char *tmp = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkstemps replaces the six X's and keeps the
    // last 4 characters (".xml") as they are, which is the 4 passed below.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumodbg-XXXXXX.xml";
    // mkstemps rewrites the template in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own data.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), 4);
    // An empty path is the only failure signal callers get, here and after a failed write.
    if (fd < 0) return "";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROJECT>\n";
    for (const std::string &s : sources)
        xml += "  <SOURCES value=\"" + xml_attribute_escape(s) + "\"/>\n";
    for (const Breakpoint &b : breakpoints)
        xml += "  <BREAKPOINTS value=\"" + xml_attribute_escape(b.file) + "," +
               std::to_string(b.line) + "\"/>\n";
    for (const std::string &w : watches)
        xml += "  <WATCHVARIABLE value=\"" + xml_attribute_escape(w) + "\"/>\n";
    if (!catches.empty()) xml += "  <CATCH value=\"" + xml_attribute_escape(catches) + "\"/>\n";
    if (breakpoint_options)
        xml +=
            "  <BREAKPOINT_OPTIONS value=\"" + xml_attribute_escape(*breakpoint_options) + "\"/>\n";
    xml += "</PROJECT>\n";
    const char *p = xml.data();
    size_t left = xml.size();
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR is
    // retried, and any other error or a zero write removes the partial file so that no
    // half-written project is left.
    while (left > 0) {
        ssize_t r = write(fd, p, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            close(fd);
            unlink(name.data());
            return "";
        }
        p += r;
        left -= static_cast<size_t>(r);
    }
    close(fd);
    // The file stays on disk after the descriptor is closed; removing it is up to the caller (the
    // session unlinks it once the shell has read it).
    return std::string(name.data());
}

} // namespace lumo_ide
