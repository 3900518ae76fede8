// The file-system fixture shared by the tests that load files.
#include "support/fs_fixture.h"

#include <unistd.h>

#include "core/cmd.h"
#include "core/com_args.h"
#include "core/cvar.h"
#include "core/files/files.h"

void FsFixture::SetUpTestSuite()
{
    // The static's initialiser runs on the first call only, so later suites in the same process
    // skip Cmd_Init.
    static bool once = [] {
        Cmd_Init();
        return true;
    }();
    (void)once;
}

void FsFixture::SetUp()
{
    Cvar_Init();
    Cbuf_Init();
    tree.MakeDir("base");
    tree.MakeDir("user");
}

void FsFixture::TearDown()
{
    FS_Shutdown();
    for (const char *c : {"path", "link", "dir"})
        Cmd_RemoveCommand(c);
    Cvar_Shutdown();
    Com_InitArgv(0, nullptr);
}

void FsFixture::StartFilesystem(const std::vector<std::string> &extra)
{
    StartFilesystemOn(tree, extra);
}

std::string FsFixture::LoadWhole(const char *name)
{
    void *buf = nullptr;
    int len = FS_LoadFileEx(name, &buf);
    if (len < 0)
        return "<missing>";
    // The explicit length keeps zero bytes inside the file, and a length of zero gives an empty
    // string, distinct from "<missing>".
    std::string s((char *)buf, len);
    FS_FreeFile(buf);
    return s;
}

bool AwaitRefusalForgotten(const char *path)
{
    // 15000 rounds of 2 ms sleep make the 30 s limit; the early return ends it sooner.
    for (int i = 0; i < 15000; i++) {
        FS_DirCacheSync();
        if (!FS_Refused(path))
            return true;
        usleep(2000);
    }
    return false;
}
