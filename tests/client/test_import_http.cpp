// Downloading the disc image with resume, against a tiny HTTP server of the test's own on
// 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/platform/import.h"
#include "support/builders/pak_builder.h"
#include "support/capture.h"
#include "support/process.h"

// Answers each request with the raw bytes the handler returns, then closes the connection.
class HttpServer {
public:
    using Handler = std::function<std::string(const std::string &request, int index)>;

    explicit HttpServer(Handler handler) : handler_(std::move(handler))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(fd_, (sockaddr *)&a, sizeof(a)) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, (sockaddr *)&a, &len) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~HttpServer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                request.append(buffer, (size_t)n);
            }
            int index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                index = (int)requests_.size();
                requests_.push_back(request);
            }
            std::string reply = handler_(request, index);
            for (size_t at = 0; at < reply.size();) {
                ssize_t n = send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += (size_t)n;
            }
            shutdown(c, SHUT_RDWR);
            close(c);
        }
    }

    Handler handler_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

static std::string Image(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 31 + i / 251);
    return s;
}

// The first byte a request's Range asks for; 0 without one.
static long RangeStart(const std::string &request)
{
    size_t at = request.find("Range: bytes=");
    return at == std::string::npos ? 0 : atol(request.c_str() + at + 13);
}

static std::string Reply(const std::string &status, const std::string &headers, const std::string &body)
{
    return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

// A server that honours ranges, sending at most limit bytes of each answer.
static std::string Ranged(const std::string &image, const std::string &request, size_t limit)
{
    long from = RangeStart(request);
    std::string rest = image.substr((size_t)from);
    std::string length = "Content-Length: " + std::to_string(rest.size()) + "\r\n";
    if (from == 0)
        return Reply("200 OK", length, rest.substr(0, limit));
    std::string range = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(image.size() - 1) + "/" +
                        std::to_string(image.size()) + "\r\n";
    return Reply("206 Partial Content", length + range, rest.substr(0, limit));
}

struct Outcome {
    int ok;
    std::string error;
    std::string file;
    std::vector<std::string> requests;
};

static Outcome Download(HttpServer &server, const TempTree &tree, const std::string &part)
{
    std::string file = tree.Path("img.iso");
    if (!part.empty())
        tree.WriteFile("img.iso.part", part);
    PrintCapture quiet;
    char error[256] = "";
    int ok = Import_Download(server.Url("/img.iso").c_str(), file.c_str(), error, sizeof(error));
    return {ok, error, tree.ReadFile("img.iso"), server.Requests()};
}

TEST(ImportHttp, ResumesThePartFileWithARange)
{
    std::string image = Image(5000);
    HttpServer server([&](const std::string &req, int) { return Ranged(image, req, image.size()); });
    TempTree tree("dvhttp");
    Outcome o = Download(server, tree, image.substr(0, 1000));
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.file == image);
    ASSERT_EQ(o.requests.size(), 1u);
    EXPECT_NE(o.requests[0].find("Range: bytes=1000-\r\n"), std::string::npos) << o.requests[0];
    EXPECT_NE(o.requests[0].find("User-Agent: DRAVIK\r\n"), std::string::npos);
    EXPECT_FALSE(tree.Exists("img.iso.part"));
}

// A server that ignores the range sends the whole file: it replaces what was held.
TEST(ImportHttp, WholeFileAnswerRestartsFromZero)
{
    std::string image = Image(3000);
    HttpServer server([&](const std::string &, int) {
        return Reply("200 OK", "Content-Length: 3000\r\n", image);
    });
    TempTree tree("dvhttp200");
    Outcome o = Download(server, tree, std::string(1000, 'x'));
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.file == image);
}

TEST(ImportHttp, WithoutLengthTheEndOfTheConnectionCompletes)
{
    std::string image = Image(7000);
    HttpServer server([&](const std::string &, int) { return "HTTP/1.0 200 OK\r\n\r\n" + image; });
    TempTree tree("dvhttpnolen");
    Outcome o = Download(server, tree, "");
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.file == image);
}

