// The first-start check for the game data, its message boxes and the two import commands.
#include "client/platform/import.h"

#include <SDL.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "client/platform/file_dialog.h"
#include "client/platform/sys_msgbox.h"
#include "core/cmd.h"
#include "core/com_args.h"
#include "core/com_init.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/cp1251.h"
#include "core/platform/sys.h"
#include "core/shared.h"

static const int IMPORT_URL_MAX = 1023;
static const int IMPORT_ERROR_MAX = 1024;
static const int IMPORT_DIALOG_POLL_MS = 20;

enum { ANSWER_FAILED = 0 };

// The dialog's answer: the path is written before the flag is set.
static std::atomic<int> dialogDone;
static char dialogPath[SYS_PATH_MAX];

static ImportBoxFunction showBox;  // null: SDL's own, where a display can show it

void Import_SetBoxFunction(ImportBoxFunction show) { showBox = show; }

int Import_HasGameData(const char *folder)
{
    if (!folder || !*folder)
        return 0;
    for (const char *name : {"%s/base/pak0.pak", "%s/BASE/PAK0.PAK"}) {
        char path[MAX_OSPATH * 2];
        snprintf(path, sizeof(path), name, folder);
        if (FILE *f = Sys_FOpen(path, "rb")) {
            fclose(f);
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- commands

static void Import_ImportIso_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: dv_importiso <image.iso> [game folder] [list]\n");
        return;
    }
    std::string image = Cmd_Argv(1);
    std::string folder = Cmd_Argc() > 2 ? Cmd_Argv(2) : Cvar_VariableString("basedir");
    bool list = Cmd_Argc() > 3 && Com_stricmp(Cmd_Argv(3), "list") == 0;
    char error[IMPORT_ERROR_MAX];
    Import_SetListMode(list);
    int n = Import_UnpackImage(image.c_str(), folder.c_str(), error, sizeof(error));
    Import_SetListMode(false);
    if (n > 0)
        Com_Printf("import: %d files unpacked\n", n);
    else
        Com_Printf("import failed: %s\n", error);
}

static void Import_FetchIso_f(void)
{
    if (Cmd_Argc() < 3) {
        Com_Printf("Usage: dv_fetchiso <url> <file>\n");
        return;
    }
    std::string url = Cmd_Argv(1), file = Cmd_Argv(2);
    char error[IMPORT_ERROR_MAX];
    if (!Import_Download(url.c_str(), file.c_str(), error, sizeof(error)))
        Com_Printf("download failed: %s\n", error);
}

// ---------------------------------------------------------------- message boxes

// UTF-8 text as the console's single-byte text.
static std::string ConsoleText(const char *utf8)
{
    std::string out;
    const char *p = utf8;
    uint32_t cp;
    while (*p) {
        if (!Utf8Next(&p, &cp))
            break;
        int b = UnicodeToCp1251(cp);
        out += b >= 0 ? (char)b : '?';
    }
    return out;
}

static bool BoxesShown(void)
{
    if (getenv("DRAVIK_NO_MSGBOX"))
        return false;
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "dummy") != 0 && strcmp(driver, "offscreen") != 0 && SDL_GetNumVideoDisplays() > 0;
}

// The question as console lines, each button with its id and keys; the answer is the escape
// button's, so that a start without a usable box goes on without game data.
static int PrintBox(const char *text, const SDL_MessageBoxButtonData *buttons, int count, const char *why)
{
    Com_Printf("DRAVIK: %s\n", ConsoleText(text).c_str());
    int answer = ANSWER_FAILED;
    for (int i = 0; i < count; i++) {
        Uint32 flags = buttons[i].flags;
        Com_Printf("  [%d] %s%s%s\n", buttons[i].buttonid, ConsoleText(buttons[i].text).c_str(),
                   flags & SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT ? " (Enter)" : "",
                   flags & SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT ? " (Escape)" : "");
        if (flags & SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT)
            answer = buttons[i].buttonid;
    }
    Com_Printf("  (%s: [%d] taken)\n", why, answer);
    return answer;
}

