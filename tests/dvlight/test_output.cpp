// dvlight's final pass and output: encodings, the lighting file, the rewritten map, dumps and write failures.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "core/collision/cmodel.h"
#include "core/common.h"
#include "lt_fixture.h"

namespace {

// Small sample counts that keep each run short. The tests append them after their own arguments,
// so the positions of those arguments stay fixed.
const std::vector<std::string> FAST = {"-sky", "4", "-bounce", "4", "-ss", "2"};

TEST(DvlightOutput, Encodings)
{
    // Colours round to the nearest byte and clamp to 0..255; a NaN becomes 0.
    struct Colour {
        float v;
        int want;
    } colours[] = {{195.6f, 196}, {-3, 0}, {300, 255}, {0, 0}, {254.4f, 254}, {NAN, 0}};
    for (const Colour &c : colours)
        EXPECT_EQ(LT_EncodeColour(c.v), c.want) << c.v;
    // A component v is stored as 128 + 127 * v, rounded: 0.5 gives 191.5, hence 192. Input is
    // clamped to -1..1, so the byte 0 does not occur and 128 means zero.
    struct Dir {
        float v;
        int want;
    } dirs[] = {{-1, 1}, {0, 128}, {0.5f, 192}, {1, 255}, {-7, 1}, {9, 255}};
    for (const Dir &d : dirs)
        EXPECT_EQ(LT_EncodeDirection(d.v), d.want) << d.v;
    // The brightest channel is brought down to the limit and the others by the same factor, which
    // keeps the hue: 150 * 196 / 300 = 98. A negative channel becomes 0 and is not scaled.
    float c[3] = {300, 150, -20};
    LT_LimitColour(c, 196);
    EXPECT_FLOAT_EQ(c[0], 196);
    EXPECT_FLOAT_EQ(c[1], 98);
    EXPECT_EQ(c[2], 0);
    lt_face_t f{};
    f.extent_s = 100, f.extent_t = 30, f.width = 7, f.height = 2, f.scale_s = 1, f.scale_t = 2;
    int w, h;
    float ss, st;
    // With a luxel size the count is the whole steps in the extent plus one: 100 / 8 gives 12 + 1,
    // 30 / 8 gives 3 + 1.
    LT_HiresSize(f, 8, &w, &h, &ss, &st);
    EXPECT_EQ(w, 13);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(ss, 8.f);
    // Size 0 keeps the face's own grid, whose step is 16 times the scale: 16 * 2 = 32 along t.
    LT_HiresSize(f, 0, &w, &h, &ss, &st);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(st, 32.f);
    // Even a negative extent yields one texel, so no face gets an empty grid.
    f.extent_s = -100;
    LT_HiresSize(f, 8, &w, &h, &ss, &st);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(LT_HashBytes(nullptr, 0), LT_HASH_START);
    // One step of the 64-bit FNV-1a hash: exclusive-or with the byte, then multiply by the prime.
    const uint8_t one = 7;
    EXPECT_EQ(LT_HashBytes(&one, 1), (LT_HASH_START ^ 7) * 0x100000001b3ULL);
}

// The test map with what the checks need to find their bytes in it; floor and lamp are indices
// into faces, negative when no face matched.
struct Room {
    std::string map;
    std::vector<bsp::LitFace> faces;
    int floor, lamp;
    size_t lightBase;
};

// The lit room with a pillar and a lamp panel; its lightmap is half of its point light's term.
Room HalfLitRoom()
{
    Room r;
    bsp::LitSpec spec = bsp::LitRoom();
    // The pillar reaches from floor to ceiling at x 56 to 72, west of the light at (128, 128). A
    // floor point at x = 40, y = 128 is thus in its shadow, while x = 200 on the other side is in
    // the open.
    spec.base.world.push_back(bsp::Box({56, 120, 0}, {72, 136, 128}));
    bsp::Brush lamp = bsp::Box({200, 200, 120}, {240, 240, 128}, 1, "lights/panel");
    lamp.surfFlags = 1;
    spec.base.world.push_back(lamp);
    spec.lights = {{{128, 128, 100}, {1, 1, 1}, 300, 1}};
    spec.fill = {77, 66, 55};
    r.map = bsp::BuildLit(spec, &r.faces);
    // These are EXPECT and not ASSERT because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(LoadMap(r.map));
    EXPECT_TRUE(LT_DirectPass());
    // The lambda reads lt.terms and lt.lamp, so the load and the direct pass above must have run
    // on this same geometry. Lamp samples get the fill colour rather than half a term.
    r.map = WithLighting(r.map, [](size_t i) {
        const float *t = &lt.terms[i * 18];
        if (lt.lamp[i])
            return std::array<float, 3>{77, 66, 55};
        return std::array<float, 3>{t[0] * 0.5f, t[1] * 0.5f, t[2] * 0.5f};
    });
    r.floor = FindFace(r.faces, [](const bsp::LitFace &f) { return f.axis == 2 && f.sign > 0 && f.dist == 0; });
    r.lamp = FindFace(r.faces, [](const bsp::LitFace &f) { return f.flags == 1 && f.axis == 2 && f.sign < 0; });
    r.lightBase = (size_t)bsp::LumpRange(r.map, 7).first;
    return r;
}

// Lighting byte of the floor luxel at (x, y), channel 0.
uint8_t FloorByte(const Room &r, const std::string &lighting, float x, float y)
{
    const bsp::LitFace &f = r.faces[(size_t)r.floor];
    // On this floor s and t are world x and y, so a luxel's column and row are the distances from
    // the face's minimum, divided by 16 units.
    int col = (int)((x - (float)f.minsS) / 16), row = (int)((y - (float)f.minsT) / 16);
    return (uint8_t)lighting[(size_t)f.lightofs + ((size_t)row * f.width + col) * 3];
}

TEST(DvlightOutput, RelightsTheRoom)
{
    Room r = HalfLitRoom();
    ASSERT_GE(r.floor, 0);
    ASSERT_GE(r.lamp, 0);
    TempTree tree("dvl");
    std::string in = tree.WriteFile("room.bsp", r.map);
    // The thread check at the end overwrites the values at positions 3, 5 and 7 (lighting file,
    // map, thread count), so these arguments must keep their order.
    std::vector<std::string> args = {"-map", in, "-out", "room.dvl", "-outbsp", "room_lit.bsp", "-threads", "1"};
    args.insert(args.end(), FAST.begin(), FAST.end());
    ProcessResult run = RunDvlight(args, tree.root());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\nC  hires -1.0 u/sample, 2x2 supersampling, light radius 8.0, sun 1.5 deg: "),
              std::string::npos)
        << run.output;
    auto [lofs, N] = bsp::LumpRange(r.map, 7);
    int lamps = 0;
    // Only lamp faces that have a lightmap count, as a negative offset means there is none to
    // keep.
    for (const bsp::LitFace &f : r.faces)
        lamps += f.flags == 1 && f.lightofs >= 0;
    EXPECT_EQ(lamps, 5);  // the panel's side against the ceiling has no face
    EXPECT_NE(run.output.find("wrote room.dvl (" + std::to_string(N) + " bytes of lighting, 5 lamp faces kept original)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("wrote room_lit.bsp\n"), std::string::npos);

    std::string out = tree.ReadFile("room_lit.bsp"), dvl = tree.ReadFile("room.dvl");
    ASSERT_EQ(out.size(), r.map.size());
    // The lighting file is a header of 20 bytes, then N bytes of lighting, then N bytes of
    // directions at the same offsets.
    ASSERT_EQ(dvl.size(), 20 + 2 * (size_t)N);
    // Only the lighting lump changed.
    EXPECT_EQ(out.substr(0, (size_t)lofs), r.map.substr(0, (size_t)lofs));
    EXPECT_EQ(out.substr((size_t)(lofs + N)), r.map.substr((size_t)(lofs + N)));
    std::string lighting = out.substr((size_t)lofs, (size_t)N), original = r.map.substr((size_t)lofs, (size_t)N);
    EXPECT_NE(lighting, original);
    // Below the light: within 3 of the map's own byte; in the pillar's shadow: still dark.
    EXPECT_NEAR(FloorByte(r, lighting, 128, 128), FloorByte(r, original, 128, 128), 3);
    EXPECT_LE(FloorByte(r, lighting, 40, 128), 4);
    EXPECT_GT(FloorByte(r, lighting, 200, 128), 20);
    // Lamp faces keep their bytes and their neutral directions.
    for (const bsp::LitFace &lamp : r.faces) {
        if (lamp.flags != 1)
            continue;
        for (int k = 0; k < lamp.width * lamp.height * 3; k++) {
            EXPECT_EQ(lighting[(size_t)lamp.lightofs + (size_t)k], original[(size_t)lamp.lightofs + (size_t)k]);
            // 128 is the encoding of a zero component, so a lamp face carries no direction.
            EXPECT_EQ((uint8_t)dvl[20 + (size_t)N + (size_t)lamp.lightofs + (size_t)k], 128);
        }
    }
    // The lighting file: header field by field, the new lump, the directions (the floor's light comes from above).
    EXPECT_EQ(dvl.substr(0, 4), "DVLT");
    EXPECT_EQ(bsp::GetLong(dvl, 4), 2);
    EXPECT_EQ(bsp::GetLong(dvl, 8), N);
    // The hash covers the lighting the map had before the run, not the new bytes, and is stored as
    // two 32-bit halves, the low one first.
    uint64_t hash = LT_HashBytes((const uint8_t *)original.data(), original.size());
    EXPECT_EQ((uint32_t)bsp::GetLong(dvl, 12), (uint32_t)hash);
    EXPECT_EQ((uint32_t)bsp::GetLong(dvl, 16), (uint32_t)(hash >> 32));
    EXPECT_EQ(dvl.substr(20, (size_t)N), lighting);
    const bsp::LitFace &fl = r.faces[(size_t)r.floor];
    // This is the offset within the lighting lump of the floor luxel under the light. The same
    // offset in the direction block starts its x, y and z bytes.
    size_t below = (size_t)fl.lightofs + ((size_t)((128 - fl.minsT) / 16) * fl.width + (size_t)((128 - fl.minsS) / 16)) * 3;
    // A z byte above 200 means a component above about 0.57, so the direction points mostly up; x
    // stays near 128, or zero.
    EXPECT_GT((uint8_t)dvl[20 + (size_t)N + below + 2], 200);
    EXPECT_NEAR((uint8_t)dvl[20 + (size_t)N + below], 128, 10);

    // The rewritten map loads in the engine's collision model.
    unsigned sum = 0;
    // The engine's loader reports a bad map by throwing, so the catch turns that into a test
    // failure with its message.
    try {
        CM_LoadMapFromMemory("maps/room_lit.bsp", out.data(), (int)out.size(), &sum);
    } catch (const ComErrorJump &) {
        ADD_FAILURE() << Com_LastError();
    }

    // Byte-identical with other thread counts.
    for (const char *threads : {"2", "3"}) {
        args[7] = threads;
        args[3] = "t.dvl";
        args[5] = "t.bsp";
        ASSERT_EQ(RunDvlight(args, tree.root()).status, 0);
        EXPECT_EQ(tree.ReadFile("t.dvl"), dvl) << threads;
        EXPECT_EQ(tree.ReadFile("t.bsp"), out) << threads;
    }
}

TEST(DvlightOutput, WhatIsWrittenWhen)
{
    Room r = HalfLitRoom();
    TempTree tree("dvl");
    std::string in = tree.WriteFile("room.bsp", r.map);
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-map", in});
        args.insert(args.end(), FAST.begin(), FAST.end());
        return RunDvlight(args, tree.root());
    };
    // The map alone is a sufficient output. It is written under a temporary name and then renamed,
    // so no .tmp file may remain.
    ProcessResult p = run({"-outbsp", "only.bsp"});
    EXPECT_EQ(p.status, 0) << p.output;
    EXPECT_TRUE(tree.Exists("only.bsp"));
    EXPECT_FALSE(tree.Exists("only.bsp.tmp"));

    // With an explicit luxel size the final pass runs, but neither the lighting file nor the map
    // is written; its result goes only to the debug dump.
    p = run({"-out", "a.dvl", "-outbsp", "a.bsp", "-ls", "4", "-debug", "d"});
    EXPECT_EQ(p.status, 0) << p.output;
    EXPECT_FALSE(tree.Exists("a.dvl"));
    EXPECT_FALSE(tree.Exists("a.bsp"));
    EXPECT_NE(p.output.find("\nC  hires 4.0 u/sample, 2x2 supersampling"), std::string::npos) << p.output;
    std::string hires = tree.ReadFile("d_hires.bin");
    ASSERT_GE(hires.size(), 8u);
    EXPECT_EQ(hires.substr(0, 4), "DVLM");
    // Each face: index, size, steps of 4, then its texels.
    size_t at = 8;
    for (int k = 0; k < bsp::GetLong(hires, 4); k++) {
        // Stops before a wrong face count or size makes the reads below run past the end of the
        // dump.
        ASSERT_LE(at + 20, hires.size());
        int w = bsp::GetLong(hires, (int)at + 4), h = bsp::GetLong(hires, (int)at + 8);
        float step;
        memcpy(&step, hires.data() + at + 12, 4);
        EXPECT_EQ(step, 4.f);
        at += 20 + (size_t)w * h * 12;
    }
    // The walk must end exactly at the end of the file, which shows that the sizes in the records
    // match the data.
    EXPECT_EQ(at, hires.size());

    // Size 0 skips the final pass, so there is nothing to write, but the dumps of the earlier
    // passes are still made.
    p = run({"-out", "z.dvl", "-ls", "0", "-debug", "d"});
    EXPECT_EQ(p.status, 0);
    EXPECT_FALSE(tree.Exists("z.dvl"));
    EXPECT_EQ(p.output.find("\nC  "), std::string::npos);
    // The same map is loaded and lit in this process to learn the sample count and the lit faces
    // that the tool's dumps must agree with.
    ASSERT_TRUE(LoadMap(r.map));
    ASSERT_TRUE(LT_DirectPass());
    // After two leading integers each sample takes 92 bytes, of which the last 72 are its 18 term
    // floats: six slots of three channels.
    EXPECT_EQ(tree.ReadFile("d_terms.bin").size(), 8 + (size_t)lt.num_samples * (8 + 12 + 72));
    std::string terms = tree.ReadFile("d_terms.bin");
    EXPECT_EQ(bsp::GetLong(terms, 0), lt.num_samples);
    EXPECT_EQ(bsp::GetLong(terms, 4), 6);
    EXPECT_EQ(bsp::GetLong(terms, 8), lt.lit_faces[0]);
    std::string native = tree.ReadFile("d_native.bin");
    EXPECT_EQ(native.substr(0, 4), "DVLM");
    EXPECT_EQ(bsp::GetLong(native, 4), (int)lt.lit_faces.size());
    // The native dump has the layout of the final one, with one texel for each sample of the lit
    // faces.
    EXPECT_EQ(native.size(), 8 + lt.lit_faces.size() * 20 + (size_t)lt.num_samples * 12);
    float step;
    // The first face's step follows the 8-byte file header and three integers: index, width and
    // height.
    memcpy(&step, native.data() + 8 + 12, 4);
    EXPECT_EQ(step, 16.f);
}

TEST(DvlightOutput, WriteFailures)
{
    Room r = HalfLitRoom();
    TempTree tree("dvl");
    std::string in = tree.WriteFile("room.bsp", r.map);
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-map", in});
        args.insert(args.end(), FAST.begin(), FAST.end());
        return RunDvlight(args, tree.root());
    };
    tree.WriteFile("old.dvl", "old contents");
    ProcessResult p = run({"-out", "old.dvl"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(tree.ReadFile("old.dvl").substr(0, 4), "DVLT");

    tree.WriteFile("busy.dvl/inside", "x");  // a folder: the move cannot replace it
    p = run({"-out", "busy.dvl"});
    // The failed rename must also remove the temporary file.
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.output.find("cannot rename busy.dvl.tmp"), std::string::npos) << p.output;
    EXPECT_FALSE(tree.Exists("busy.dvl.tmp"));

    // The lighting file is written before the map, so it is complete by the time the map's write
    // fails.
    p = run({"-out", "ok.dvl", "-outbsp", "busy.dvl"});
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.output.find("cannot write busy.dvl\n"), std::string::npos) << p.output;
    EXPECT_TRUE(tree.Exists("ok.dvl"));  // files already written stay