// Each answer stops after 1500 bytes: every attempt resumes where the last one ended.
TEST(ImportHttp, CutShortTransfersResumeOnTheNextAttempt)
{
    std::string image = Image(5000);
    HttpServer server([&](const std::string &req, int) { return Ranged(image, req, 1500); });
    TempTree tree("dvhttpcut");
    Outcome o = Download(server, tree, "");
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.file == image);
    ASSERT_EQ(o.requests.size(), 4u);
    std::vector<long> starts;
    for (const std::string &r : o.requests)
        starts.push_back(RangeStart(r));
    EXPECT_EQ(starts, (std::vector<long>{0, 1500, 3000, 4500}));
}

// A partial answer from another offset would corrupt the file: it starts again from zero.
TEST(ImportHttp, PartialAnswerFromTheWrongOffsetRestarts)
{
    std::string image = Image(4000);
    HttpServer server([&](const std::string &req, int index) {
        if (index == 0)
            return Reply("206 Partial Content", "Content-Range: bytes 500-3999/4000\r\nContent-Length: 3500\r\n",
                         image.substr(500));
        return Ranged(image, req, image.size());
    });
    TempTree tree("dvhttpoff");
    Outcome o = Download(server, tree, image.substr(0, 1000));
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.file == image);
    ASSERT_EQ(o.requests.size(), 2u);
    EXPECT_EQ(RangeStart(o.requests[1]), 0);
}

TEST(ImportHttp, FiveFailuresKeepThePartFile)
{
    HttpServer server([&](const std::string &, int) { return Reply("503 Busy", "Content-Length: 4\r\n", "busy"); });
    TempTree tree("dvhttpfail");
    Outcome o = Download(server, tree, std::string(1000, 'p'));
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.error, "server answered 503");
    EXPECT_EQ(o.requests.size(), 5u);
    EXPECT_EQ(tree.ReadFile("img.iso.part"), std::string(1000, 'p'));
    EXPECT_FALSE(tree.Exists("img.iso"));

    // Cut short every time, with a length that says so.
    HttpServer cut([&](const std::string &, int) { return Reply("200 OK", "Content-Length: 100\r\n", "abc"); });
    TempTree tree2("dvhttpshort");
    o = Download(cut, tree2, "");
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.error, "transfer cut short");
}

TEST(ImportHttp, RedirectsAndBadAddresses)
{
    std::string image = Image(2000);
    HttpServer server([&](const std::string &req, int) {
        if (req.rfind("GET /img.iso ", 0) == 0)
            return Reply("302 Found", "Location: /real.iso\r\nContent-Length: 0\r\n", "");
        if (req.rfind("GET /ftp ", 0) == 0)
            return Reply("302 Found", "Location: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n", "");
        return Ranged(image, req, image.size());
    });
    TempTree tree("dvhttpredir");
    Outcome o = Download(server, tree, "");
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.file == image);

    struct Case {
        std::string url, error;
    } cases[] = {
        {"not a url", "bad address"},
        {"ftp://127.0.0.1/x", "bad address"},
        {"file:///etc/passwd", "bad address"},
        {server.Url("/ftp"), "request failed (1)"},  // redirects go to http and https only
    };
    for (const Case &c : cases) {
        ImportDownload state = {nullptr, 0, 0};
        char error[256] = "";
        PrintCapture quiet;
        EXPECT_EQ(Import_HttpGet(c.url.c_str(), &state, tree.Path("x.part").c_str(), error, sizeof(error)), 0);
        EXPECT_EQ(std::string(error), c.error) << c.url;
    }
}

// The console command of the game program resumes a 1000-byte ".part" file.
TEST(ImportHttp, FetchCommandResumes)
{
    std::string image = Image(6000);
    HttpServer server([&](const std::string &req, int) { return Ranged(image, req, image.size()); });
    TempTree dir("dvfetch");
    dir.WriteFile("img.iso.part", image.substr(0, 1000));
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    ProcessResult r = RunProcess(BuildDir() + "/Dravik",
                                 {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+dv_fetchiso",
                                  server.Url("/img.iso"), "img.iso", "+quit"},
                                 dir.root());
    r.output += dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << r.output;
    EXPECT_NE(requests[0].find("Range: bytes=1000-\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(r.output.find("(1000 bytes here)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("download: 6000 bytes -> img.iso"), std::string::npos) << r.output;
    EXPECT_TRUE(dir.ReadFile("img.iso") == image);
}