// ---------------------------------------------------------------- quitting while a dialog is up

// True when a signal (or SDL's quit event, for one that came before the dialog) asks to quit.
static bool QuitAsked(void)
{
    if (Sys_DialogSignalled() || Sys_QuitSignalled())
        return true;
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return false;
    SDL_PumpEvents();
    return SDL_HasEvent(SDL_QUIT) == SDL_TRUE;
}

// The dialog is gone: the program ends as "quit" ends it.
[[noreturn]] static void QuitFromDialog(void)
{
    Com_Printf("import: quit while the question was open\n");
    Com_Quit();
}

// SDL's box in a child that a quit ends with whatever it started.
static int ShowSdlBoxInChild(const SDL_MessageBoxData *box, int *answer)
{
    bool quit = false;
    int result = Sys_ShowBoxInChild(Sys_ShowSdlBox, box, answer, QuitAsked, &quit);
    if (quit)
        QuitFromDialog();
    return result;
}

// ---------------------------------------------------------------- the terminal

// True when the program was started from a terminal it can ask on: a background job ("&")
// would be stopped by reading it.
static bool HasTerminal(void) { return isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Writes the text to the terminal (the standard output may already lead to stdout.txt).
static void TerminalWrite(const std::string &text)
{
    int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(tty, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    close(tty);
}

// One line typed at the terminal, without its end; false at the end of input. A quit signal
// while waiting ends the program as at the other questions.
static bool TerminalLine(const char *prompt, std::string *line)
{
    TerminalWrite(prompt);
    line->clear();
    for (;;) {
        if (QuitAsked())
            QuitFromDialog();
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, IMPORT_DIALOG_POLL_MS) <= 0)
            continue;
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return !line->empty();
        if (c == '\n')
            break;
        if (c != '\r' && line->size() < SYS_PATH_MAX)
            *line += c;
    }
    return true;
}

// The question on the terminal: numbered answers, Enter for the default, the end of input for
// the escape button.
static int AskOnTerminal(const char *text, const SDL_MessageBoxButtonData *buttons, int count)
{
    int enter = -1, escape = ANSWER_FAILED;
    std::string question = std::string("\nDRAVIK: ") + text + "\n";
    for (int i = 0; i < count; i++) {
        question += "  " + std::to_string(i + 1) + ") " + buttons[i].text + "\n";
        if (buttons[i].flags & SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT)
            enter = i;
        if (buttons[i].flags & SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT)
            escape = buttons[i].buttonid;
    }
    Com_Printf("import: the question is asked on the terminal\n");
    TerminalWrite(question);
    std::string prompt = "Answer 1-" + std::to_string(count);
    prompt += enter >= 0 ? ", Enter: " + std::to_string(enter + 1) + ": " : ": ";
    std::string line;
    while (TerminalLine(prompt.c_str(), &line)) {
        int choice = line.empty() ? enter + 1 : atoi(line.c_str());
        if (choice >= 1 && choice <= count) {
            Com_Printf("import: answered %d on the terminal\n", choice);
            return buttons[choice - 1].buttonid;
        }
    }
    TerminalWrite("\n");
    Com_Printf("import: the terminal's input ended: [%d] taken\n", escape);
    return escape;
}

// ---------------------------------------------------------------- the question

static SDL_MessageBoxData BoxData(const char *text, const SDL_MessageBoxButtonData *buttons, int count)
{
    SDL_MessageBoxData box = {};
    box.flags = SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.title = "DRAVIK";
    box.message = text;
    box.numbuttons = count;
    box.buttons = buttons;
    return box;
}

