// A display of its own in front of a real X server: it passes every connection through and, at a
// chosen request, ends them all at once as the server's death does, refusing later ones. A
// killed server cannot be made to die at a given step of its client; this can.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class XRelay {
public:
    // A request of the client's: a core one by its opcode (extension empty), or one of the
    // named extension by its minor opcode (-1: any of the extension's).
    struct Request {
        std::string extension;
        int opcode;
    };

    XRelay();
    ~XRelay();
    XRelay(const XRelay &) = delete;
    XRelay &operator=(const XRelay &) = delete;
    // Takes a free display number and relays it to server (":N"); its own name (":M"), or "".
    std::string Start(const std::string &server);
    // From now on, ends every connection at the last request of the path, sent by any of them
    // once each earlier one was sent in turn (the second window made: {create, create}); that
    // request never reaches the server.
    void CutAt(const std::vector<Request> &path);
    // Whether the connections were ended.
    bool Cut();
    // The requests sent so far, one line each ("connection opcode" or "connection EXT:minor").
    std::string Trace();
    void Stop();

private:
    struct Link;
    void Run();
    void Accept();
    bool FromClient(Link &link);
    bool FromServer(Link &link);
    bool Matches(const Link &link, const unsigned char *request);
    void CutAll();

    std::string server_path_;
    int listen_ = -1, wake_[2] = {-1, -1};
    int display_ = -1;
    std::thread thread_;
    std::vector<std::unique_ptr<Link>> links_;
    int next_link_ = 0;
    std::mutex mutex_;  // guards what follows
    std::map<std::string, int> extensions_;  // name to major opcode, from the server's answers
    std::vector<Request> path_;
    size_t passed_ = 0;  // the steps of the path seen so far
    bool cut_ = false;
    std::string trace_;
};
