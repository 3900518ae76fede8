// Downloading the disc image over HTTP(S) with resume, on libcurl.
#include <curl/curl.h>

#include <cinttypes>
#include <cstdlib>
#include <strings.h>

#include <cstring>
#include <string>

#include "client/platform/import.h"
#include "core/common.h"
#include "core/platform/sys.h"
#include "core/shared.h"

static const int DOWNLOAD_ATTEMPTS = 5;
static const long HTTP_BLOCK = 262144;
static const long HTTP_MAX_REDIRECTS = 10;
static const long HTTP_CONNECT_TIMEOUT_S = 30;
static const long HTTP_STALL_TIMEOUT_S = 60;  // a transfer with no byte for this long is lost
static const int HTTP_ERROR_MAX = 256;

// One request's view of the response being received.
struct HttpRequest {
    CURL *curl;
    ImportDownload *state;
    const char *partPath;
    bool gotStatus;          // a status line arrived (the connection stood)
    bool handled;            // the final response's status was acted on
    bool complete;           // a 416 said the ".part" already holds the whole file
    int64_t rangeStart;      // Content-Range's first byte; -1 when absent
    int64_t rangeTotal;      // Content-Range's complete length; -1 when absent or "*"
    std::string etag, lastModified;  // the response's validators
    bool failed;             // our own error, in error
    char error[HTTP_ERROR_MAX];
};

static void RequestFail(HttpRequest *r, const char *fmt, unsigned long code = 0)
{
    r->failed = true;
    Com_sprintf(r->error, sizeof(r->error), fmt, code);
}

// A failure naming a file: "%s" always gets a text, never the code.
static void RequestFailFile(HttpRequest *r, const char *fmt, const char *path)
{
    r->failed = true;
    Com_sprintf(r->error, sizeof(r->error), fmt, path ? path : "(no file)");
}

// A header's value without the blanks around it.
static std::string HeaderValue(const std::string &line, size_t nameLength)
{
    size_t from = line.find_first_not_of(" \t", nameLength);
    size_t to = line.find_last_not_of(" \t\r\n");
    return from == std::string::npos || to == std::string::npos || to < from ? "" : line.substr(from, to - from + 1);
}

static bool HeaderIs(const std::string &line, const char *name)
{
    size_t n = strlen(name);
    return line.size() > n && strncasecmp(line.c_str(), name, n) == 0;
}

static size_t HeaderCallback(char *data, size_t size, size_t count, void *user)
{
    HttpRequest *r = (HttpRequest *)user;
    size_t n = size * count;
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {  // a new response (after a redirect, say)
        r->gotStatus = true;
        r->rangeStart = r->rangeTotal = -1;
        r->etag.clear();
        r->lastModified.clear();
    } else if (HeaderIs(line, "content-range:")) {
        std::string v = HeaderValue(line, 14);
        long long first = -1, last = -1, total = -1;
        if (sscanf(v.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) >= 2 && first >= 0)
            r->rangeStart = first;
        else if (sscanf(v.c_str(), "bytes */%lld", &total) != 1)
            total = -1;
        r->rangeTotal = total >= 0 ? total : -1;
    } else if (HeaderIs(line, "etag:")) {
        r->etag = HeaderValue(line, 5);
    } else if (HeaderIs(line, "last-modified:")) {
        r->lastModified = HeaderValue(line, 14);
    }
    return n;
}

// Printable text of a sane length: it goes back to a server in a header and into a file.
static bool UsableValidator(const std::string &v)
{
    if (v.empty() || v.size() >= (size_t)IMPORT_VALIDATOR_MAX)
        return false;
    for (unsigned char c : v)
        if (c < 32 || c > 126)
            return false;
    return true;
}

// The response's name for its file: a strong ETag, else Last-Modified, else a weak ETag (which
// never matches on resume, so the file restarts rather than risk mixing two versions).
static std::string ResponseValidator(const HttpRequest *r)
{
    bool weak = r->etag.compare(0, 2, "W/") == 0;
    if (UsableValidator(r->etag) && !weak)
        return r->etag;
    if (UsableValidator(r->lastModified))
        return r->lastModified;
    return UsableValidator(r->etag) ? r->etag : "";
}

// True when the response names its file and the name differs from that of the bytes here: a
// server that ignores If-Range would otherwise append another file's bytes.
static bool ResponseChanged(const HttpRequest *r)
{
    const char *held = r->state->validator;
    if (!*held)
        return false;
    bool heldIsEtag = held[0] == '"' || strncmp(held, "W/", 2) == 0;
    const std::string &answer = heldIsEtag ? r->etag : r->lastModified;
    return !answer.empty() && answer != held;
}