// The question where the person is: the terminal the program was started from, else the
// system's box, else a window of our own where that box fails (an X server without its fonts
// or helpers); printed when none of them can show (no display, or DRAVIK_NO_MSGBOX).
static int ShowBox(const char *text, const char *english, const SDL_MessageBoxButtonData *buttons, int count)
{
    SDL_MessageBoxData box = BoxData(text, buttons, count);
    int answer = ANSWER_FAILED;
    if (showBox) {
        Sys_DialogSignals signals;
        if (showBox(&box, &answer) != 0)
            return PrintBox(text, buttons, count,
                            (std::string("the message box failed: ") + SDL_GetError()).c_str());
        return answer;
    }
    if (getenv("DRAVIK_NO_MSGBOX"))
        return PrintBox(text, buttons, count, "no display for the question");
    Sys_DialogSignals signals;
    if (HasTerminal())
        return AskOnTerminal(text, buttons, count);
    if (!BoxesShown())
        return PrintBox(text, buttons, count, "no display for the question");
    // Where the box's fonts have no Cyrillic it asks in English alone, rather than in letters
    // that stand for other letters.
    std::string latin;
    std::vector<std::string> labels((size_t)count);  // sized once: the buttons point into it
    std::vector<SDL_MessageBoxButtonData> latinButtons(buttons, buttons + count);
    if (Import_BoxDrawsCyrillic()) {
        Com_Printf("import: asking in the system's message box\n");
    } else {
        Com_Printf("import: asking in the system's message box in English: its fonts have no Cyrillic\n");
        latin = Import_LatinText(english);
        for (size_t i = 0; i < labels.size(); i++) {
            std::string label = buttons[i].text;
            labels[i] = Import_LatinText(label.substr(0, label.find(" / ")).c_str());
            latinButtons[i].text = labels[i].c_str();
        }
        box.message = latin.c_str();
        box.buttons = latinButtons.data();
    }
    if (ShowSdlBoxInChild(&box, &answer) == 0) {
        Com_Printf("import: answered [%d] in the message box\n", answer);
        return answer;
    }
    std::string why = std::string("the message box failed: ") + SDL_GetError();
    Com_Printf("import: %s; asking in a window of our own\n", why.c_str());
    int asked = Import_AskInWindow(&box, english, &answer, QuitAsked);
    if (asked == IMPORT_ASK_QUIT)
        QuitFromDialog();
    if (asked == IMPORT_ASK_ANSWERED) {
        Com_Printf("import: answered [%d] in the window\n", answer);
        return answer;
    }
    return PrintBox(text, buttons, count, (why + "; no window either: " + SDL_GetError()).c_str());
}

static void ErrorBox(const char *prefix, const char *error)
{
    static const SDL_MessageBoxButtonData ok[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"}};
    std::string text = std::string(prefix) + ":\n" + error;
    std::string english = std::string(prefix).substr(0, std::string(prefix).find(" / ")) + ":\n" + error;
    ShowBox(text.c_str(), english.c_str(), ok, 1);
}

// Each question: its English, a blank line, its Russian.
static const char *const TEXT_WITH_URL[2] = {
    "Talon Reach game data (base/pak0.pak) was not found.\n"
    "Download the disc image of your copy and unpack the game files from it, or choose a disc image (.iso) on this "
    "device.",
    "Данные игры Talon Reach (base/pak0.pak) не найдены.\n"
    "Скачайте образ диска вашей копии и распакуйте из него файлы игры или выберите образ диска (.iso) на этом "
    "устройстве."};
static const char *const TEXT_WITHOUT_URL[2] = {
    "Talon Reach game data (base/pak0.pak) was not found.\n"
    "Choose the disc image (.iso) of your Talon Reach copy: the game files are unpacked from it.",
    "Данные игры Talon Reach (base/pak0.pak) не найдены.\n"
    "Выберите образ диска (.iso) вашей копии Talon Reach: файлы игры будут распакованы из него."};
static const char *const DOWNLOAD_FAILED =
    "The disc image could not be downloaded / Не удалось скачать образ диска";
static const char *const UNPACK_FAILED = "The image could not be unpacked / Не удалось распаковать образ";

enum Choice { CHOICE_EXIT, CHOICE_DOWNLOAD, CHOICE_ISO };

// The question, naming the folder the game files go to.
static Choice AskFirstBox(bool haveAddress, const std::string &target)
{
    const char *const *texts = haveAddress ? TEXT_WITH_URL : TEXT_WITHOUT_URL;
    std::string english = std::string(texts[0]) + "\n\nThe game files go to:\n" + target;
    std::string both = std::string(texts[0]) + "\n\n" + texts[1] +
                       "\n\nThe game files go to / Файлы игры будут записаны в:\n" + target;
    if (haveAddress) {
        static const SDL_MessageBoxButtonData buttons[] = {
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Download / Скачать"},
            {0, 2, "Choose ISO / Выбрать ISO"},
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 3, "Exit / Выход"},
        };
        int answer = ShowBox(both.c_str(), english.c_str(), buttons, 3);
        return answer == 1 ? CHOICE_DOWNLOAD : answer == 2 ? CHOICE_ISO : CHOICE_EXIT;
    }
    static const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Choose ISO / Выбрать ISO"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "Exit / Выход"},
    };
    return ShowBox(both.c_str(), english.c_str(), buttons, 2) == 1 ? CHOICE_ISO : CHOICE_EXIT;
}

