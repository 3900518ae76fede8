// The second client's questions: GetInputFocus, which every server answers at once unless a
// client holds it.
#include "support/x_round_trip.h"

#include <dlfcn.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>

#include "support/dl_symbol.h"

namespace {
// Opens an X connection of its own through libxcb, loaded with dlopen, and asks the server one
// small question at a time. The constructor fills a table of function pointers and connects only
// if all were found; otherwise connection_ stays null and Answers returns false. Answers keeps the
// number of an open question in asked_, so a call after a timeout goes on waiting for the same
// reply and sends nothing new.
struct Cookie {  // xcb's cookies: the request's sequence number
    unsigned sequence;
};
}  // namespace

struct XRoundTrip::Api {
    void *lib = nullptr;
    void *(*connect)(const char *, int *) = nullptr;
    int (*has_error)(void *) = nullptr;
    int (*fd)(void *) = nullptr;
    Cookie (*ask)(void *) = nullptr;  // xcb_get_input_focus
    int (*flush)(void *) = nullptr;
    int (*poll_reply)(void *, unsigned, void **, void **) = nullptr;
    void (*disconnect)(void *) = nullptr;
};


XRoundTrip::XRoundTrip(const std::string &display) : api_(new Api)
{
    Api &a = *api_;
    a.lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    LoadSymbol(a.lib, "xcb_connect", a.connect);
    LoadSymbol(a.lib, "xcb_connection_has_error", a.has_error);
    LoadSymbol(a.lib, "xcb_get_file_descriptor", a.fd);
    LoadSymbol(a.lib, "xcb_get_input_focus", a.ask);
    LoadSymbol(a.lib, "xcb_flush", a.flush);
    LoadSymbol(a.lib, "xcb_poll_for_reply", a.poll_reply);
    LoadSymbol(a.lib, "xcb_disconnect", a.disconnect);
    if (!a.connect || !a.has_error || !a.fd || !a.ask || !a.flush || !a.poll_reply || !a.disconnect)
        return;
    connection_ = a.connect(display.c_str(), nullptr);
    if (connection_ && a.has_error(connection_)) {
        // xcb_connect hands back an object even when it fails, and that too has to be released
        // through xcb_disconnect.
        a.disconnect(connection_);
        connection_ = nullptr;
    }
}

XRoundTrip::~XRoundTrip()
{
    // The disconnect function lives in the library, so it must run before dlclose.
    if (connection_)
        api_->disconnect(connection_);
    if (api_->lib)
        dlclose(api_->lib);
    delete api_;
}

bool XRoundTrip::Connected() const { return connection_ != nullptr; }

bool XRoundTrip::Answers(int timeout_ms)
{
    Api &a = *api_;
    if (!connection_)
        return false;
    if (!asked_) {
        asked_ = a.ask(connection_).sequence;
        // xcb only queues the request; without the flush the server might never see it while this
        // side waits.
        a.flush(connection_);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        void *reply = nullptr, *error = nullptr;
        if (a.poll_reply(connection_, asked_, &reply, &error)) {
            // Both belong to the caller, and free accepts the one that is null.
            free(reply);
            free(error);
            asked_ = 0;
            return true;
        }
        if (a.has_error(connection_))
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Waits only for the time left: with a limit of 500 ms and 120 gone, 380. Data that is not
        // the reply wakes it too, hence the loop. A timeout of 0 still checks once for a reply.
        pollfd p{a.fd(connection_), POLLIN, 0};
        poll(&p, 1, (int)left.count());
    }
}
