// The tool's entry: options, thread count, the phases in order and their progress lines.
#include "tools/dvlight/dvlight.h"

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Drives a run from the command line to the exit status. LT_Main reads the options into lt.set,
// checks the output paths, loads the map and then runs the passes in a fixed order, each using
// what the earlier ones left in lt: direct light, sun search, first fit, bounces, second fit,
// final render and output. Conditions that would make the result useless are tested before the
// expensive step they concern. It returns 0 for success or help, 2 for a usage error and 1 for
// other failures.
const char *const LT_USAGE = "usage: dvlight -map maps/<name>.bsp -base <game base dir> -out <file.dvl> [options]\n";

// Needed before a second run in one process: LT_ParseArgs sets defaults for only some settings,
// and each "-base" adds to the search list already there.
void LT_Reset(void)
{
    lt = lt_state_t{};
}

// Without a positive request one processor is left free: 8 processors give 7 threads, and a single
// one still gives 1.
int LT_ThreadCount(int requested, int processors)
{
    int n = requested > 0 ? requested : processors - 1;
    return n < 1 ? 1 : n;
}

static const char LT_OPTIONS[] =
    "options: -base <dir> (again for more; a later one's archives win), -outbsp <file.bsp>, -debug <prefix>,\n"
    "  -threads n, -ss n, -ls 0, -lr n, -sunang n, -sky n, -bounce n, -bounces n, -cap n, -surfmode n,\n"
    "  -opaque <hex>, -bmodels n, -conescale n, -surfk n, -focusscale n\n";

static int Usage(void)
{
    fputs(LT_USAGE, stderr);
    return 2;
}

static bool HelpSwitch(const char *word)
{
    return !strcmp(word, "--help") || !strcmp(word, "-h") || !strcmp(word, "-help");
}

// Fills lt.set and lt.searchlist from pairs of option and value. Returns 0 to go on, 2 after a
// usage error or LT_HELP once help is printed. The numbers are stored as parsed, without a range
// check.
int LT_ParseArgs(int argc, char **argv)
{
    lt_settings_t &s = lt.set;
    // The sign of ls picks the kind of run: negative renders on the native grid and may write
    // lighting, 0 stops after the fits, and positive renders at that spacing for the dumps only.
    s.ls = -1.0f;
    s.ss = 4;
    s.lr = 8.0f;
    s.sunang = 1.5f;
    s.sky = 64;
    s.bounce = 128;
    s.bounces = 2;
    if (argc < 2)
        return Usage();
    // Asked for where an option goes, help is an answer, not a usage error.
    for (int i = 1; i < argc; i += 2)
        if (HelpSwitch(argv[i])) {
            fputs(LT_USAGE, stdout);
            fputs(LT_OPTIONS, stdout);
            return LT_HELP;
        }
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *opt = argv[i], *v = argv[i + 1];
        if (!strcmp(opt, "-map"))
            s.map = v;
        else if (!strcmp(opt, "-base")) {
            // LT_AddBaseDir empties the buffer on each call, so only this directory's archives are
            // appended. They go to the end of the search list, where a later match replaces an
            // earlier one.
            static char list[LT_BASE_LIST_SIZE];
            LT_AddBaseDir(v, list, sizeof(list));
            LT_AppendSearch(lt.searchlist, list);
        } else if (!strcmp(opt, "-out"))
            s.out = v;
        else if (!strcmp(opt, "-debug"))
            s.debug = v;
        else if (!strcmp(opt, "-threads"))
            s.threads = atoi(v);
        else if (!strcmp(opt, "-ls"))
            s.ls = (float)atof(v);
        else if (!strcmp(opt, "-ss"))
            s.ss = atoi(v);
        else if (!strcmp(opt, "-lr"))
            s.lr = (float)atof(v);
        else if (!strcmp(opt, "-sunang"))
            s.sunang = (float)atof(v);
        else if (!strcmp(opt, "-sky"))
            s.sky = atoi(v);
        else if (!strcmp(opt, "-bounce"))
            s.bounce = atoi(v);
        else if (!strcmp(opt, "-cap"))
            s.cap = (float)atof(v);
        else if (!strcmp(opt, "-bounces"))
            s.bounces = atoi(v);
        else if (!strcmp(opt, "-surfmode"))
            s.surfmode = atoi(v);
        else if (!strcmp(opt, "-opaque"))
            s.opaque = (unsigned)strtoul(v, nullptr, 16);
        else if (!strcmp(opt, "-bmodels"))
            s.bmodels = atoi(v);
        else if (!strcmp(opt, "-conescale"))
            s.conescale = (float)atof(v);
        else if (!strcmp(opt, "-outbsp"))
            s.outbsp = v;
        else if (!strcmp(opt, "-surfk"))
            s.surfk = (float)atof(v);
        else if (!strcmp(opt, "-focusscale"))
            s.focusscale = (float)atof(v);
    }
    // A map is required, and at least one of "-out", "-outbsp" and "-debug", or the run would
    // leave no result.
    if (s.map.empty() || (s.out.empty() && s.debug.empty() && s.outbsp.empty()))
        return Usage();
    return 0;
}