// ---------------------------------------------------------------- the first-start check

static void Import_DialogCallback(void *, const char *const *files, int)
{
    const char *first = files && files[0] ? files[0] : "";
    if (strlen(first) >= sizeof(dialogPath))
        first = "";  // a cut path would name another file
    snprintf(dialogPath, sizeof(dialogPath), "%s", first);
    dialogDone.store(1, std::memory_order_release);
}

static const char *const NO_CHOOSER =
    "No file chooser (zenity or kdialog) is installed / "
    "Не установлена программа выбора файлов (zenity или kdialog)";

// Without a file chooser: the path typed at the terminal, or where there is none, a word on
// how to unpack an image from the console ("" to show the first question again).
static std::string ChooseImageWithoutDialog(void)
{
    if (HasTerminal() && !getenv("DRAVIK_NO_MSGBOX")) {
        Sys_DialogSignals signals;
        std::string path;
        TerminalLine("Path of the disc image (.iso), empty to go back: ", &path);
        return path;
    }
    Com_Printf("import: no file dialog (zenity or kdialog) is installed; unpack an image from the console "
               "instead: dv_importiso <image.iso> [game folder]\n");
    ErrorBox(NO_CHOOSER, "choose Exit and unpack the image from the console: dv_importiso <image.iso>");
    return "";
}

static std::string ChooseImage(void)
{
    static const FileDialogFilter filters[] = {{"Disc image (ISO)", "iso"}, {"All files", "*"}};
    if (!Compat_HasFileDialog())
        return ChooseImageWithoutDialog();
    dialogPath[0] = 0;
    dialogDone.store(0, std::memory_order_release);
    Sys_DialogSignals signals;
    Compat_ShowOpenFileDialog(Import_DialogCallback, nullptr, filters, 2);
    while (!dialogDone.load(std::memory_order_acquire)) {
        if (QuitAsked()) {
            Compat_CloseFileDialog();
            QuitFromDialog();
        }
        SDL_Delay(IMPORT_DIALOG_POLL_MS);
    }
    return dialogPath;
}

// The first line of the first non-empty "dv_image.url" in the folders, "" when none.
static std::string ReadImageAddress(std::initializer_list<const char *> folders)
{
    for (const char *folder : folders) {
        if (!folder || !*folder)
            continue;
        std::string path = std::string(folder) + "/dv_image.url";
        FILE *f = Sys_FOpen(path.c_str(), "rb");
        if (!f)
            continue;
        char line[IMPORT_URL_MAX + 1];
        size_t n = fread(line, 1, IMPORT_URL_MAX, f);
        fclose(f);
        line[n] = 0;
        line[strcspn(line, "\r\n")] = 0;
        if (*line)
            return line;
    }
    return "";
}