static std::string ValidatorPath(const char *partPath) { return std::string(partPath) + ".validator"; }

// Records what the ".part" bytes are, before the first of them is written; "" removes the record.
static void StoreValidator(const char *partPath, const char *validator)
{
    std::string path = ValidatorPath(partPath);
    if (!*validator) {
        Sys_DeleteFile(path.c_str());
        return;
    }
    if (FILE *f = Sys_FOpen(path.c_str(), "wb")) {
        fputs(validator, f);
        if (fclose(f) == 0)
            return;
    }
    Sys_DeleteFile(path.c_str());  // resumes unchecked rather than against a wrong record
}

static void LoadValidator(const char *partPath, char *validator)
{
    validator[0] = 0;
    FILE *f = Sys_FOpen(ValidatorPath(partPath).c_str(), "rb");
    if (!f)
        return;
    char text[IMPORT_VALIDATOR_MAX + 1];
    size_t n = fread(text, 1, IMPORT_VALIDATOR_MAX, f);
    fclose(f);
    text[n] = 0;
    if (UsableValidator(text))
        memcpy(validator, text, n + 1);
}

// Reopens the ".part" file empty: the server sends the file from its start.
static bool RestartPart(HttpRequest *r)
{
    if (r->state->out)
        fclose(r->state->out);
    r->state->out = Sys_FOpen(r->partPath, "wb");
    r->state->bytesHere = 0;
    r->state->validator[0] = 0;
    StoreValidator(r->partPath, "");
    if (!r->state->out) {
        RequestFailFile(r, "cannot write %s", r->partPath);
        return false;
    }
    return true;
}

// Acts on the final response's status once, before its first byte is stored.
static bool HandleStatus(HttpRequest *r)
{
    if (r->handled)
        return !r->failed;
    r->handled = true;
    long status = 0;
    curl_easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &status);
    ImportDownload *s = r->state;
    if (status == 200) {
        if (s->bytesHere > 0) {  // the range was ignored, or If-Range found the file changed
            Com_Printf("download: the server sends the whole file: starting again\n");
            if (!RestartPart(r))
                return false;
        }
        Com_sprintf(s->validator, sizeof(s->validator), "%s", ResponseValidator(r).c_str());
        StoreValidator(r->partPath, s->validator);
    } else if (status == 206 || status == 416) {
        if (ResponseChanged(r)) {
            if (RestartPart(r))
                RequestFail(r, "the file at the address has changed");
            return false;
        }
        if (status == 416) {
            // Nothing left to send: the ".part" is whole when the server's length is its size
            // (the program stopped between the last byte and the rename).
            if (s->bytesHere > 0 && r->rangeTotal == s->bytesHere) {
                r->complete = true;
                s->total = s->bytesHere;
                Import_ProgressBytes(s->bytesHere, s->total);
                return true;
            }
            if (RestartPart(r))  // held bytes the server's file does not have
                RequestFail(r, "server answered %lu", (unsigned long)status);
            return false;
        }
        if (r->rangeStart != s->bytesHere) {
            // Bytes from elsewhere would corrupt the file: start it again on the next attempt.
            if (RestartPart(r))
                RequestFail(r, "server answered with a range not starting at the bytes here");
            return false;
        }
        if (s->bytesHere == 0) {  // the file's first bytes: this answer names it
            Com_sprintf(s->validator, sizeof(s->validator), "%s", ResponseValidator(r).c_str());
            StoreValidator(r->partPath, s->validator);
        }
    } else {
        RequestFail(r, "server answered %lu", (unsigned long)status);
        return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(r->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    s->total = length >= 0 ? s->bytesHere + (int64_t)length : 0;
    Import_ProgressBytes(s->bytesHere, s->total);
    return true;
}

static size_t WriteCallback(char *data, size_t size, size_t count, void *user)
{
    HttpRequest *r = (HttpRequest *)user;
    size_t n = size * count;
    if (!HandleStatus(r))
        return 0;
    if (r->complete)
        return n;  // the 416's own text
    ImportDownload *s = r->state;
    if (!s->out || fwrite(data, 1, n, s->out) != n || fflush(s->out) != 0) {
        RequestFailFile(r, "cannot write %s (disk full?)", r->partPath);
        return 0;
    }
    s->bytesHere += (int64_t)n;
    Import_ProgressBytes(s->bytesHere, -1);
    if (s->total > 0)
        Import_Progress((double)s->bytesHere / (double)s->total);
    else
        Import_Progress(-1.0);  // only the events
    return n;
}

// True for an address curl can take apart with an http or https scheme and a host.
static bool GoodAddress(const char *address)
{
    CURLU *url = curl_url();
    bool ok = url && curl_url_set(url, CURLUPART_URL, address, 0) == CURLUE_OK;
    char *scheme = nullptr, *host = nullptr;
    ok = ok && curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
         curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
         (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(url);
    return ok;
}

// Loopback never goes through a proxy; the user's own exceptions stay.
static std::string NoProxyList(void)
{
    std::string list = "127.0.0.1,::1,localhost";
    for (const char *name : {"no_proxy", "NO_PROXY"})
        if (const char *v = getenv(name); v && *v)
            return list + "," + v;
    return list;
}

int Import_HttpGet(const char *address, ImportDownload *state, const char *partPath, char *error, int errorSize)
{
    static bool globalInit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!address || !GoodAddress(address)) {
        Com_sprintf(error, errorSize, "bad address");
        return 0;
    }
    CURL *curl = globalInit ? curl_easy_init() : nullptr;
    if (!curl) {
        Com_sprintf(error, errorSize, "no connection (%lu)", (unsigned long)CURLE_FAILED_INIT);
        return 0;
    }
    HttpRequest r = {};
    r.curl = curl;
    r.state = state;
    r.partPath = partPath;
    r.rangeStart = r.rangeTotal = -1;
    state->total = 0;
    curl_slist *headers = nullptr;
    if (state->bytesHere > 0 && UsableValidator(state->validator))
        headers = curl_slist_append(headers, (std::string("If-Range: ") + state->validator).c_str());
    std::string noProxy = NoProxyList();
    char range[64];
    Com_sprintf(range, sizeof(range), "%" PRId64 "-", state->bytesHere);

    curl_easy_setopt(curl, CURLOPT_URL, address);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "DRAVIK");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, HTTP_MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, HTTP_STALL_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, HTTP_BLOCK);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
    if (state->bytesHere > 0)
        curl_easy_setopt(curl, CURLOPT_RANGE, range);  // "Range: bytes=N-"
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK && !r.handled)
        HandleStatus(&r);  // a response without a body
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    if (r.failed) {
        Com_sprintf(error, errorSize, "%s", r.error);
        return 0;
    }
    switch (rc) {
    case CURLE_OK:
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        Com_sprintf(error, errorSize, "no connection (%lu)", (unsigned long)rc);
        return 0;
    case CURLE_PARTIAL_FILE:
        Com_sprintf(error, errorSize, "transfer cut short");
        return 0;
    default:
        if (r.handled)
            Com_sprintf(error, errorSize, "connection lost (%lu)", (unsigned long)rc);
        else
            Com_sprintf(error, errorSize, "request failed (%lu)", (unsigned long)rc);
        return 0;
    }
    if (state->total > 0 && state->bytesHere != state->total) {
        Com_sprintf(error, errorSize, "transfer cut short");
        return 0;
    }
    return 1;
}

