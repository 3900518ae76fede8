// Environment variables set for one test and put back afterwards (children started meanwhile
// inherit them).
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

class ScopedEnv {
public:
    void Set(const char *name, const char *value)
    {
        const char *old = getenv(name);
        saved_.push_back({name, old ? old : "", old != nullptr});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};
