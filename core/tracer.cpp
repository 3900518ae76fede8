// The call tracer: the ring of call ids, the game import stubs, the marrow method-table
// patching and the trace report.
#include "core/tracer.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "core/common.h"
#include "core/platform/sys_memory.h"
#include "marrow/interfaces.h"

extern "C" {
// Records which engine functions the game module called last, so that a report can show what led
// up to a stall. Import stubs and Marrow wrappers both write a call id into one ring, raise one
// counter, and go on to the real function. The import stubs jump through saved targets, which must
// be filled before the game uses a stub; the Marrow wrappers are swapped into live method tables
// by Sys_WatchdogTraceMarrow and taken out by Sys_WatchdogTraceReset. Sys_WatchdogWriteTrace turns
// the ring back into names.
DV_TRACE_HIDDEN std::atomic<uint32_t> dv_call_trace_ids[TRACE_RING_SIZE];
// Counts all calls since the last reset, not the ring's fill level; its low ten bits give the next
// slot. Zero also means that nothing has been traced, which the report and the Marrow patching
// both test.
DV_TRACE_HIDDEN std::atomic<uint32_t> dv_call_trace_count;
DV_TRACE_HIDDEN void (*dv_trace_import_targets[TRACE_IMPORT_STUBS])(void);
}
// The assembly indexes the ring with a scale of 4 and writes with movl, so a larger atomic type
// would put ids in the wrong places.
static_assert(sizeof(std::atomic<uint32_t>) == 4, "the stubs store plain 32-bit words");

// One stub per import id: store the id at ring[count & 1023], count + 1, then jump to the
// saved target. Only scratch registers that carry no argument are used (r10 and r11 on x86-64,
// where al holds the vector count of a variadic call; eax, ecx and edx on i386, where cdecl
// passes everything on the stack), so the target sees the caller's registers and stack.
#if defined(__x86_64__)
asm(R"(
    .text
    .macro DV_TRACE_STUB n
    .globl dv_trace_import_stub_\n
    .hidden dv_trace_import_stub_\n
    .type dv_trace_import_stub_\n, @function
dv_trace_import_stub_\n:
    movl dv_call_trace_count(%rip), %r10d
    leal 1(%r10), %r11d
    movl %r11d, dv_call_trace_count(%rip)
    andl $1023, %r10d
    leaq dv_call_trace_ids(%rip), %r11
    movl $\n, (%r11,%r10,4)
    jmp *dv_trace_import_targets+8*\n(%rip)
    .size dv_trace_import_stub_\n, .-dv_trace_import_stub_\n
    .endm
    .macro DV_TRACE_STUB_ADDR n
    .quad dv_trace_import_stub_\n
    .endm
)");
#elif defined(__i386__)
// The i386 instruction set has no addressing relative to the instruction pointer, so the stub
// calls the next line and pops the return address to find itself. The pop also restores the stack,
// so the target finds the game's return address on top, as in a direct call.
asm(R"(
    .text
    .macro DV_TRACE_STUB n
    .globl dv_trace_import_stub_\n
    .hidden dv_trace_import_stub_\n
    .type dv_trace_import_stub_\n, @function
dv_trace_import_stub_\n:
    call 1f
1:  popl %ecx
    addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx
    movl dv_call_trace_count@GOTOFF(%ecx), %eax
    leal 1(%eax), %edx
    movl %edx, dv_call_trace_count@GOTOFF(%ecx)
    andl $1023, %eax
    movl $\n, dv_call_trace_ids@GOTOFF(%ecx,%eax,4)
    jmp *dv_trace_import_targets@GOTOFF+4*\n(%ecx)
    .size dv_trace_import_stub_\n, .-dv_trace_import_stub_\n
    .endm
    .macro DV_TRACE_STUB_ADDR n
    .long dv_trace_import_stub_\n
    .endm
)");
#else
#error "the call tracer's stubs are written for x86 and x86-64"
#endif

