// Text through the tokenizer and the info-string functions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/shared.h"

static int Quiet(const char *) { return 1; }

static const size_t MAX_TOKENS = 64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Com_SetPrintHook(Quiet);
        return true;
    }();
    (void)once;

    // A zero byte separates the script for the tokenizer from an info string.
    std::string input((const char *)data, size);
    size_t cut = input.find('\0');
    std::string script = input.substr(0, cut);
    // Without a zero byte the whole input is script and the info string is empty. A second zero
    // ends the info string, so "a b", zero, "\k\v", zero, "zz" gives "a b" and "\k\v". The cut to
    // MAX_INFO_STRING - 1 leaves room for the terminator copied into info below.
    std::string given = cut == std::string::npos ? "" : input.substr(cut + 1);
    given = given.substr(0, given.find('\0')).substr(0, MAX_INFO_STRING - 1);

    std::vector<std::string> tokens;
    const char *p = script.c_str();
    for (;;) {
        const char *token = Com_Parse(&p);
        // The length is checked before the end test, so the token returned with a null position is
        // covered as well.
        if (strlen(token) >= (size_t)MAX_TOKEN_CHARS)
            abort();
        if (!p)
            break;
        if (p < script.c_str() || p > script.c_str() + script.size())
            abort();  // the position must stay inside the text
        // Tokens past the limit are still parsed and checked, just not kept for the key and value
        // loop.
        if (tokens.size() < MAX_TOKENS)
            tokens.emplace_back(token);
    }

    char info[MAX_INFO_STRING];
    memcpy(info, given.c_str(), given.size() + 1);
    char key[MAX_INFO_KEY], value[MAX_INFO_VALUE];
    for (const char *s = info; s && *s;)
        s = Info_NextPair(s, key, sizeof(key), value, sizeof(value));
    Info_Print(info);

    // Neighbouring tokens overlap as pairs: a, b, c sets a to b, b to c, and c to an empty value.
    // Each change works on the string the earlier ones left, so the bound is checked after every
    // step.
    for (size_t i = 0; i < tokens.size(); i++) {
        const std::string &k = tokens[i];
        const std::string &v = i + 1 < tokens.size() ? tokens[i + 1] : std::string();
        (void)Info_ValueForKey(info, k.c_str());
        Info_SetValueForKey(info, k.c_str(), v.c_str());
        if (strlen(info) >= (size_t)MAX_INFO_STRING)
            abort();
    }
    return 0;
}
