// The IDE peer library, the link (see peer.h): listening, accepting the
// shell's connection, and the framing of headers and acknowledged messages.
#include "peer.h"
#include "peer_listen.h"
#include "peer_uid.h"
#include "peer_wait.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

namespace lumo_ide
{

using namespace detail;

Peer::Peer() {}

// The shell is killed only after the link and its output ends are closed. The capture files are
// unlinked before the directory because rmdir only removes an empty directory; a file that was
// never made just fails to unlink.
Peer::~Peer()
{
    close_link();
    close_output();
    stop_listening();
    if (pid_ > 0 && !exited_) {
        kill_shell();
    }
    if (!capture_dir_.empty()) {
        unlink((capture_dir_ + "/stdout").c_str());
        unlink((capture_dir_ + "/stderr").c_str());
        unlink((capture_dir_ + "/stdin").c_str());
        rmdir(capture_dir_.c_str());
    }
}

bool Peer::listen(uint16_t port)
{
    // A second listen replaces the earlier socket instead of leaking it.
    stop_listening();
    uint16_t bound = 0;
    int fd = listen_loopback(port, bound, error_);
    if (fd < 0) return false;
    // The port actually bound, so listen(0) reports the free port the kernel chose.
    port_ = bound;
    listener_ = fd;
    return true;
}

void Peer::stop_listening()
{
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
}

bool Peer::connection_pending() const
{
    if (listener_ < 0) return false;
    struct pollfd p = {listener_, POLLIN, 0};
    // A zero timeout, so this only checks and never waits.
    return poll(&p, 1, 0) > 0;
}

bool Peer::accept(int timeout_ms)
{
    if (listener_ < 0) {
        error_ = "not listening";
        return false;
    }
    long long deadline = deadline_for(timeout_ms);
    for (;;) {
        int slice = left_ms(deadline);
        // Polling in slices of at most 50 ms lets each pass notice a shell that ended or a
        // deadline that passed, even when the wait itself has no limit.
        if (slice < 0 || slice > 50) slice = 50;
        struct pollfd p = {listener_, POLLIN, 0};
        int r = poll(&p, 1, slice);
        if (r < 0 && errno != EINTR) {
            error_ = std::string("poll: ") + strerror(errno);
            return false;
        }
        if (r > 0) {
            // Close-on-exec keeps the link out of shells that this peer starts later.
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // EAGAIN covers a connection that went away between poll and accept; the wait goes
                // on.
                if (errno == EINTR || errno == EAGAIN) continue;
                error_ = std::string("accept: ") + strerror(errno);
                return false;
            }
            // Only the shell, which runs as this user: another local user
            // connecting first could forge its reports or read ours.
            std::string why;
            if (!connection_from_own_user(fd, why)) {
                close(fd);
                refused_ = "refused " + why;
                continue;
            }
            int one = 1;
            // Headers are 12 bytes and each waits for an acknowledgement, so they are sent at once
            // rather than held back to be merged.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            link_ = fd;
            return true;
        }
        // The last refusal is added to the final error, so a timeout also says why an earlier
        // connection was turned away.
        std::string refused = refused_.empty() ? "" : " (" + refused_ + ")";
        // This check only applies when this peer started a shell; running() also reaps it.
        if (pid_ > 0 && !running()) {
            error_ = "the shell ended before it connected" + refused;
            return false;
        }
        if (deadline >= 0 && left_ms(deadline) == 0) {
            error_ = "timed out waiting for the shell to connect" + refused;
            return false;
        }
    }
}

void Peer::close_link()
{
    if (link_ >= 0) close(link_);
    link_ = -1;
}