// With .altmacro, the percent sign passes the counter's current number, which becomes part of each
// stub's label. The first loop emits the stubs, the second a table of their addresses in the same
// order. Both repeat counts must agree and stay within TRACE_IMPORT_STUBS, as stub n jumps through
// target n. The table sits in .data.rel.ro because the loader may have to relocate its addresses.
asm(R"(
    .text
    .altmacro
    .set dv_trace_i, 0
    .rept 100
    DV_TRACE_STUB %dv_trace_i
    .set dv_trace_i, dv_trace_i + 1
    .endr
    .section .data.rel.ro, "aw"
    .balign 8
    .globl dv_trace_import_stubs
    .hidden dv_trace_import_stubs
    .type dv_trace_import_stubs, @object
dv_trace_import_stubs:
    .set dv_trace_i, 0
    .rept 100
    DV_TRACE_STUB_ADDR %dv_trace_i
    .set dv_trace_i, dv_trace_i + 1
    .endr
    .size dv_trace_import_stubs, .-dv_trace_import_stubs
    .noaltmacro
    .text
)");

// The game import slot names in slot order.
static const char *const import_names[TRACE_IMPORT_SLOTS] = {
    "modelindex", "soundindex", "effectindex", "imageindex", "soundremove", "addressbanned",
    "marrowregisterall", "setmodel", "setrendermodel", "argc", "argv", "args", "bprintf", "dprintf",
    "cprintf", "clprintf", "welcomeprint", "centerprintf", "cinprintf", "captionprint",
    "captionprintent", "forceconnotify", "sound", "positioned_sound", "unused24", "damagetexture",
    "getmaterials", "loadingprogress", "multicast", "multicastexclude", "unicast", "WriteChar",
    "WriteByte", "WriteShort", "WriteLong", "WriteFloat", "WriteString", "WritePosition", "WriteDir",
    "WriteAngle", "SZ_WriteByte", "SZ_WriteShort", "SZ_WriteLong", "ReliableWriteByteToClient",
    "ReliableWriteDataToClient", "DirToByte", "SendPlayernameColors", "SP_Register", "SP_Print",
    "SP_Print_Obit", "SP_SPrint", "SP_GetStringText", "trace", "tracefilter", "pointcontents",
    "regiondistance", "inPVS", "inPHS", "SetAreaPortalState", "AreasConnected", "GetMarrow",
    "NewPlayerModelInfo", "LoadMarrowFile", "ReadLine", "PreloadMSQ", "RegisterMSQSequences",
    "TurnOffPartsFromMSQ", "playercontext", "configstring", "SZ_Init", "SZ_Clear", "SZ_Write", "error",
    "dedicatedprint", "LoadPlayerDLL", "UnloadPlayerDLL", "flrand", "irand", "linkentity",
    "unlinkentity", "BoxEdicts", "Pmove", "TagMalloc", "TagFree", "FreeTags", "WriteChunk", "ReadChunk",
    "cvar", "cvar_set", "cvar_setvalue", "cvar_forceset", "cvar_info", "cvar_value", "FS_LoadFile",
    "FS_FreeFile", "FS_Gamedir", "FS_CreatePath", "FS_FileExists", "AddCommandString",
};

// Low ids index the import names directly. Higher ones are looked up by range: if a row started at
// trace id 200 and name 10, id 203 would give name 13. An id in no range gives null, and the
// report leaves it out.
const char *Sys_WatchdogCallName(uint32_t id)
{
    if (id < (uint32_t)TRACE_IMPORT_SLOTS)
        return import_names[id];
    for (const marrow::OperationRow &row : marrow::kOperationRows)
        if (id >= (uint32_t)row.firstTraceId && id < (uint32_t)(row.firstTraceId + row.count))
            return marrow::kOperationNames[row.firstName + id - row.firstTraceId];
    return nullptr;
}

// Writes one line for a group of equal consecutive ids, such as "#9 argc x3". A run of 0 is the
// state before the first id has been read and writes nothing.
static void WriteRun(FILE *file, uint32_t id, uint32_t run)
{
    const char *name = Sys_WatchdogCallName(id);
    if (!run || !name)
        return;
    const char *tag = id < (uint32_t)TRACE_IMPORT_SLOTS ? "#" : "g";
    if (run == 1)
        fprintf(file, "  %s%u %s\n", tag, id, name);
    else
        fprintf(file, "  %s%u %s x%u\n", tag, id, name, run);
}

