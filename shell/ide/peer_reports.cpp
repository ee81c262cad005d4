// The IDE peer library, the report texts (see peer.h): the stop and error
// reports cut into their parts, frame descriptions read, errors made readable.
#include "peer.h"
#include "tcl_words.h"

#include <lumo/link_protocol.h>

#include <stdlib.h>

#include <sstream>

namespace lumo_ide
{

namespace tag = lumo::link::tag;

namespace
{

// Matches only when open starts exactly at from, with nothing skipped, and takes the text up to
// the first close after it. On success from moves past close; on failure neither from nor out
// changes. For example, "OPENabcCLOSEx" from 0 gives "abc" and from 12.
bool between(const std::string &text, const std::string &open, const std::string &close,
             size_t &from, std::string &out)
{
    if (text.compare(from, open.size(), open) != 0) return false;
    size_t start = from + open.size();
    size_t end = text.find(close, start);
    if (end == std::string::npos) return false;
    out = text.substr(start, end - start);
    from = end + close.size();
    return true;
}

} // namespace

bool decode_error_report(const std::string &text, ErrorReport &report)
{
    size_t at = 0;
    // The report must begin with the WHERE section, then the message heading right after it.
    if (!between(text, tag::WHERE, tag::WHERE_END, at, report.where)) return false;
    const std::string head = std::string(tag::MESSAGE) + tag::ERROR_HEADING;
    const std::string middle = tag::CODE_HEADING;
    const std::string tail = std::string("\n") + tag::MESSAGE_END;
    if (text.compare(at, head.size(), head) != 0) return false;
    // This length check comes before the tail compare, so that text.size() - tail.size() cannot
    // wrap around on a short text.
    if (text.size() < at + head.size() + middle.size() + tail.size()) return false;
    if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
    size_t body = at + head.size();
    // The last code heading is taken as the separator, so error text that itself contains the
    // heading stays in error_info. A heading found only before the body is rejected.
    size_t split = text.rfind(middle);
    if (split == std::string::npos || split < body) return false;
    report.error_info = text.substr(body, split - body);
    size_t code = split + middle.size();
    // The code runs up to the tail, so the "\n" before MESSAGE_END is not part of it.
    report.error_code = text.substr(code, text.size() - tail.size() - code);
    return true;
}

namespace
{

// An optional section "[OPEN]N text[/CLOSE]" whose text is N bytes long.
bool sized_section(const std::string &text, const std::string &open, const std::string &close,
                   size_t &from, std::string &out)
{
    // A missing section counts as success and leaves out untouched; only a section that is present
    // but malformed fails.
    if (text.compare(from, open.size(), open) != 0) return true; // absent
    size_t start = from + open.size();
    size_t space = text.find(' ', start);
    if (space == std::string::npos || space == start) return false;
    // The byte count comes before the first space, so the content may hold any text, even the
    // close tag itself, and is not searched. For example, "3 abc" followed by close yields "abc".
    size_t length = strtoul(text.substr(start, space - start).c_str(), nullptr, 10);
    size_t end = space + 1 + length;
    // The end is checked against the size before the compare, so an overlong count fails instead
    // of reading past the text.
    if (end > text.size() || text.compare(end, close.size(), close) != 0) return false;
    out = text.substr(space + 1, length);
    from = end + close.size();
    return true;
}

} // namespace

bool decode_stop_report(const std::string &text, StopReport &report)
{
    size_t at = 0;
    // The four bracketed sections are required in this order, followed by the three optional sized
    // ones. at == text.size() rejects trailing bytes, and a section out of order also fails the
    // whole decode.
    return between(text, tag::WHERE, tag::WHERE_END, at, report.where) &&
           between(text, tag::WATCH, tag::WATCH_END, at, report.watch) &&
           between(text, tag::LOCALS, tag::LOCALS_END, at, report.locals) &&
           between(text, tag::GLOBALS, tag::GLOBALS_END, at, report.globals) &&
           sized_section(text, tag::STOP, tag::STOP_END, at, report.stop) &&
           sized_section(text, tag::RETURN, tag::RETURN_END, at, report.returned) &&
           sized_section(text, tag::HIT, tag::HIT_END, at, report.hit) && at == text.size();
}

bool decode_frame(const std::string &description, FramePosition &position)
{
    std::vector<std::string> words;
    // The description is a Tcl list of key/value pairs; unknown keys are ignored, and an odd final
    // word is ignored too.
    if (!split_list(description, words)) return false;
    // The position is reset first, so keys that are missing keep their default values instead of
    // values from an earlier call.
    position = FramePosition();
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        const std::string &key = words[i], &value = words[i + 1];
        if (key == "type")
            position.type = value;
        else if (key == "file")
            position.file = value;
        else if (key == "line")
            position.line = atoi(value.c_str());
        else if (key == "proc")
            position.proc = value;
        else if (key == "cmd")
            position.cmd = value;
    }
    // Succeeds with at least one pair, even when none of its keys is known.
    return words.size() >= 2;
}

std::string format_error_report(const ErrorReport &report)
{
    std::string out = "==== the script failed ====\n";
    if (!report.where.empty()) {
        FramePosition position;
        // A position without a file, or one that does not decode, is shown as the raw WHERE text
        // instead.
        if (decode_frame(report.where, position) && !position.file.empty()) {
            out += "position: " + position.file;
            if (position.line >= 0) out += ", line " + std::to_string(position.line);
            if (!position.proc.empty()) out += ", in " + position.proc;
            out += "\n";
        } else {
            out += "position: " + report.where + "\n";
        }
    }
    out += "error message:\n";
    std::istringstream lines(report.error_info);
    std::string line;
    // Each line of the error info is indented by four spaces; getline drops the newlines, and an
    // empty error_info adds no lines.
    while (std::getline(lines, line))
        out += "    " + line + "\n";
    out += "error code: " + report.error_code + "\n";
    return out;
}

Io serve_error_report(Peer &peer, std::string &readable)
{
    std::string text;
    Io io = peer.receive_message(text);
    if (io != Io::ok) return io;
    // The ack goes out before decoding, so the shell is answered even when the report is
    // unreadable; a failed ack is reported as a closed link.
    if (!peer.send_ack()) return Io::closed;
    ErrorReport report;
    readable = decode_error_report(text, report) ? format_error_report(report)
                                                 : "==== the script failed ====\n" + text + "\n";
    return Io::ok;
}

} // namespace lumo_ide
