// Calls from the engine core into the client and the programs' own parts.
// The core is shared by both programs: whichever part is linked installs its entries,
// and an entry left null is simply skipped (the dedicated program has no client).
#pragma once

struct ComClientHooks {
    void (*init)(void);                 // client, server list, client commands, autoexec
    void (*frame)(int packet_usec, int render_usec, int client_usec, bool packet, bool render);
    void (*shutdown)(void);             // guarded against recursion by the client
    void (*drop)(void);
    void (*con_print)(const char *text);
    void (*key_init)(void);             // the key table, or the dedicated do-nothing bindings
    void (*key_shutdown)(void);
    void (*begin_loading_plaque)(void);  // a level load starts on this program's own server
    void (*end_loading_plaque)(void);
    void (*check_game_data)(void);
    float (*refresh_rate)(void);        // below 1 when unknown
    int (*vsync_active)(void);
    void (*auto_record_abort)(const char *text);
    void (*message_box)(const char *title, const char *text);  // skipped without a display
    void (*minimise_window)(void);      // the game's window to the taskbar; none without one
    int *return_to_menu;                // set around CL_Drop for plain drop errors
    int *time_before_ref, *time_after_ref;  // the client's marks around its drawing (host_speeds)
};

void Com_SetClientHooks(const ComClientHooks *hooks);
const ComClientHooks &Com_ClientHooks(void);

// True in Dravik-ded: its start-up, frame and exits differ from the game program's.
extern bool com_dedicatedProgram;