void Sys_WatchdogWriteTrace(FILE *file)
{
    // The counter is read once, so the heading and the loop agree even if calls go on while the
    // report is written.
    uint32_t count = dv_call_trace_count.load(std::memory_order_relaxed);
    if (!count)
        return;
    fprintf(file, " last game imports (#) and Marrow calls (g), oldest first, %u calls in all:\n", count);
    // Only the last TRACE_RING_SIZE calls still exist. With a ring of 1024 and a count of 1500,
    // the loop starts at call 476 and wraps its index with the mask, which needs a size that is a
    // power of two.
    uint32_t first = count > (uint32_t)TRACE_RING_SIZE ? count - TRACE_RING_SIZE : 0;
    uint32_t id = 0, run = 0;
    for (uint32_t pos = first; pos != count; pos++) {
        uint32_t next = dv_call_trace_ids[pos & (TRACE_RING_SIZE - 1)].load(std::memory_order_relaxed);
        if (run && next == id) {
            run++;
            continue;
        }
        WriteRun(file, id, run);
        id = next;
        run = 1;
    }
    // The loop writes a run only when a different id follows, so the last one is still pending
    // here.
    WriteRun(file, id, run);
}

// Marrow methods: one typed wrapper per operation, generated from the operation list. A
// virtual call passes the object as the first argument, so a function taking the interface
// pointer first can stand in a method-table slot and call the saved method the same way.
static void *marrow_saved[marrow::kOperationCount];
// The patched method table of each interface, or null. It tells the reset what to restore and
// stops a second patch, which would save the wrappers as if they were the real methods and make
// each one call itself.
static void **marrow_traced[TRACE_MARROW_INTERFACES];