int Import_Download(const char *address, const char *file, char *error, int errorSize)
{
    std::string part = std::string(file) + ".part";
    bool done = false;
    int64_t bytes = 0;
    for (int attempt = 0; attempt < DOWNLOAD_ATTEMPTS && !done; attempt++) {
        ImportDownload state = {Sys_FOpen(part.c_str(), "ab"), 0, 0, ""};
        if (!state.out) {
            Com_sprintf(error, errorSize, "cannot write %s", part.c_str());
            Com_Printf("download: %s\n", error);
            continue;
        }
        if (fseeko(state.out, 0, SEEK_END) == 0)
            state.bytesHere = (int64_t)ftello(state.out);
        if (state.bytesHere < 0)
            state.bytesHere = 0;
        LoadValidator(part.c_str(), state.validator);
        Com_Printf("download: %s (%lld bytes here)\n", address, (long long)state.bytesHere);
        done = Import_HttpGet(address, &state, part.c_str(), error, errorSize) != 0;
        if (state.out && fclose(state.out) != 0 && done) {
            Com_sprintf(error, errorSize, "cannot write %s (disk full?)", part.c_str());
            done = false;
        }
        if (!done)
            Com_Printf("download: %s\n", error);
        else
            bytes = state.bytesHere;
    }
    if (!done)
        return 0;
    Sys_DeleteFile(file);
    if (Sys_RenameFile(part.c_str(), file) != 0) {
        Com_sprintf(error, errorSize, "cannot rename %s", part.c_str());
        return 0;
    }
    Sys_DeleteFile(ValidatorPath(part.c_str()).c_str());
    Com_Printf("download: %lld bytes -> %s\n", (long long)bytes, file);
    return 1;
}