// True when the data was imported; false to show the first box again. A complete image left by
// an earlier try (only a finished download has its name) is unpacked again rather than fetched;
// when that fails too it is removed, so that the next try fetches a fresh copy.
static bool DownloadAndUnpack(const std::string &address, const std::string &install)
{
    std::string image = install + "/dravik_image.iso";
    char error[IMPORT_ERROR_MAX];
    bool reused = Sys_IsRegularFile(image.c_str());
    if (reused)
        Com_Printf("import: unpacking the disc image already here: %s\n", image.c_str());
    else
        Com_Printf("import: fetching the disc image -> %s\n", image.c_str());
    Import_ProgressOpen();
    Import_ProgressTitle("Downloading the disc image");
    int n = -1;
    if (reused || Import_Download(address.c_str(), image.c_str(), error, sizeof(error))) {
        Import_ProgressTitle("Unpacking the game files");
        Import_ProgressBytes(0, 0);
        n = Import_UnpackImage(image.c_str(), install.c_str(), error, sizeof(error));
    }
    Import_ProgressClose();
    if (n > 0) {
        Com_Printf("import: %d files unpacked, image removed\n", n);
        Sys_DeleteFile(image.c_str());
        return true;
    }
    Com_Printf("auto import failed: %s\n", error);
    if (reused) {
        Sys_DeleteFile(image.c_str());
        Com_Printf("import: %s removed: the next download fetches it again\n", image.c_str());
    }
    ErrorBox(DOWNLOAD_FAILED, error);
    return false;
}

static bool UnpackChosen(const std::string &path, const std::string &install)
{
    char error[IMPORT_ERROR_MAX];
    Com_Printf("import: %s -> %s/base\n", path.c_str(), install.c_str());
    Import_ProgressOpen();
    Import_ProgressTitle("Unpacking the game files");
    int n = Import_UnpackImage(path.c_str(), install.c_str(), error, sizeof(error));
    Import_ProgressClose();
    if (n > 0) {
        Com_Printf("import: %d files unpacked\n", n);
        return true;
    }
    Com_Printf("import failed: %s\n", error);
    ErrorBox(UNPACK_FAILED, error);
    return false;
}

// The folder the file system will read "base" from: the data-folder override, else the last
// "-basedir", else the cvar basedir, else the working folder (the file system's own order).
static std::string DataFolder(void)
{
    const char *over = Com_DataDirOverride();
    if (over && *over)
        return over;
    std::string base = Cvar_VariableString("basedir");
    for (int i = 1; i < Com_Argc() - 1; i++)
        if (!strcmp(Com_Argv(i), "-basedir"))
            base = Com_Argv(i + 1);
    return base.empty() ? "." : base;
}

void Import_CheckGameData(void)
{
    Cmd_AddCommand("dv_importiso", Import_ImportIso_f);
    Cmd_AddCommand("dv_fetchiso", Import_FetchIso_f);
    if (Cvar_VariableValue("dedicated") || Cvar_VariableValue("dv_noimport"))
        return;
    std::string base = DataFolder();
    std::string up = base + "/..";
    if (Import_HasGameData(Cvar_VariableString("cddir")) || Import_HasGameData(base.c_str()) ||
        Import_HasGameData(up.c_str()))
        return;
    const char *exe = Sys_ExeDirectory();
    std::string exeDir = exe ? exe : "";
    if (!exeDir.empty() &&
        (Import_HasGameData((exeDir + ".").c_str()) || Import_HasGameData((exeDir + "..").c_str())))
        return;
    // The files go where the file system looks, not beside the program (which a system-wide
    // install keeps read-only, and which is not the data folder when started elsewhere).
    std::string install = base;
    char full[SYS_PATH_MAX];
    std::string target = Sys_FullPath(install.c_str(), full, sizeof(full)) ? full : install;
    if (target.size() > 1 && target.back() == '/')
        target.pop_back();  // the working folder comes with its separator
    target += "/base";
    std::string address = ReadImageAddress({install.c_str(), exeDir.c_str()});

    bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        Com_Printf("import: no video (%s)\n", SDL_GetError());
    for (;;) {
        Choice choice = AskFirstBox(!address.empty(), target);
        if (choice == CHOICE_EXIT)
            break;
        if (choice == CHOICE_DOWNLOAD) {
            if (DownloadAndUnpack(address, install))
                break;
            continue;
        }
        std::string path = ChooseImage();
        if (!path.empty() && UnpackChosen(path, install))
            break;
    }
    if (!started)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
