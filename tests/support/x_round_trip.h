// Another X client's view of the server: whether it answers a request while the program under
// test is, say, stopped. Through libxcb loaded at run time (the tests link no X library).
#pragma once
#include <string>

class XRoundTrip {
public:
    // Connects to the display.
    explicit XRoundTrip(const std::string &display);
    ~XRoundTrip();
    XRoundTrip(const XRoundTrip &) = delete;
    XRoundTrip &operator=(const XRoundTrip &) = delete;
    // True when connected.
    bool Connected() const;
    // Asks the server a question (unless one is still unanswered) and waits up to timeout_ms for
    // the answer: true when it came. A question unanswered in time stays asked.
    bool Answers(int timeout_ms);

private:
    struct Api;
    Api *api_;
    void *connection_ = nullptr;
    unsigned asked_ = 0;  // the sequence number of the unanswered question, 0 for none
};
