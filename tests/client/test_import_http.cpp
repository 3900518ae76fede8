// Downloading the disc image with resume, and the first-start import that downloads it, against
// a tiny HTTP server of the test's own on 127.0.0.1.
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

#include <SDL.h>

#include <filesystem>

#include "client/platform/import.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "support/builders/iso_builder.h"
#include "tools/writers/pak_builder.h"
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

// A request header's value; "" without it.
static std::string RequestHeader(const std::string &request, const std::string &name)
{
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

// A server that honours ranges and If-Range, naming its file with the validator header (e.g.
// "ETag: \"v1\""), sending at most limit bytes of each answer.
static std::string Ranged(const std::string &image, const std::string &request, size_t limit,
                          const std::string &validator = "")
{
    long from = RangeStart(request);
    std::string ifRange = RequestHeader(request, "If-Range");
    std::string named = validator.empty() ? "" : validator + "\r\n";
    bool same = ifRange.rfind("W/", 0) != 0 && (named.find(": " + ifRange + "\r\n") != std::string::npos);
    if (!ifRange.empty() && !same)
        from = 0;  // another file now (or a weak validator): the whole of it
    std::string size = std::to_string(image.size());
    if ((size_t)from >= image.size() && from > 0)
        return Reply("416 Range Not Satisfiable", named + "Content-Range: bytes */" + size + "\r\nContent-Length: 0\r\n",
                     "");
    std::string rest = image.substr((size_t)from);
    std::string length = "Content-Length: " + std::to_string(rest.size()) + "\r\n";
    if (from == 0)
        return Reply("200 OK", named + length, rest.substr(0, limit));
    std::string range = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(image.size() - 1) + "/" +
                        size + "\r\n";
    return Reply("206 Partial Content", named + length + range, rest.substr(0, limit));
}

struct Outcome {
    int ok;
    std::string error;
    std::string file;
    std::vector<std::string> requests;
};

static Outcome Download(HttpServer &server, const TempTree &tree, const std::string &part,
                        const std::string &validator = "")
{
    std::string file = tree.Path("img.iso");
    if (!part.empty())
        tree.WriteFile("img.iso.part", part);
    if (!validator.empty())
        tree.WriteFile("img.iso.part.validator", validator);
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
    HttpServer server([&](const std::string &req, int) { return Ranged(image, req, 1500, "ETag: \"v1\""); });
    TempTree tree("dvhttpcut");
    Outcome o = Download(server, tree, "");
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.file == image);
    ASSERT_EQ(o.requests.size(), 4u);
    std::vector<long> starts;
    for (const std::string &r : o.requests)
        starts.push_back(RangeStart(r));
    EXPECT_EQ(starts, (std::vector<long>{0, 1500, 3000, 4500}));
    EXPECT_EQ(RequestHeader(o.requests[3], "If-Range"), "\"v1\"");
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

// The program stopped after the last byte but before the rename: the server has nothing left to
// send (416 with the length of the bytes here), and the ".part" becomes the file.
TEST(ImportHttp, ACompletePartFinishesWithoutAByteFetched)
{
    std::string image = Image(5000);
    for (const std::string validator : {"", "\"v1\""}) {
        HttpServer server([&](const std::string &req, int) { return Ranged(image, req, image.size(), "ETag: \"v1\""); });
        TempTree tree("dvhttp416");
        Outcome o = Download(server, tree, image, validator);
        ASSERT_EQ(o.ok, 1) << o.error;
        EXPECT_TRUE(o.file == image);
        ASSERT_EQ(o.requests.size(), 1u);
        EXPECT_EQ(RangeStart(o.requests[0]), 5000);
        EXPECT_EQ(RequestHeader(o.requests[0], "If-Range"), validator);
        EXPECT_FALSE(tree.Exists("img.iso.part"));
        EXPECT_FALSE(tree.Exists("img.iso.part.validator"));
    }

    // More bytes here than the server's file has: they are not its bytes, start again.
    HttpServer server([&](const std::string &req, int) { return Ranged(image, req, image.size()); });
    TempTree tree("dvhttp416big");
    Outcome o = Download(server, tree, Image(6000));
    ASSERT_EQ(o.ok, 1) << o.error;
    EXPECT_TRUE(o.file == image);
    ASSERT_EQ(o.requests.size(), 2u);
    EXPECT_EQ(RangeStart(o.requests[1]), 0);
}

// The first answer is cut short; by the next attempt the file behind the address has changed.
// The validator of the first answer goes along as If-Range, and the result is the new file
// whether the server honours If-Range (a 200) or ignores it (a 206 naming the new file).
TEST(ImportHttp, AChangedFileRestartsFromZero)
{
    std::string before = Image(5000), after = std::string(Image(5200)).replace(0, 5, "newer");
    struct Case {
        const char *name, *oldValidator, *newValidator, *held;
        bool honoursIfRange;
        size_t requests;
    } cases[] = {
        {"etag", "ETag: \"v1\"", "ETag: \"v2\"", "\"v1\"", true, 2},
        {"last-modified", "Last-Modified: Mon, 01 Jan 2024 10:00:00 GMT", "Last-Modified: Tue, 02 Jan 2024 10:00:00 GMT",
         "Mon, 01 Jan 2024 10:00:00 GMT", true, 2},
        {"weak etag beside a date", "ETag: W/\"w1\"\r\nLast-Modified: Mon, 01 Jan 2024 10:00:00 GMT",
         "ETag: W/\"w1\"\r\nLast-Modified: Tue, 02 Jan 2024 10:00:00 GMT", "Mon, 01 Jan 2024 10:00:00 GMT", true, 2},
        {"If-Range ignored", "ETag: \"v1\"", "ETag: \"v2\"", "\"v1\"", false, 3},
    };
    for (const Case &c : cases) {
        HttpServer server([&](const std::string &req, int index) {
            if (index == 0)
                return Ranged(before, req, 1500, c.oldValidator);
            std::string plain = req;
            if (!c.honoursIfRange && plain.find("If-Range") != std::string::npos)
                plain.replace(plain.find("If-Range"), 8, "X-Ignored");
            return Ranged(after, plain, after.size(), c.newValidator);
        });
        TempTree tree("dvhttpchanged");
        Outcome o = Download(server, tree, "");
        ASSERT_EQ(o.ok, 1) << c.name << ": " << o.error;
        EXPECT_TRUE(o.file == after) << c.name;
        ASSERT_EQ(o.requests.size(), c.requests) << c.name;
        EXPECT_EQ(RangeStart(o.requests[1]), 1500) << c.name;
        EXPECT_EQ(RequestHeader(o.requests[1], "If-Range"), c.held) << c.name;
        EXPECT_FALSE(tree.Exists("img.iso.part.validator")) << c.name;
    }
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

// ---------------------------------------------------------------- the first-start import

// The start-up's questions, answered by the test.
static std::function<int(const std::string &text)> answerBox;
static int AnswerBox(const SDL_MessageBoxData *box, int *answer)
{
    *answer = answerBox(box->message);
    if (*answer >= 0)
        return 0;
    SDL_SetError("no core fonts");
    return -1;
}

class ImportFirstStart : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Z_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cvar_GetInternal("dedicated", "0", 0);
        Cvar_GetInternal("dv_noimport", "0", 0);
        Cvar_GetInternal("cddir", "", 0);
    }
    void SetUp() override { Import_SetBoxFunction(AnswerBox); }
    void TearDown() override { Import_SetBoxFunction(nullptr); }

    // A data folder with the image's address; the image holds a map below BASE and a pak.
    std::string MakeDataFolder(const TempTree &tree, const HttpServer &server)
    {
        std::string data = tree.MakeDir("data");
        tree.WriteFile("data/dv_image.url", server.Url("/talon.iso") + "\n");
        Cvar_Set("basedir", data.c_str());
        return data;
    }
    static std::string Cabinet(const std::string &map, const std::string &pak)
    {
        CabBuilder cab;
        cab.Add({"x.bsp", cab.Dir("Setup\\Files\\BASE\\maps"), map});
        cab.Add({"pak0.pak", cab.Dir("Data"), pak});
        return cab.Image();
    }
};

