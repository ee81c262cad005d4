// DAP framing: see dap_transport.h.
#include "dap_transport.h"

#include <errno.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace lumo_dap
{

bool Transport::fill()
{
    // One read of at most 64 KiB per call; the caller decides when to call again.
    char chunk[65536];
    for (;;) {
        ssize_t n = read(in_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A non-blocking descriptor with nothing ready is not an end: true, with nothing added.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        size_t got = static_cast<size_t>(n);
        // Bytes of a refused body are dropped from the front of the chunk first, e.g. discard_ 100
        // and a 300-byte read keep 200 bytes and leave discard_ at 0.
        size_t skip = discard_ < got ? discard_ : got;
        discard_ -= skip;
        buffer_.append(chunk + skip, got - skip);
        return true;
    }
}

namespace
{

std::string lower(std::string text)
{
    // Passes through unsigned char so bytes above 127 are valid arguments to tolower.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string &text)
{
    // Only spaces and tabs are trimmed; an all-blank line gives "".
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

} // namespace

// Reads the header block. A block without a usable Content-Length is a fault;
// it is dropped and reading goes on after it.
bool Transport::next_header(Incoming &incoming)
{
    size_t end = buffer_.find("\r\n\r\n");
    size_t end_length = 4;
    if (end == std::string::npos) {
        // Headers ended by bare newlines are accepted too.
        end = buffer_.find("\n\n");
        end_length = 2;
        if (end == std::string::npos) {
            // With no header end in over 64 KiB, everything buffered is dropped and one fault is
            // reported; shorter input just waits for more.
            if (buffer_.size() > 65536) {
                buffer_.clear();
                incoming.kind = Incoming::fault;
                incoming.error = "header block too long; input dropped";
                return true;
            }
            return false;
        }
    }
    std::string block = buffer_.substr(0, end);
    // The block and its terminator leave the buffer before parsing, so a faulty block is still
    // stepped past.
    buffer_.erase(0, end + end_length);
    long long length = -1;
    std::string bad;
    size_t at = 0;
    // Runs while at <= size so the last line without a newline is read too; setting at to size + 1
    // ends the loop.
    while (at <= block.size()) {
        size_t nl = block.find('\n', at);
        std::string line = block.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? block.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trim(line).empty()) continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            bad = "header line without a colon: \"" + line.substr(0, 80) + "\"";
            continue;
        }
        // The header name is matched case-insensitively; any other header is ignored.
        if (lower(trim(line.substr(0, colon))) != "content-length") continue;
        std::string value = trim(line.substr(colon + 1));
        char *stop = nullptr;
        errno = 0;
        long long n = value.empty() ? -1 : std::strtoll(value.c_str(), &stop, 10);
        // The value must be digits only, with no overflow and no sign making it negative ("12x" is
        // bad); a later valid line overrides an earlier one, and a bad line matters only when no
        // valid one appears.
        if (value.empty() || *stop || errno || n < 0)
            bad = "bad Content-Length \"" + value.substr(0, 40) + "\"";
        else
            length = n;
    }
    if (length < 0) {
        incoming.kind = Incoming::fault;
        incoming.error = bad.empty() ? "message without a Content-Length header" : bad;
        return true;
    }
    if (static_cast<unsigned long long>(length) > max_body) {
        // The part of the oversized body already buffered is erased now and the rest is skipped by
        // fill, e.g. a 100 MiB body with 1 MiB buffered leaves discard_ at 99 MiB.
        size_t have = buffer_.size() < static_cast<size_t>(length) ? buffer_.size()
                                                                   : static_cast<size_t>(length);
        buffer_.erase(0, have);
        discard_ = static_cast<size_t>(length) - have;
        incoming.kind = Incoming::fault;
        incoming.error = "message body of " + std::to_string(length) + " bytes is too large";
        return true;
    }
    body_length_ = static_cast<size_t>(length);
    in_body_ = true;
    // Not yet a result: next goes on to wait for the body, keeping in_body_ and body_length_
    // across calls.
    return false;
}

bool Transport::next(Incoming &incoming)
{
    // Reset so that no field of an earlier result is left over.
    incoming = Incoming();
    if (!in_body_) {
        if (next_header(incoming)) return true;
        if (!in_body_) return false;
    }
    if (buffer_.size() < body_length_) return false;
    std::string body = buffer_.substr(0, body_length_);
    buffer_.erase(0, body_length_);
    in_body_ = false;
    // Parses without exceptions; invalid JSON yields a discarded value instead of a throw.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        log("-> ", body);
        incoming.kind = Incoming::fault;
        incoming.error = "message body is not valid JSON";
        return true;
    }
    log("-> ", body);
    incoming.kind = Incoming::message;
    incoming.body = std::move(parsed);
    return true;
}

bool Transport::send(const json &message)
{
    // Compact output, non-ASCII kept as UTF-8, and invalid UTF-8 replaced rather than thrown on.
    std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    log("<- ", body);
    // Content-Length counts the bytes of the body as dumped, not characters.
    std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const char *p = framed.data();
    size_t left = framed.size();
    // write may take only part of the buffer, so the loop goes on from where it stopped; 0 or an
    // error means the client is gone.
    while (left > 0) {
        ssize_t n = write(out_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void Transport::log(const char *direction, const std::string &text)
{
    if (!trace_) return;
    fputs(direction, trace_);
    fwrite(text.data(), 1, text.size(), trace_);
    fputc('\n', trace_);
    fflush(trace_);
}

std::string take_complete_utf8(std::string &pending)
{
    // Look back at most three bytes for the lead byte of a sequence that the
    // chunk cut short.
    size_t n = pending.size();
    size_t keep = 0;
    // E.g. "ab\xE2\x82": 0x82 is a continuation byte, 0xE2 needs 3 bytes but only 2 are there, so
    // keep is 2, "ab" is returned and the two bytes stay pending.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(pending[n - back]);
        if ((c & 0xC0) == 0x80) continue; // continuation byte
        size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        // A complete sequence, an ASCII byte or a lone continuation byte within reach leaves keep
        // at 0, and all of pending is returned.
        if (need > back) keep = back;
        break;
    }
    std::string out = pending.substr(0, n - keep);
    pending.erase(0, n - keep);
    return out;
}

} // namespace lumo_dap
