// The IDE peer library: the IDE side of the link, for the tests, lumodbg
// and lumodap. It listens on 127.0.0.1, starts the shell, accepts its
// connection, frames and acknowledges messages (peer_framing.cpp, and
// peer_process.cpp for the shell process), decodes the report texts
// (peer_reports.cpp) and writes project files (peer_project_file.cpp).
#ifndef LUMO_IDE_PEER_H
#define LUMO_IDE_PEER_H

#include <lumo/link_protocol.h>

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace lumo_ide
{

// The kind codes and the header of the link protocol (lumo/link_protocol.h).
using Kind = lumo::link::Kind;
using Header = lumo::link::Header;
using lumo::link::ACK;
using lumo::link::ADD_WATCH_VARIABLE;
using lumo::link::BREAK;
using lumo::link::BREAKPOINT_OPTIONS;
using lumo::link::CAPTURE_RETURN;
using lumo::link::CATCH_ERRORS;
using lumo::link::CLEAR_ALL_BREAKPOINTS;
using lumo::link::ERROR_MESSAGE;
using lumo::link::EVAL;
using lumo::link::GETVAR;
using lumo::link::LOG_MESSAGE;
using lumo::link::MESSAGE;
using lumo::link::REMOVE_WATCH_VARIABLE;
using lumo::link::RUN;
using lumo::link::RUN_TO_CURSOR;
using lumo::link::STEP_INTO;
using lumo::link::STEP_OUT;
using lumo::link::STEP_OVER;
using lumo::link::TOGGLE_BREAKPOINT;
using lumo::link::WATCHPOINT;

// How the shell is started.
struct StartOptions {
    std::string argv0;             // word 0; the program path when empty
    bool capture_output = false;   // stdout and stderr to files (else inherited)
    bool null_stdin = false;       // stdin from /dev/null (else inherited)
    std::string stdin_text;        // when not empty: stdin from a file holding this text
    std::vector<std::string> env;  // NAME=VALUE pairs set for the shell; a bare
                                   // NAME is removed from its environment
    std::string working_directory; // empty: the peer's own
    bool ignore_interrupt = false; // the shell ignores SIGINT (lumodbg debug
                                   // turns Ctrl+C into a pause instead)
    bool stream_output = false;    // stdout to a raw pseudo-terminal (so Tcl
                                   // flushes each line), stderr to a pipe;
                                   // read them through output_fd/error_fd
};

// The longest message the peer accepts from a shell (64 MiB): a header
// announcing more is refused (Io::error, with the reason in Peer::error())
// before anything is allocated or acknowledged.
constexpr int32_t MAX_PAYLOAD_BYTES = 64 * 1024 * 1024;

// Results of the receive operations.
enum class Io { ok, closed, timeout, error };

// What else a program watches while the peer waits for the shell on the link
// (a reply, an acknowledgement): a program that reads the shell's output
// itself must keep doing so there, or a shell blocked writing it never
// answers; and a wait must give way to a signal or a client that went away.
class LinkWaiter
{
public:
    virtual ~LinkWaiter() = default;
    // Descriptors to watch besides the link; -1 entries are skipped.
    virtual std::vector<int> descriptors() = 0;
    // fd is readable (or at its end). False gives the wait up, with the
    // reason in why.
    virtual bool ready(int fd, std::string &why) = 0;
};

class Peer
{
public:
    Peer();
    ~Peer(); // closes everything; a shell still running is killed
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port). False on failure,
    // with the reason in error().
    bool listen(uint16_t port = 0);
    uint16_t port() const { return port_; }
    void stop_listening();
    // Whether a connection attempt is waiting on the listening socket.
    bool connection_pending() const;

    // Starts program with words (words[0] is command-line word 1, the script).
    // An earlier shell of this peer is killed and its link closed.
    bool start(const std::string &program, const std::vector<std::string> &words,
               const StartOptions &options = StartOptions());
    pid_t pid() const { return pid_; }

    // Accepts the shell's connection. Gives up when timeout_ms passes (-1:
    // never) or when the shell ends first. A connection from another user
    // (or one whose user cannot be told) is closed at once and the wait goes
    // on; refused() says why the last one was.
    bool accept(int timeout_ms = -1);
    const std::string &refused() const { return refused_; }
    int link() const { return link_; }
    void close_link();

    // While waiting on the link, also serve waiter (nullptr: none). A wait
    // with no timeout of its own ends after limit_ms (-1: never). A wait that
    // the waiter gives up or that reaches the limit closes the link (the
    // exchange is left half done) and fails with Io::error, the reason in
    // error().
    void set_waiter(LinkWaiter *waiter, int limit_ms = -1)
    {
        waiter_ = waiter;
        wait_limit_ms_ = limit_ms;
    }

    // Framing, IDE side. timeout_ms -1 waits for ever.
    Io read_header(Header &header, int timeout_ms = -1);
    Io read_exact(void *data, size_t size, int timeout_ms = -1);
    bool send_header(int32_t kind, int32_t length = 0, int32_t reserved = 0);
    bool send_raw(const void *data, size_t size);
    bool send_signal(int32_t kind) { return send_header(kind); }
    bool send_ack() { return send_header(ACK); }
    // A message to the shell: header, the shell's acknowledgement, payload,
    // its second acknowledgement.
    bool send_message(const std::string &text, int timeout_ms = -1);
    // A message from the shell whose header was already read: acknowledges it,
    // reads the payload, acknowledges that.
    Io receive_payload(const Header &header, std::string &text, int timeout_ms = -1);
    // Reads a header and then the message it announces.
    Io receive_message(std::string &text, int timeout_ms = -1);
    // True when the shell closes the link without sending anything more.
    bool wait_closed(int timeout_ms = -1);

    // The shell process.
    bool running();
    // Exit status 0..255, 128 + signal when a signal ended it, -1 on timeout.
    int wait_exit(int timeout_ms = -1);
    void kill_shell();
    std::string stdout_text() const;
    std::string stderr_text() const;
    // With stream_output: the non-blocking read ends of the shell's stdout and
    // stderr (-1 otherwise or once closed). The stdout end reports EIO, not
    // end of file, once the shell and its children have closed it.
    int output_fd() const { return output_fd_; }
    int error_fd() const { return error_fd_; }
    void close_output();

    const std::string &error() const { return error_; }

private:
    bool reap(bool block);
    // Waits until the link is readable, serving the waiter. 1 readable, 0
    // timed out, -1 error or given up (link closed).
    int wait_link(long long deadline, bool limited);

    int listener_ = -1;
    int link_ = -1;
    int output_fd_ = -1;
    int error_fd_ = -1;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string capture_dir_;
    std::string error_;
    std::string refused_;
    LinkWaiter *waiter_ = nullptr;
    int wait_limit_ms_ = -1;
};