// The files go into the data folder the file system reads (named in the question), never beside
// the program. The first unpack fails (a file stands where base/maps must go); choosing
// "download" again unpacks the complete image already here instead of fetching it again.
TEST_F(ImportFirstStart, DownloadsIntoTheDataFolderAndReusesACompleteImage)
{
    std::string map = Image(30000), pak = Image(9000).replace(0, 4, "PACK");
    std::string image = Cabinet(map, pak);
    HttpServer server([&](const std::string &req, int) { return Ranged(image, req, image.size(), "ETag: \"i\""); });
    TempTree tree("dvfirst");
    std::string data = MakeDataFolder(tree, server);
    tree.WriteFile("data/base/maps", "in the way");
    std::vector<std::string> boxes;
    answerBox = [&](const std::string &text) {
        boxes.push_back(text);
        if (text.rfind("The disc image could not be downloaded", 0) == 0)
            std::filesystem::remove(tree.Path("data/base/maps"));
        return 1;  // "download", then "OK"
    };
    PrintCapture capture;
    Import_CheckGameData();

    ASSERT_EQ(boxes.size(), 3u) << capture.text();
    std::string target = std::filesystem::canonical(data).string() + "/base";
    EXPECT_NE(boxes[0].find("\n\nThe game files go to / Файлы игры будут записаны в:\n" + target), std::string::npos)
        << boxes[0];
    EXPECT_NE(boxes[1].find("1 files could not be unpacked"), std::string::npos) << boxes[1];
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(capture.contains("import: unpacking the disc image already here: " + data + "/dravik_image.iso\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains("import: 2 files unpacked, image removed\n"));
    EXPECT_TRUE(tree.ReadFile("data/base/maps/x.bsp") == map);
    EXPECT_TRUE(tree.ReadFile("data/base/pak0.pak") == pak);
    EXPECT_FALSE(tree.Exists("data/dravik_image.iso"));
    EXPECT_FALSE(std::filesystem::exists(BuildDir() + "/tests/dravik_image.iso"));
    EXPECT_EQ(Import_HasGameData(data.c_str()), 1);
}

// A box that cannot be shown (an X server without core fonts) prints the question and answers
// "exit", as a start without a display does.
TEST_F(ImportFirstStart, AFailedBoxPrintsTheQuestion)
{
    HttpServer server([&](const std::string &, int) { return Reply("500 No", "Content-Length: 0\r\n", ""); });
    TempTree tree("dvfirstbox");
    MakeDataFolder(tree, server);
    int asked = 0;
    answerBox = [&](const std::string &) { return asked++, -1; };
    PrintCapture capture;
    Import_CheckGameData();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(capture.contains("DRAVIK: Talon Reach game data (base/pak0.pak) was not found.\n")) << capture.text();
    EXPECT_TRUE(capture.contains("  [1] ")) << capture.text();
    EXPECT_TRUE(capture.contains("  (the message box failed: no core fonts: [3] taken)\n")) << capture.text();
    EXPECT_TRUE(server.Requests().empty());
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