    // Missing folders are made; one that cannot be is reported before anything is computed.
    p = run({"-out", "new/x.dvl", "-outbsp", "new/maps/x.bsp"});
    EXPECT_EQ(p.status, 0) << p.output;
    EXPECT_TRUE(tree.Exists("new/x.dvl") && tree.Exists("new/maps/x.bsp"));
    tree.WriteFile("plain", "a file, not a folder");
    // Both output paths lead through a plain file, where no folder can be made. In the second case
    // the lighting file's own path is fine, yet it must not appear, since all outputs are checked
    // up front.
    for (std::vector<std::string> args : {std::vector<std::string>{"-out", "plain/x.dvl"},
                                          {"-out", "early.dvl", "-outbsp", "plain/maps/x.bsp"}}) {
        p = run(args);
        EXPECT_EQ(p.status, 1);
        // The whole output is compared, so any line from loading or a later pass would fail the
        // test.
        EXPECT_EQ(p.output, "cannot write " + args.back() + "\n");
        EXPECT_FALSE(tree.Exists("early.dvl"));
    }
}

// An output that would write over what the run reads (the map, through any spelling or link, an
// archive of the search list, or the other output) is refused before the map is loaded.
TEST(DvlightOutput, AnOutputNamingAnInputIsRefused)
{
    Room r = HalfLitRoom();
    TempTree tree("dvl");
    tree.WriteFile("room.bsp", r.map);
    // A map that has the name of the temporary file for t.bsp; writing t.bsp would destroy it even
    // though the two names differ.
    tree.WriteFile("t.bsp.tmp", r.map);
    std::string pak = tree.WritePak("base/pak0.pak", PakBuilder().Add("maps/room.bsp", r.map));
    // The link's target is relative to the folder the link is in, not to the test's working
    // directory.
    std::filesystem::create_symlink("room.bsp", tree.Path("link.bsp"));
    // A hard link is a second name for the same file, so comparing resolved paths cannot find it;
    // the files themselves must be compared.
    std::filesystem::create_hard_link(tree.Path("room.bsp"), tree.Path("hard.bsp"));
    // The folder "sub" does not exist, yet the spelling through it must still be recognised as
    // room.bsp. The archive case protects the file a map is read from, and the last case has both
    // outputs naming one file.
    const std::vector<std::string> cases[] = {
        {"-map", "room.bsp", "-out", "room.bsp"},
        {"-map", "room.bsp", "-outbsp", tree.Path("room.bsp")},
        {"-map", "room.bsp", "-out", "x.dvl", "-outbsp", "./sub/../room.bsp"},
        {"-map", "link.bsp", "-outbsp", "room.bsp"},
        {"-map", "room.bsp", "-outbsp", "hard.bsp"},
        {"-map", "t.bsp.tmp", "-outbsp", "t.bsp"},  // through its temporary file
        {"-map", "maps/room.bsp", "-base", tree.Path("base"), "-outbsp", "base/pak0.pak"},
        {"-map", "room.bsp", "-out", "same", "-outbsp", "./same"},
    };
    for (std::vector<std::string> args : cases) {
        // The label is made before the common options are added, so a failure shows only the
        // arguments that matter.
        std::string line = testing::PrintToString(args);
        args.insert(args.end(), FAST.begin(), FAST.end());
        ProcessResult p = RunDvlight(args, tree.root());
        EXPECT_EQ(p.status, 1) << line << p.output;
        EXPECT_NE(p.output.find("; nothing written\n"), std::string::npos) << line << p.output;
        // No "loaded:" line proves that the refusal came before the load phase had finished.
        EXPECT_EQ(p.output.find("loaded:"), std::string::npos) << line << p.output;
        // The comparisons sit inside EXPECT_TRUE so that a failure does not print whole binary
        // files.
        EXPECT_TRUE(tree.ReadFile("room.bsp") == r.map && tree.ReadFile("t.bsp.tmp") == r.map &&
                    PakFileData(tree.ReadFile("base/pak0.pak"), "maps/room.bsp") == r.map)
            << line << "\nan input changed";
        EXPECT_FALSE(tree.Exists("x.dvl") || tree.Exists("same") || tree.Exists("t.bsp")) << line;
    }
}