// The link is always entry 0 and is checked first, so a reply wins over waiter work. Each other
// ready descriptor goes to the waiter until one gives up. A waiter that returns false with no
// reason gets a generic one. When every one was served, the poll runs again with the same
// deadline.
int Peer::wait_link(long long deadline, bool limited)
{
    if (!waiter_) return wait_readable(link_, deadline);
    for (;;) {
        std::vector<struct pollfd> fds = {{link_, POLLIN, 0}};
        for (int fd : waiter_->descriptors())
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        int r = poll(fds.data(), fds.size(), left_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // Without the wait limit, a timeout is the caller's own and leaves the link open.
        if (r == 0 && !limited) return 0;
        std::string why;
        if (r == 0) {
            // Whole seconds by integer division: a limit of 30000 ms reads "30 s", and 1500 ms
            // reads "1 s".
            why = "the shell did not answer within " + std::to_string(wait_limit_ms_ / 1000) + " s";
        } else {
            // Any revents counts, including hang-up, so recv then reports a closed link.
            if (fds[0].revents) return 1;
            for (size_t i = 1; i < fds.size() && why.empty(); ++i)
                if (fds[i].revents && !waiter_->ready(fds[i].fd, why) && why.empty())
                    why = "the wait for the shell was given up";
            if (why.empty()) continue;
        }
        error_ = why;
        // The exchange is left half done, so the link is closed and cannot be reused out of step.
        close_link();
        return -1;
    }
}

Io Peer::read_exact(void *data, size_t size, int timeout_ms)
{
    if (link_ < 0) return Io::closed;
    // The limit applies only when the caller gave no timeout. With timeout -1 and a 5000 ms limit,
    // the wait is capped at 5000 ms and fails as Io::error, not Io::timeout. The deadline is fixed
    // once, so partial reads do not restart it.
    bool limited = timeout_ms < 0 && wait_limit_ms_ >= 0;
    long long deadline = deadline_for(limited ? wait_limit_ms_ : timeout_ms);
    unsigned char *p = static_cast<unsigned char *>(data);
    size_t got = 0;
    while (got < size) {
        int w = wait_link(deadline, limited);
        if (w == 0) return Io::timeout;
        if (w < 0) return Io::error;
        ssize_t r = recv(link_, p + got, size - got, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A reset by the shell counts as the link closing.
        if (r < 0) return errno == ECONNRESET ? Io::closed : Io::error;
        if (r == 0) return Io::closed;
        got += static_cast<size_t>(r);
    }
    return Io::ok;
}

Io Peer::read_header(Header &header, int timeout_ms)
{
    // Three native int32 fields with no byte-order conversion: kind, length, reserved.
    int32_t fields[3];
    Io io = read_exact(fields, sizeof fields, timeout_ms);
    if (io == Io::ok) {
        header.kind = fields[0];
        header.length = fields[1];
        header.reserved = fields[2];
    }
    return io;
}

bool Peer::send_raw(const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a write to a link the shell closed fail with an error instead of
        // raising SIGPIPE in the peer.
        ssize_t r = send(link_, p + sent, size - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        // A zero-byte send is treated as failure so the loop cannot spin.
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

bool Peer::send_header(int32_t kind, int32_t length, int32_t reserved)
{
    int32_t fields[3] = {kind, length, reserved};
    return send_raw(fields, sizeof fields);
}

bool Peer::send_message(const std::string &text, int timeout_ms)
{
    Header h;
    if (!send_header(MESSAGE, static_cast<int32_t>(text.size()))) return false;
    // Any reply other than ACK fails the send, including an error report or a closed link.
    if (read_header(h, timeout_ms) != Io::ok || h.kind != ACK) return false;
    if (!send_raw(text.data(), text.size())) return false;
    if (read_header(h, timeout_ms) != Io::ok || h.kind != ACK) return false;
    return true;
}

Io Peer::receive_payload(const Header &header, std::string &text, int timeout_ms)
{
    // The length is checked before anything is acknowledged or allocated, so a length of -1 or of
    // 100 MiB is refused and the shell is left waiting.
    if (header.length < 0 || header.length > MAX_PAYLOAD_BYTES) {
        error_ = "the shell announced a message of " + std::to_string(header.length) +
                 " bytes; the limit is " + std::to_string(MAX_PAYLOAD_BYTES);
        return Io::error;
    }
    if (!send_ack()) return Io::closed;
    // The text is sized first and then filled in place. For length 0, read_exact returns ok
    // without reading.
    text.assign(static_cast<size_t>(header.length), '\0');
    Io io = read_exact(&text[0], text.size(), timeout_ms);
    if (io != Io::ok) return io;
    if (!send_ack()) return Io::closed;
    return Io::ok;
}

Io Peer::receive_message(std::string &text, int timeout_ms)
{
    Header h;
    Io io = read_header(h, timeout_ms);
    if (io != Io::ok) return io;
    // Any other kind, such as an ERROR_MESSAGE signal, is left for the caller: the header is
    // consumed and the kind is named in error().
    if (h.kind != MESSAGE) {
        error_ = "expected a message header, got kind " + std::to_string(h.kind);
        return Io::error;
    }
    return receive_payload(h, text, timeout_ms);
}

bool Peer::wait_closed(int timeout_ms)
{
    char byte;
    // This consumes one byte. Data, a timeout or an error all give false, and a byte that arrived
    // is lost.
    return read_exact(&byte, 1, timeout_ms) == Io::closed;
}

} // namespace lumo_ide
