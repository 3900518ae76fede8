// The display relay: its socket, the connections it passes through, and the X protocol read just
// far enough to tell requests apart and learn the extensions' opcodes.
#include "support/x_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Stands between X clients and a real server as a display of its own, passing both directions on
// and able to end all connections at a chosen request. Start claims a display number, listens and
// launches one thread; there Run polls, Accept pairs a client with a new server connection, and
// FromClient and FromServer move whole messages from the in buffers to the out buffers. Matches
// follows the path set by CutAt, and when it completes Run calls CutAll. The links belong to that
// thread while it runs, so Stop joins it before touching them; mutex_ covers what CutAt, Cut and
// Trace share with it.
const int FIRST_DISPLAY = 300, LAST_DISPLAY = 999;  // above the numbers Xvfb picks first
const size_t QUEUE_LIMIT = 32u << 20;                // a side that stops reading holds the other back
const size_t TRACE_LINES_MAX = 50000;
const int QUERY_EXTENSION = 98;
const int REPLY = 1, GENERIC_EVENT = 35;

int ListenOn(const std::string &path, bool abstract)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
    // Both kinds count one byte beyond the path: the leading NUL of an abstract name, or the
    // closing NUL of a file's. "/tmp/.X11-unix/X300" has 19 characters, so 20 bytes of sun_path
    // are passed.
    socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (bind(fd, (sockaddr *)&address, size) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectTo(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (connect(fd, (sockaddr *)&address, sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    // Non-blocking only from here on, so that connect itself finishes or fails outright, while the
    // reads and writes in Run never stall the other links.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

std::string LockPath(int display) { return "/tmp/.X" + std::to_string(display) + "-lock"; }
std::string SocketPath(int display) { return "/tmp/.X11-unix/X" + std::to_string(display); }

}  // namespace

// One client's connection and the relay's own to the server, each direction with the bytes read
// but not yet whole (in) and those waiting to be written (out).
struct XRelay::Link {
    int id = 0;
    int client = -1, server = -1;
    std::string up_in, up_out, down_in, down_out;
    bool set_up = false, answered = false;  // the client's setup sent, the server's answer read
    bool big_endian = false;
    unsigned sequence = 0;
    std::map<unsigned, std::string> queried;  // extension names by the low 16 bits of their request

    // The caller must know that at + 1 lies inside b. The casts keep bytes above 0x7f from turning
    // negative; bytes 01 02 read as 0x0102 from a big-endian client and 0x0201 from a
    // little-endian one.
    unsigned U16(const std::string &b, size_t at) const
    {
        unsigned a = (unsigned char)b[at], c = (unsigned char)b[at + 1];
        return big_endian ? a << 8 | c : c << 8 | a;
    }
    unsigned U32(const std::string &b, size_t at) const
    {
        return big_endian ? U16(b, at) << 16 | U16(b, at + 2) : U16(b, at + 2) << 16 | U16(b, at);
    }
};

// Defined here and not in the header, because destroying links_ needs the complete Link.
XRelay::XRelay() = default;
XRelay::~XRelay() { Stop(); }

std::string XRelay::Start(const std::string &server)
{
    size_t colon = server.rfind(':');
    if (colon == std::string::npos)
        return "";
    // atoi stops at the first non-digit, so ":0.0" leads to display 0. Whether a server listens
    // there shows only when Accept connects to it.
    server_path_ = SocketPath(atoi(server.c_str() + colon + 1));
    for (int d = FIRST_DISPLAY; d <= LAST_DISPLAY && display_ < 0; d++) {
        // O_EXCL makes creating the lock the claim itself: of two processes trying the same number
        // one succeeds, and the other moves on to the next.
        int lock = open(LockPath(d).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
        if (lock < 0)
            continue;
        char pid[16];
        int n = snprintf(pid, sizeof(pid), "%10d\n", (int)getpid());  // as an X server writes it
        bool written = write(lock, pid, (size_t)n) == n;
        close(lock);
        unlink(SocketPath(d).c_str());  // a killed server's leftover: the lock was free
        // Clients try the abstract name first, then the file.
        int abstract = written ? ListenOn(SocketPath(d), true) : -1;
        int file = abstract >= 0 ? ListenOn(SocketPath(d), false) : -1;
        if (file < 0) {
            if (abstract >= 0)
                close(abstract);
            // Gives the number back, since the lock was made above but no socket could be had
            // under it.
            unlink(LockPath(d).c_str());
            continue;
        }
        close(abstract);  // the file alone: a client that finds no abstract name goes on to it
        listen_ = file;
        display_ = d;
    }
    // The pipe must exist before the thread starts, as Run polls it first and Stop has no other
    // way to wake it. On failure Stop removes the socket and the lock already made.
    if (display_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        Stop();
        return "";
    }
    thread_ = std::thread([this] { Run(); });
    return ":" + std::to_string(display_);
}

// Can be called again, as the destructor does after an explicit Stop: the thread is no longer
// joinable and the descriptors and display_ are back at -1, so each step finds nothing to do.
void XRelay::Stop()
{
    if (thread_.joinable()) {
        // Any byte will do, since Run returns on whatever event the pipe shows. The join has to
        // come before CutAll, which changes links_ and listen_ without a lock.
        char c = 0;
        if (write(wake_[1], &c, 1) != 1) {
        }
        thread_.join();
    }
    CutAll();
    for (int &fd : wake_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (display_ >= 0) {
        unlink(SocketPath(display_).c_str());
        unlink(LockPath(display_).c_str());
    }
    display_ = -1;
}

void XRelay::CutAt(const std::vector<Request> &path)
{
    std::lock_guard<std::mutex> hold(mutex_);
    path_ = path;
    // Counting starts afresh, so requests sent before this call do not count towards the path. An
    // empty path never cuts.
    passed_ = 0;
}

bool XRelay::Cut()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return cut_;
}

std::string XRelay::Trace()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return trace_;
}

// Runs either on the relay's thread or after it was joined. Bytes still waiting in a link's
// buffers are dropped with it.
void XRelay::CutAll()
{
    for (auto &link : links_) {
        for (int fd : {link->client, link->server})
            if (fd >= 0) {
                // Ends the connection itself, even if a forked child still holds a copy of the
                // descriptor; close alone would not.
                shutdown(fd, SHUT_RDWR);
                close(fd);
            }
    }
    links_.clear();
    if (listen_ >= 0)
        close(listen_);  // a later connection is refused, as by a server that went away
    listen_ = -1;
}

void XRelay::Accept()
{
    int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0)
        return;
    int server = ConnectTo(server_path_);
    if (server < 0) {
        // With no server to pair it with, the client sees its connection end at once, and no
        // half-made link enters links_.
        close(client);
        return;
    }
    auto link = std::make_unique<Link>();
    link->id = ++next_link_;
    link->client = client;
    link->server = server;
    links_.push_back(std::move(link));
}

// Called with mutex_ held, once for each whole request after the setup. It records the request,
// then advances passed_ if it is the step waited for; true means the last step was reached. Other
// requests may come between steps. For the path {1, 1} the first opcode 1 makes passed_ 1 of 2 and
// the second returns true.
bool XRelay::Matches(const Link &link, const unsigned char *request)
{
    const int opcode = request[0];
    std::string name;
    for (const auto &e : extensions_)
        if (e.second == opcode)
            name = e.first;
    // The limit is on characters, 50000 * 16 = 800000, tested before the line is added. An opcode
    // whose extension has not been learnt is written as a bare number.
    if (trace_.size() < TRACE_LINES_MAX * 16)
        trace_ += std::to_string(link.id) + " " + (name.empty() ? std::to_string(opcode) : name + ":" + std::to_string(request[1])) + "\n";
    if (passed_ >= path_.size())
        return false;
    const Request &step = path_[passed_];
    bool kind = step.extension.empty() ? opcode == step.opcode
                                       : name == step.extension && (step.opcode < 0 || request[1] == step.opcode);
    return kind && ++passed_ == path_.size();
}

// Moves the client's whole requests on to the server; false once the relay has cut.
bool XRelay::FromClient(Link &link)
{
    std::string &in = link.up_in;
    size_t at = 0;
    for (;;) {
        size_t left = in.size() - at, length;
        if (!link.set_up) {
            if (left < 12)
                break;
            link.big_endian = in[at] == 'B';
            // The setup is 12 bytes plus two strings, each padded to a multiple of 4. A name of 18
            // bytes and data of 16 give 12 + 20 + 16 = 48.
            length = 12 + (link.U16(in, at + 6) + 3) / 4 * 4 + (link.U16(in, at + 8) + 3) / 4 * 4;
        } else {
            if (left < 4)
                break;
            length = (size_t)link.U16(in, at + 2) * 4;
            if (length == 0) {  // a big request: the length follows, in the same units
                if (left < 8)
                    break;
                length = (size_t)link.U32(in, at + 4) * 4;
                // A length of 0 here would leave at where it is and the loop would never end; 8 is
                // the size of the header just read.
                if (length < 8)
                    length = 8;
            }
        }
        if (left < length)
            break;
        if (link.set_up) {
            // Counted only once the request is whole, so one that arrives in pieces is not counted
            // twice. The setup has no number and the first request after it is 1, as the server
            // counts.
            link.sequence++;
            const unsigned char *request = (const unsigned char *)in.data() + at;
            std::lock_guard<std::mutex> hold(mutex_);
            if (request[0] == QUERY_EXTENSION && length >= 8) {
                size_t n = link.U16(in, at + 4);
                // Keeps the name inside its own request when the stated length is too long.
                if (8 + n <= length)
                    link.queried[link.sequence & 0xffff] = in.substr(at + 8, n);
            }
            if (Matches(link, request)) {
                cut_ = true;
                // The request is not put into up_out. Requests queued there in the same pass are
                // not written either, as Run goes straight to CutAll.
                return false;
            }
        }
        link.set_up = true;
        link.up_out.append(in, at, length);
        at += length;
    }
    in.erase(0, at);
    return true;
}

// Moves the server's whole answers on to the client, learning the extensions' opcodes.
bool XRelay::FromServer(Link &link)
{
    std::string &in = link.down_in;
    size_t at = 0;
    for (;;) {
        size_t left = in.size() - at, length;
        if (!link.answered) {
            if (left < 8)
                break;
            length = 8 + (size_t)link.U16(in, at + 6) * 4;
        } else {
            if (left < 32)
                break;
            // The top bit marks an event sent by another client and is not part of the type.
            // Errors and plain events are 32 bytes; a reply or generic event adds its length field
            // in units of 4, so a field of 2 gives 40.
            int type = (unsigned char)in[at] & 0x7f;
            length = type == REPLY || type == GENERIC_EVENT ? 32 + (size_t)link.U32(in, at + 4) * 4 : 32;
        }
        if (left < length)
            break;
        if (link.answered && ((unsigned char)in[at] & 0x7f) == REPLY) {
            auto q = link.queried.find(link.U16(in, at + 2));
            if (q != link.queried.end()) {
                // Learnt before the reply is queued for the client, so the name is known by the
                // time a request using this opcode can follow. The map is shared, so it serves the
                // other connections too.
                if (in[at + 8])
                    extensions_[q->second] = (unsigned char)in[at + 9];
                link.queried.erase(q);
            }
        }
        link.answered = true;
        link.down_out.append(in, at, length);
        at += length;
    }
    in.erase(0, at);
    return true;
}

namespace {

// Reads what the socket has into the buffer; false at its end or on an error.
bool ReadInto(int fd, std::string &buffer)
{
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n > 0) {
            buffer.append(chunk, (size_t)n);
            // A short read means the socket is empty for now, which saves a further call just to
            // be told so.
            if (n < (ssize_t)sizeof(chunk))
                return true;
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

// Sends what the socket takes and leaves the rest in the buffer, for which Run then asks for
// POLLOUT. A full socket is no failure. MSG_NOSIGNAL turns a write to a departed peer into an
// error instead of a signal that would end the test.
bool WriteFrom(int fd, std::string &buffer)
{
    while (!buffer.empty()) {
        ssize_t n = send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        buffer.erase(0, (size_t)n);
    }
    return true;
}

}  // namespace

void XRelay::Run()
{
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        if (listen_ >= 0)
            fds.push_back({listen_, POLLIN, 0});
        for (auto &link : links_) {
            // Each side is read only while the other's queue is below the limit. POLLOUT is asked
            // for only when bytes wait, as a writable socket would otherwise make poll return at
            // once, over and over.
            short up = (short)((link->up_out.size() < QUEUE_LIMIT ? POLLIN : 0) | (link->down_out.empty() ? 0 : POLLOUT));
            short down = (short)((link->down_out.size() < QUEUE_LIMIT ? POLLIN : 0) | (link->up_out.empty() ? 0 : POLLOUT));
            fds.push_back({link->client, up, 0});
            fds.push_back({link->server, down, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        size_t i = 1;
        // i moves on only if the listener was put into fds, which leaves it at the first client's
        // entry either way.
        if (listen_ >= 0 && fds[i++].revents)
            Accept();
        bool cut = false;
        // Accept may just have added a link that has no entries in fds. With one older link fds
        // holds 4, so l = 1 arrives with i = 4 and 5 < 4 stops the loop; the new link is polled
        // next time.
        for (size_t l = 0; l < links_.size() && i + 1 < fds.size(); l++, i += 2) {
            Link &link = *links_[l];
            bool alive = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                alive = ReadInto(link.client, link.up_in);
                if (!FromClient(link))
                    cut = true;
            }
            if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
                // The read stands before alive so that it happens even when the client has just
                // left.
                alive = ReadInto(link.server, link.down_in) && alive;
                FromServer(link);
            }
            if (cut)
                break;
            alive = WriteFrom(link.server, link.up_out) && WriteFrom(link.client, link.down_out) && alive;
            if (!alive) {  // one side left: so does the other, as with the server itself
                close(link.client);
                close(link.server);
                // Only marked here and erased after the loop, as erasing now would put l and i out
                // of step.
                link.client = link.server = -1;
            }
        }
        if (cut) {
            CutAll();
            // With no listener and no links left, the next poll waits on the wake pipe alone until
            // Stop.
            continue;
        }
        for (size_t l = 0; l < links_.size();)
            if (links_[l]->client < 0)
                links_.erase(links_.begin() + (long)l);
            else
                l++;
    }
}