// The final pass in the process: sub-sample counts, holes, bounce-only directions, blocks past the lump.
TEST(DvlightOutput, FinalPassDetails)
{
    Room r = HalfLitRoom();
    ASSERT_TRUE(LoadMap(r.map, {"-ss", "1", "-lr", "0", "-sunang", "0", "-sky", "1"}));
    ASSERT_TRUE(LT_DirectPass());
    // The weights are in slot order: the point light first, bounce light at index 5, the constant
    // at 6. A point weight of 1 makes the final colour equal to the raw term.
    const double pointOnly[7] = {1, 0, 0, 0, 0, 0, 0};
    EXPECT_GT(LT_HiresPass(pointOnly), 0);
    // One sub-sample at the grid point without jitter is pass A's sample.
    for (size_t k = 0; k < lt.lit_faces.size(); k++) {
        const lt_face_t &f = lt.faces[(size_t)lt.lit_faces[k]];
        for (int i = 0; i < f.width * f.height; i++) {
            size_t s = (size_t)f.sample_base + (size_t)i;
            // Invalid samples have no term to compare with. Terms of 190 and more are skipped
            // because the final colour is limited to the cap, 196 by default, and may differ from
            // the term there.
            if (lt.valid[s] && lt.terms[s * 18] < 190) {
                EXPECT_NEAR(lt.hires_color[k][(size_t)i * 3], lt.terms[s * 18], 1e-3);
            }
        }
    }
    // Texels whose sub-samples all lie in solid take their nearest neighbour's colour.
    size_t fk = (size_t)(std::find(lt.lit_faces.begin(), lt.lit_faces.end(), r.floor) - lt.lit_faces.begin());
    const lt_face_t &fl = lt.faces[(size_t)r.floor];
    int row = (128 - fl.mins_t) / 16;
    // Column 0 of this row must be an invalid sample; otherwise the equalities below would not
    // show a fill from column 1.
    EXPECT_EQ(lt.valid[(size_t)fl.sample_base + (size_t)row * fl.width], 0);
    EXPECT_EQ(lt.hires_color[fk][((size_t)row * fl.width) * 3], lt.hires_color[fk][((size_t)row * fl.width + 1) * 3]);
    EXPECT_EQ(lt.hires_dir[fk][((size_t)row * fl.width) * 3 + 2], lt.hires_dir[fk][((size_t)row * fl.width + 1) * 3 + 2]);

    lt.set.ss = 0;  // nothing accepted: black
    LT_HiresPass(pointOnly);
    for (const auto &c : lt.hires_color)
        for (float v : c)
            EXPECT_EQ(v, 0.f);

    lt.set.ss = 1;  // only bounce light: colour without direction
    const double bounceOnly[7] = {0, 0, 0, 0, 0, 1, 0};
    // The bounce light comes from the surfaces lit by the point light, and must be computed before
    // the final pass that weighs it.
    LT_RunBounces(pointOnly);
    LT_HiresPass(bounceOnly);
    float lit = 0;
    for (size_t k = 0; k < lt.hires_color.size(); k++) {
        for (float v : lt.hires_color[k])
            lit += v;
        for (float v : lt.hires_dir[k])
            EXPECT_EQ(v, 0.f);
    }
    // Some colour must be present, or the zero directions above would also pass for a pass that
    // lit nothing.
    EXPECT_GT(lit, 0.f);

    // A block reaching past the lump: only its bytes inside are written.
    lt.faces[(size_t)r.floor].lightofs = (int)lt.lightlen - 6;
    // The pass is repeated with the point weight because the previous results hold bounce light
    // only.
    LT_HiresPass(pointOnly);
    // Composing writes the encoded colours into the loaded file's lighting lump and fills
    // lt.dirblock, which keeps the lump's length whatever a face's offset says.
    LT_ComposeLighting();
    ASSERT_EQ(lt.dirblock.size(), lt.lightlen);
    const uint8_t *lighting = lt.file.data() + lt.lightofs;
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(lighting[lt.lightlen - 6 + i], LT_EncodeColour(lt.hires_color[fk][i])) << i;
}

}  // namespace
