// The Debug Adapter Protocol's base framing: each message is a JSON body
// preceded by header lines ("Content-Length: N") and an empty line, over a
// pair of file descriptors (standard input and output, or one TCP socket).
#ifndef LUMO_DAP_TRANSPORT_H
#define LUMO_DAP_TRANSPORT_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <string>

namespace lumo_dap
{

using json = nlohmann::json;

// One thing taken out of the input stream: a parsed message, or a fault that
// the adapter answers with an error response.
struct Incoming {
    enum Kind { message, fault } kind = message;
    json body;         // the parsed message (kind message)
    std::string error; // what was wrong (kind fault)
};

class Transport
{
public:
    Transport(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}

    int in_fd() const { return in_; }
    // Reads what is available now (one read). False at end of input or on a
    // read error.
    bool fill();
    // Takes the next complete message or fault out of what was read; false
    // when more input is needed.
    bool next(Incoming &incoming);
    // Writes one message (framed); false when the client is gone. Text that is
    // not valid UTF-8 goes out with replacement characters.
    bool send(const json &message);

    // A body larger than this is refused (and skipped) rather than held.
    static const size_t max_body = 64u << 20;

    // Every message in and out is also written to this file, one line each
    // ("-> " from the client, "<- " to it); nullptr for none.
    void set_trace(FILE *trace) { trace_ = trace; }

private:
    void log(const char *direction, const std::string &text);

    FILE *trace_ = nullptr;
    bool next_header(Incoming &incoming);

    int in_, out_;
    std::string buffer_;
    size_t body_length_ = 0; // length of the body being awaited
    bool in_body_ = false;
    size_t discard_ = 0; // bytes of a refused body still to skip
};

// Splits raw process output into text that ends on a whole UTF-8 sequence;
// the tail of an unfinished sequence stays in pending for the next chunk.
std::string take_complete_utf8(std::string &pending);

} // namespace lumo_dap

#endif