int LT_Main(int argc, char **argv)
{
    // Unbuffered, so that each progress line shows at once even when the output goes to a pipe.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // The vectors allocate inside parallel loops, and an exception must not leave such a loop; the
    // handler is called before new would throw.
    std::set_new_handler(LT_OutOfMemory);
    // LT_HELP is non-zero to stop the run here, but it counts as success for the shell.
    if (int status = LT_ParseArgs(argc, argv))
        return status == LT_HELP ? 0 : status;
    omp_set_num_threads(LT_ThreadCount(lt.set.threads, omp_get_num_procs()));
    // A folder that cannot hold the output, or an output that would replace what the run reads,
    // is found now, not after the whole computation.
    if (!LT_CheckOutputsAreNotInputs())
        return 1;
    for (const std::string *out : {&lt.set.out, &lt.set.outbsp})
        if (!out->empty() && !LT_MakeOutputFolder(out->c_str()))
            return 1;

    double t0 = omp_get_wtime();
    if (!LT_LoadBsp(lt.set.map.c_str(), lt.searchlist.c_str()))
        return 1;
    // Has to come before LT_ComposeLighting, which overwrites the lump in lt.file; the ".dvl"
    // header carries the hash of the lighting as loaded.
    LT_HashLighting();
    // Fitting to missing or black lighting would learn weights of 0 and write black (or nothing)
    // with a perfect score.
    bool writes = lt.set.ls < 0 && (!lt.set.out.empty() || !lt.set.outbsp.empty());
    if (const char *missing = writes ? LT_MissingLighting() : nullptr) {
        fprintf(stderr, "dvlight: the map has no lighting to learn from (%s: compiled without a light pass); nothing "
                        "written\n", missing);
        return 1;
    }
    int world_faces = lt.world_numfaces;
    printf("loaded: %d faces (%d world), %d point lights (%d switchable skipped), %d surface patches, %d clusters, "
           "threads %d  [%.2f s]\n",
           (int)lt.faces.size(), world_faces, lt.num_points, lt.num_switchable, lt.num_patches, lt.numclusters,
           omp_get_max_threads(), omp_get_wtime() - t0);

    t0 = omp_get_wtime();
    if (!LT_DirectPass())
        return 1;
    printf("A  native direct: %d samples  [%.2f s]\n", lt.num_samples, omp_get_wtime() - t0);

    t0 = omp_get_wtime();
    LT_SunSearch();
    printf("   sun search  [%.2f s]\n", omp_get_wtime() - t0);

    double w1[LT_MAX_COLUMNS], w2[LT_MAX_COLUMNS], r2, mae;
    // 31 has the five lowest bits set and 63 the six lowest, in step with the five direct weights
    // printed here and the bounce weight that joins them in the second fit.
    LT_FitTerms(31, 1, w1, &r2, &mae);
    printf("fit 1  point %.4f surf %.4f sun %.3f sky %.3f spot %.4f const %.3f   R2 %.4f MAE %.2f\n", w1[0], w1[1],
           w1[2], w1[3], w1[4], w1[6], r2, mae);

    t0 = omp_get_wtime();
    // The bounces take the weights of the first fit, and the second fit needs the bounce light, so
    // these three steps cannot change places.
    LT_RunBounces(w1);
    printf("B  %d bounce(s), %d rays/sample  [%.2f s]\n", lt.set.bounces, lt.set.bounce, omp_get_wtime() - t0);

    LT_FitTerms(63, 0, w2, &r2, &mae);
    printf("fit 2  point %.4f surf %.4f sun %.3f sky %.3f spot %.4f bounce %.3f   R2 %.4f MAE %.2f\n", w2[0], w2[1],
           w2[2], w2[3], w2[4], w2[5], r2, mae);

    const char *debug = lt.set.debug.empty() ? nullptr : lt.set.debug.c_str();
    if (debug) {
        LT_DumpTerms(debug);
        LT_DumpNative(debug, w2);
    }
    // Lighting made from such a fit would replace the map's own with black or noise; runs that
    // write no lighting (the fits or the dumps only) go on.
    bool dark = writes && LT_FitIsDark(w2);
    // Written as a negated comparison so that a NaN R2 is refused as well.
    if (writes && (dark || !(r2 >= LT_MIN_R2))) {
        fprintf(stderr, "dvlight: the fit explains nothing of the map's lightmap (R2 %.4f%s); nothing written\n", r2,
                dark ? ", and the map's lights give its lit faces no light" : "");
        return 1;
    }
    // The term and native dumps are already written by now, so "-ls 0" with "-debug" still gives
    // those two files.
    if (lt.set.ls == 0.0f)
        return 0;

    t0 = omp_get_wtime();
    // Uses the second fit's weights, the ones that include bounce light.
    long long texels = LT_HiresPass(w2);
    printf("C  hires %.1f u/sample, %dx%d supersampling, light radius %.1f, sun %.1f deg: %lld samples  [%.2f s]\n",
           lt.set.ls, lt.set.ss, lt.set.ss, lt.set.lr, lt.set.sunang, texels, omp_get_wtime() - t0);
    if (debug)
        LT_DumpHires(debug);
    // Only a native-grid render matches the map's lightmap luxel for luxel. A positive ls ends
    // with the dump above.
    if (lt.set.ls < 0) {
        // Must precede both writers: it puts the new colours into lt.file, which both of them
        // save, and fills the direction block for the ".dvl" file.
        int lamps = LT_ComposeLighting();
        if (!lt.set.out.empty() && !LT_WriteDvl(lt.set.out.c_str(), lamps))
            return 1;
        if (!lt.set.outbsp.empty() && !LT_WriteBsp(lt.set.outbsp.c_str()))
            return 1;
    }
    lt.hires_color.clear();
    lt.hires_dir.clear();
    return 0;
}