// A constexpr comparison, because the operation names are matched while compiling. Two strings are
// equal when the loop stops with both at their terminator.
static constexpr bool SameName(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

// The position in the name list, which is also the index into marrow_saved and marrow_wrappers. A
// name not found gives -1, which the static_assert in MarrowWrap turns into a compile error.
static constexpr int OperationIndex(const char *name)
{
    for (int i = 0; i < marrow::kOperationCount; i++)
        if (SameName(marrow::kOperationNames[i], name))
            return i;
    return -1;
}

// The reverse of the lookup in Sys_WatchdogCallName: from a position in the name list to the trace
// id that the report will decode.
static constexpr uint32_t OperationId(int index)
{
    for (const marrow::OperationRow &row : marrow::kOperationRows)
        if (index >= row.firstName && index < row.firstName + row.count)
            return (uint32_t)(row.firstTraceId + index - row.firstName);
    return 0;
}

// The general template has no body; only the specialisation for plain member function pointers
// does. It takes the class, result and argument types from the method's declaration, so a changed
// signature changes the wrapper with it.
template <int Index, typename M>
struct MarrowWrap;
template <int Index, typename C, typename R, typename... A>
struct MarrowWrap<Index, R (C::*)(A...)> {
    static_assert(Index >= 0, "an operation missing from the name list");
    static R Call(C *self, A... args)
    {
        // Recorded before the call, so a method that never returns still appears as the newest
        // entry.
        Sys_WatchdogTraceCall(OperationId(Index));
        using Method = R (*)(C *, A...);
        return reinterpret_cast<Method>(marrow_saved[Index])(self, args...);
    }
};

// Builds the lookup name from the interface and the method, so a method called name in "system" is
// searched as "system.name". The comma at the end lets the operation lists expand straight into
// the array initialiser below.
#define DV_WRAP(iface, cls, name) \
    reinterpret_cast<void *>(&MarrowWrap<OperationIndex(iface "." #name), decltype(&cls::name)>::Call),
#define DV_WRAP_SYSTEM(result, name, params) DV_WRAP("system", IMarrowSystem, name)
#define DV_WRAP_OBJECT(result, name, params) DV_WRAP("object", IMarrowObject, name)
#define DV_WRAP_INSTANCE(result, name, params) DV_WRAP("instance", IMarrowInst, name)
#define DV_WRAP_PLAYERMODEL(result, name, params) DV_WRAP("playermodel", IMarrowPlayerModel, name)
// The order must follow kOperationNames: a wrapper is placed in a table by its position here but
// finds its saved method by name. If the two differed, a slot would lead to another slot's method.
static void *const marrow_wrappers[marrow::kOperationCount] = {
    MARROW_SYSTEM_OPERATIONS(DV_WRAP_SYSTEM) MARROW_OBJECT_OPERATIONS(DV_WRAP_OBJECT)
        MARROW_INSTANCE_OPERATIONS(DV_WRAP_INSTANCE) MARROW_PLAYERMODEL_OPERATIONS(DV_WRAP_PLAYERMODEL)};
#undef DV_WRAP_SYSTEM
#undef DV_WRAP_OBJECT
#undef DV_WRAP_INSTANCE
#undef DV_WRAP_PLAYERMODEL
#undef DV_WRAP

// Makes the pages of a method table writable; old receives each page's protection.
static const int TABLE_PAGES_MAX = 4;

// Works on whole pages, since mprotect does. With 4096-byte pages, a table from 0x1ff8 to 0x2010
// starts in the page at 0x1000 and covers two. On false the protections are as before, so the
// caller has nothing to restore.
static bool UnprotectTable(uintptr_t start, uintptr_t end, int *old, int *pages)
{
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t first = start & ~(page - 1);
    *pages = (int)((end - first + page - 1) / page);
    if (*pages > TABLE_PAGES_MAX)
        return false;
    // All protections are read before any is changed, so a failed query can simply return.
    for (int i = 0; i < *pages; i++) {
        old[i] = Sys_MemoryProtection(first + i * page);
        if (old[i] < 0)
            return false;
    }
    for (int i = 0; i < *pages; i++)
        if (mprotect((void *)(first + i * page), page, old[i] | PROT_READ | PROT_WRITE) != 0) {
            // Puts back the pages already changed when a later one fails.
            for (int j = 0; j < i; j++)
                mprotect((void *)(first + j * page), page, old[j]);
            return false;
        }
    return true;
}

void Sys_WatchdogTraceMarrow(int iface, const void *object)
{
    // Patching waits until at least one call has been recorded, and happens once per interface
    // until a reset.
    if (!object || iface < 0 || iface >= TRACE_MARROW_INTERFACES || marrow_traced[iface] ||
        !dv_call_trace_count.load(std::memory_order_relaxed))
        return;
    const marrow::OperationRow &row = marrow::kOperationRows[iface];
    // A polymorphic object begins with the pointer to its method table. Objects of the same class
    // share that table, so patching it through one object traces the calls on all of them.
    void **table = *static_cast<void **const *>(object);
    uintptr_t start = (uintptr_t)table, end = (uintptr_t)(table + row.count);
    int old[TABLE_PAGES_MAX], pages = 0;
    if (!UnprotectTable(start, end, old, &pages))
        return;
    for (int slot = 0; slot < row.count; slot++) {
        // The real method is saved before the wrapper goes into the slot, because the wrapper
        // calls through marrow_saved from its first use.
        marrow_saved[row.firstName + slot] = table[slot];
        table[slot] = marrow_wrappers[row.firstName + slot];
    }
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    // Gives each page the exact protection it had, as neighbouring data on these pages may have
    // relied on it.
    for (int i = 0; i < pages; i++)
        mprotect((void *)((start & ~(page - 1)) + i * page), page, old[i]);
    marrow_traced[iface] = table;
    Com_Printf("sv_watchdog: Marrow %s methods traced\n", row.name);
}

// Puts the real methods back into the patched tables, then empties the ring. The import targets
// are left alone, so stubs the game still holds keep reaching their functions.
void Sys_WatchdogTraceReset(void)
{
    for (int i = 0; i < TRACE_MARROW_INTERFACES; i++) {
        void **table = marrow_traced[i];
        if (!table)
            continue;
        const marrow::OperationRow &row = marrow::kOperationRows[i];
        int old[TABLE_PAGES_MAX], pages = 0;
        if (UnprotectTable((uintptr_t)table, (uintptr_t)(table + row.count), old, &pages)) {
            for (int slot = 0; slot < row.count; slot++)
                table[slot] = marrow_saved[row.firstName + slot];
            uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
            for (int p = 0; p < pages; p++)
                mprotect((void *)(((uintptr_t)table & ~(page - 1)) + p * page), page, old[p]);
        }
        marrow_traced[i] = nullptr;
    }
    for (auto &id : dv_call_trace_ids)
        id.store(0, std::memory_order_relaxed);
    // A zero count makes the report write nothing and holds back Marrow patching until another
    // call is recorded.
    dv_call_trace_count.store(0, std::memory_order_relaxed);
}