// ---------------------------------------------------------------- texts

// The error notification (ERROR_MESSAGE payload).
struct ErrorReport {
    std::string where;      // the frame description, or empty
    std::string error_info; // the global errorInfo
    std::string error_code; // the global errorCode
};
bool decode_error_report(const std::string &text, ErrorReport &report);

// The stop report, cut into its sections (tags removed); stop and returned
// are empty unless the IDE asked for them (lumo/link_protocol.h).
struct StopReport {
    std::string where, watch, locals, globals;
    std::string stop, returned;
    std::string hit; // the HIT section: "" from a shell never given breakpoint options
};
bool decode_stop_report(const std::string &text, StopReport &report);

// What a frame description (an info frame list) says about the position.
struct FramePosition {
    std::string type; // "source", "proc", "eval", ...
    std::string file;
    int line = -1;
    std::string proc;
    std::string cmd;
};
bool decode_frame(const std::string &description, FramePosition &position);

// The readable form of an error report, several lines, each ending in "\n".
std::string format_error_report(const ErrorReport &report);

// Serves an error notification whose ERROR_MESSAGE signal was read:
// receives the message, sends the one header the shell waits for, and
// gives the report in readable form (the raw text when it does not decode).
Io serve_error_report(Peer &peer, std::string &readable);

// The path made absolute against the current directory ("" stays "").
std::string absolute_path(const std::string &path);

// The directory of the running program, with a trailing slash.
std::string program_directory();
// The lumocon to start: $LUMOCON when set, else lumocon beside this program,
// else $LUMO_BIN_DIR/lumocon.
std::string shell_path();
// The same for the windowing shell: $LUMOWIN, else lumowin beside this
// program, else $LUMO_BIN_DIR/lumowin.
std::string windowing_shell_path();

// A project file naming sources, breakpoints (file, line) and
// watches; "" when it cannot be written. The caller removes it.
struct Breakpoint {
    std::string file;
    int line;
};
// catches: the CATCH element's list of error stops ("" for none);
// breakpoint_options: the BREAKPOINT_OPTIONS element's list (nullptr for no
// element; an empty list still asks the shell for the HIT section).
std::string write_project_file(const std::vector<std::string> &sources,
                               const std::vector<Breakpoint> &breakpoints = {},
                               const std::vector<std::string> &watches = {},
                               const std::string &catches = "",
                               const std::string *breakpoint_options = nullptr);
std::string xml_attribute_escape(const std::string &text);

} // namespace lumo_ide

#endif
