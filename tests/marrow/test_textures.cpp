// Textures and skins: TGA decoding, mip uploads in the recorded GL log, render flags, skin
// lists with ".IFL" frames and fallbacks, the default texture, preload, purge and release.
#include <gtest/gtest.h>

#include "tools/writers/tga_builder.h"
#include "gl_recorder.h"
#include "marrow/skin_list.h"
#include "marrow/texture.h"
#include "marrow/texture_cache.h"
#include "marrow_fixture.h"

namespace {

// The recorder is not connected at the start, so a test can run the code without a GL table first
// and decide itself when one arrives through UseGL or SetGLTable.
class TextureTest : public MarrowFixture {
protected:
    void SetUp() override
    {
        MarrowFixture::SetUp();
        // The list mixes leading blanks, both line ends and comments, so the parser must trim and
        // skip. The render flag test depends on just "halo" and "lens" coming out of it.
        AddFile("Marrow/dv_round.txt", "  halo # round lights\r\nlens\n#only a comment\n");
        // The 8x8 size differs from the textures the fallback test adds, which lets it recognise
        // the default by its width.
        AddFile("MARROW/COMSKIN/DEFAULT.TGA", tga::Solid(8, 8, 0xFF808080).Build());
    }
    void UseGL() { marrow::LibraryState::Get().glTable = &gl.table; }

    // Gives one pair per uploaded mip level, in upload order, since arguments 3 and 4 of
    // TexImage2D are width and height. It reads the whole log, so clear gl.log before the upload
    // to be measured.
    std::vector<std::pair<int, int>> UploadedSizes() const
    {
        std::vector<std::pair<int, int>> sizes;
        for (const GlCall &c : gl.Calls("TexImage2D"))
            sizes.emplace_back((int)c.args[3], (int)c.args[4]);
        return sizes;
    }

    GlRecorder gl;
};

tga::Image Gradient(int w, int h, int bits)
{
    tga::Image image;
    image.width = w;
    image.height = h;
    image.bits = bits;
    // Red rises by one every third pixel, which leaves short runs for the RLE packing, and every
    // seventh pixel is half transparent. Pixel 21, for example, has alpha 0x80, red 7, green 255
    // and blue 0.
    for (int i = 0; i < w * h; i++)
        image.pixels.push_back((i % 7 == 0 ? 0x80u : 0xFFu) << 24 | (uint32_t)(i / 3 % 256) << 16 | 0x00FF00u);
    return image;
}

// Callers pass a temporary string that is gone when the call's statement ends, so the texture has
// to keep pixels of its own.
bool Decode(const std::string &bytes, const std::string &name, marrow::Texture &out)
{
    return marrow::LoadTGA((const uint8_t *)bytes.data(), bytes.size(), name, out);
}

TEST_F(TextureTest, TgaDecoding)
{
    tga::Image plain = Gradient(64, 32, 32);
    tga::Image packed = plain;
    packed.rle = true;
    // The id text lies between the header and the pixel data, so the decoder must skip its length
    // or every pixel would be shifted.
    packed.id = "made by a test";
    marrow::Texture a, b;
    ASSERT_TRUE(Decode(plain.Build(), "A", a));
    ASSERT_TRUE(Decode(packed.Build(), "B", b));
    // Makes sure that the builder really packed something; otherwise the comparison of the pixels
    // would say nothing about RLE decoding.
    EXPECT_LT(packed.Build().size(), plain.Build().size());
    EXPECT_EQ(b.width, 64);
    EXPECT_EQ(b.height, 32);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_TRUE(a.hasAlpha);
    // The file's last row is the texture's first; B, G, R, A become R, G, B, A.
    uint32_t last = plain.pixels[31 * 64];
    EXPECT_EQ(a.pixels[0], (last >> 16) & 0xFF);
    EXPECT_EQ(a.pixels[1], 0xFF);
    EXPECT_EQ(a.pixels[3], last >> 24);

    marrow::Texture opaque, rgb;
    ASSERT_TRUE(Decode(tga::Solid(4, 4, 0xFF102030).Build(), "X", opaque));
    // hasAlpha comes from the pixels and not from the depth: this is a 32 bit file, but each alpha
    // is 255.
    EXPECT_FALSE(opaque.hasAlpha);
    marrow::LibraryState::Get().gamma[0x10] = 0x11;  // colours go through the gamma table
    // The 24 bit file stores no alpha, so 255 is filled in although the source value has 0 there.
    // Red 0x10 becomes 0x11 through the table, and the _NOMIP ending of the name sets noMip.
    ASSERT_TRUE(Decode(tga::Solid(4, 4, 0x00102030, 24).Build(), "X_NOMIP", rgb));
    EXPECT_FALSE(rgb.hasAlpha);
    EXPECT_TRUE(rgb.noMip);
    EXPECT_EQ(rgb.pixels[0], 0x11);
    EXPECT_EQ(rgb.pixels[3], 255);

    std::string cut = tga::Solid(4, 4, 0xFFFFFFFF).Build();
    // Of 64 bytes 58 are left: 14 whole pixels and half of the next. The two damaged ones are
    // columns 2 and 3 of the file's last row, so their alpha is at bytes 11 and 15 of the texture,
    // while column 1 at byte 7 is intact. Short pixel data is accepted.
    cut.resize(cut.size() - 6);  // the last pixel and a half missing: black and clear
    marrow::Texture shortData;
    ASSERT_TRUE(Decode(cut, "S", shortData));
    EXPECT_EQ(shortData.pixels[3 * 4 + 3], 0);  // the texture's first row is the file's last
    EXPECT_EQ(shortData.pixels[2 * 4 + 3], 0);
    EXPECT_EQ(shortData.pixels[1 * 4 + 3], 255);
    // A TGA header takes 18 bytes, so with 17 there is nothing to decode and the load fails.
    EXPECT_FALSE(Decode(cut.substr(0, 17), "S", shortData));
}

TEST_F(TextureTest, BadHeadersAreRefusedWithAMessage)
{
    struct Case {
        tga::Image image;
        const char *message;
    };
    // These images carry only the few pixels they were built with, whatever size their header then
    // claims. Refusal has to come from the header alone.
    tga::Image wide = tga::Solid(1, 1, 0);
    wide.width = 300;
    wide.height = 256;
    tga::Image huge = tga::Solid(1, 1, 0);
    // 16384 is a power of two, yet it gets the same message: sizes over the limit are refused by
    // the same check.
    huge.width = 16384;
    tga::Image mapped = tga::Solid(2, 2, 0);
    mapped.colorMapType = 1;
    tga::Image grey = tga::Solid(2, 2, 0);
    grey.type = 3;
    tga::Image sixteen = tga::Solid(2, 2, 0);
    sixteen.bits = 16;
    Case cases[] = {{wide, "Bitmap is not a power of 2"},
                    {huge, "Bitmap is not a power of 2"},
                    {mapped, "Only 32 or 24 bit images supported"},
                    {grey, "Only type 2 and 10 targa RGB images supported"},
                    {sixteen, "Only 32 or 24 bit images supported"}};
    for (const Case &c : cases) {
        // Cleared for each case, so that a message printed for the case before cannot satisfy the
        // search.
        host.printed.clear();
        marrow::Texture t;
        EXPECT_FALSE(Decode(c.image.Build(), "MARROW/BAD", t));
        EXPECT_NE(host.printed.find(std::string("Marrow :LoadTGA: ") + c.message), std::string::npos)
            << host.printed;
        EXPECT_NE(host.printed.find("MARROW/BAD"), std::string::npos);
    }
}

TEST_F(TextureTest, MipChainsInTheGlLog)
{
    UseGL();
    marrow::LibraryState &state = marrow::LibraryState::Get();
    // Calls Upload without the caches, so it sets loaded and name itself. Decode must get the name
    // as well, since noMip is set there. The log is cleared first, so the checks see just this one
    // upload.
    auto upload = [&](const char *name, int side) {
        gl.log.clear();
        marrow::Texture t;
        Decode(tga::Solid(side, side, 0xFF000000).Build(), name, t);
        t.loaded = 1;
        t.name = name;
        t.Upload();
        return t;
    };
    state.textureDetail = 1;
    upload("MARROW/A", 256);
    std::vector<std::pair<int, int>> sizes = UploadedSizes();
    // Detail 1 skips the top level: 256 is halved to 128, and the sides from 128 down to 1 make 8
    // levels.
    ASSERT_EQ(sizes.size(), 8u);
    EXPECT_EQ(sizes.front(), std::make_pair(128, 128));
    EXPECT_EQ(sizes.back(), std::make_pair(1, 1));
    EXPECT_EQ(gl.Calls("TexImage2D")[7].args[1], 7);  // levels count from 0
    EXPECT_EQ(gl.Calls("TexImage2D")[0].args[2], marrow::kGlRgb);

    state.textureDetail = 0;
    // The limit works like the detail by leaving out upper levels: 256 is halved until it fits 64,
    // and 64 down to 1 makes 7 levels.
    state.textureLimit = 64;
    upload("MARROW/A", 256);
    EXPECT_EQ(UploadedSizes().front(), std::make_pair(64, 64));
    EXPECT_EQ(UploadedSizes().size(), 7u);

    // The limit is raised again so that only the detail could shrink the texture. Detail 2 would
    // start at 64 elsewhere; for the menu the full chain from 256 has 9 levels.
    state.textureLimit = 256;
    state.textureDetail = 2;
    state.drawingSystem = marrow::SYSTEM_MENU;  // the menu ignores the detail
    upload("MARROW/A", 256);
    EXPECT_EQ(UploadedSizes().front(), std::make_pair(256, 256));
    EXPECT_EQ(UploadedSizes().size(), 9u);
    std::vector<GlCall> params = gl.Calls("TexParameteri");
    ASSERT_GE(params.size(), 2u);
    // The first parameter call sets the filter for shrinking, which uses the mip chain, and the
    // second the one for enlarging, which has no use for it.
    EXPECT_EQ(params[0].args[2], marrow::kGlLinearMipNearest);
    EXPECT_EQ(params[1].args[2], marrow::kGlLinear);

    marrow::Texture single = upload("MARROW/SKY_NOMIP", 64);
    EXPECT_EQ(UploadedSizes().size(), 1u);
    EXPECT_EQ(gl.Calls("TexParameteri")[0].args[2], marrow::kGlNearest);
    EXPECT_EQ(single.uploaded, 1);
    EXPECT_EQ(single.glName, 4u);  // one GenTextures per texture

    // HalveImage averages 2x2 blocks with rounding.
    std::vector<uint8_t> px = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4};
    int w = 2, h = 2;
    // The channel sum is 0 + 1 + 2 + 4 = 7, and 7 / 4 rounds to 2, where cutting off would give 1.
    // The sizes are passed by reference and come back halved.
    EXPECT_EQ(marrow::HalveImage(px, w, h), (std::vector<uint8_t>{2, 2, 2, 2}));
    EXPECT_EQ(w, 1);
}

TEST_F(TextureTest, RenderFlagsFromTheName)
{
    // The table comes in pairs that mark the borders of the rules. BEAM matches but BEAMS does
    // not, while HALO2 and LENSES match by the start of the listed names. GLOW counts in the last
    // part of the path, not in a directory, and 4X16 depends on the path before it.
    struct Case {
        const char *name;
        int flag;
    } cases[] = {
        {"MARROW/FX/BEAM", 1},        {"MARROW/FX/REDCONE", 1},      {"MARROW/FX/BLUECONE", 1},
        {"MARROW/EMERGENCY/4X16", 1}, {"MARROW/CAR/4X16", 0},        {"MARROW/FX/GLOWBALL", 2},
        {"MARROW/GLOW/BALL", 0},      {"MARROW/FX/HALO2", 3},        {"MARROW/FX/LENSES", 3},
        {"MARROW/FX/BEAMS", 0},       {"MARROW/GLOW/GLOW4X16", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(marrow::Texture::RenderFlag(c.name), c.flag) << c.name;
    EXPECT_FALSE(marrow::RoundList::Contains("MARROW/ONLY A COMMENT"));
}

TEST_F(TextureTest, SkinListsFramesAndFallbacks)
{
    // The length is given because the text has a zero byte inside, where a plain literal would
    // end. The parser treats that byte as a separator, so IGNORED becomes a fourth name.
    AddFile("MARROW/NPC/FACE.IFL", std::string("a.tga  \r\n\r\nsub/B.TGA\t\ncustom/c\0ignored", 38));
    AddFile("MARROW/NPC/BLANK.IFL", " \r\n\t\r\n");
    AddFile("MARROW/NPC/BLANK.TGA", "x");
    AddFile("MARROW/COMSKIN/SHARED.TGA", "x");
    auto face = marrow::MaterialCache::Find("Marrow\\npc", "face.tga");
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->key, "MARROW/NPC/FACE");
    EXPECT_EQ(face->names, (std::vector<std::string>{"A", "SUB/B", "CUSTOM/C", "IGNORED"}));
    auto blank = marrow::MaterialCache::Find("MARROW/NPC/", "blank");
    ASSERT_NE(blank, nullptr);
    // A list with nothing but white space falls back to a single frame with the name that was
    // asked for.
    EXPECT_EQ(blank->names, std::vector<std::string>{"BLANK"});
    auto shared = marrow::MaterialCache::Find("MARROW/NPC/", "shared.tga");
    ASSERT_NE(shared, nullptr);
    // SHARED is not in the NPC directory, so the common skins are tried next, and the list
    // remembers the directory that matched because the texture names are built from it. When both
    // fail, the message names the common path, the last one tried.
    EXPECT_EQ(shared->directory, "MARROW/COMSKIN/");
    EXPECT_EQ(marrow::MaterialCache::Find("MARROW/NPC/", "missing"), nullptr);
    EXPECT_NE(host.printed.find("Marrow :MARROW/COMSKIN/MISSING not found\n"), std::string::npos);
    EXPECT_EQ(marrow::MaterialCache::Find("x", ""), nullptr);
    EXPECT_EQ(marrow::CommonSkinPath("MAR"), "MARROW/COMSKIN/");
    // Case and the closing slash do not matter to the key. Each successful Find adds a user, so
    // this second one makes 2.
    EXPECT_EQ(marrow::MaterialCache::Find("Marrow/npc/", "FACE")->users, 2);  // the same list

    // Slot textures: directory + name, "CUSTOM/" under the data root; slots are clamped.
    EXPECT_EQ(marrow::SkinList::Texture(face.get(), 1, false)->name, "MARROW/NPC/SUB/B");
    EXPECT_EQ(marrow::SkinList::Texture(face.get(), 2, false)->name, "MARROW/CUSTOM/C");
    // With four names the valid slots are 0 to 3: 99 ends at 3 and -5 at 0. Slot 0 has not been
    // asked for before, hence its request count of 1.
    EXPECT_EQ(marrow::SkinList::Texture(face.get(), 99, false)->name, "MARROW/NPC/IGNORED");
    EXPECT_EQ(marrow::SkinList::Texture(face.get(), -5, false)->requestCount, 1);
    EXPECT_EQ(marrow::SkinList::Texture(nullptr, 0, false), nullptr);
    EXPECT_EQ(marrow::SkinList::Add(nullptr, "X"), -1);
    // Add returns the slot of the name, here 4 after the four names from the file. A null list
    // gives -1.
    EXPECT_EQ(marrow::SkinList::Add(face.get(), "CUSTOM/D"), 4);
}

TEST_F(TextureTest, MissingAndMalformedTexturesFallBackToTheDefault)
{
    UseGL();
    AddFile("MARROW/NPC/SKINS.IFL", "gone\nbroken\ngood\n");
    tga::Image broken = tga::Solid(2, 2, 0);
    // The header claims a width of 3 while the data stays 2x2, so this file is found but refused
    // when decoded, unlike "gone", which has no file at all.
    broken.width = 3;
    AddFile("MARROW/NPC/BROKEN.TGA", broken.Build());
    AddFile("MARROW/NPC/GOOD.TGA", tga::Solid(2, 2, 0xFF0000FF).Build());
    auto list = marrow::MaterialCache::Find("MARROW/NPC", "skins");
    ASSERT_NE(list, nullptr);
    // The last argument asks for the texture to be loaded now; with false the record comes back as
    // it is.
    auto first = marrow::SkinList::Texture(list.get(), 0, true);
    EXPECT_EQ(first->name, marrow::kDefaultTexture);
    EXPECT_EQ(first->width, 8);
    EXPECT_EQ(marrow::LibraryState::Get().textures.count("MARROW/NPC/GONE"), 0u) << "a refused one keeps no record";
    marrow::SkinList::Texture(list.get(), 0, true);
    size_t once = host.printed.find("Marrow :MARROW/NPC/GONE not found\n");
    ASSERT_NE(once, std::string::npos);
    // The name starts 19 characters into the message, so a search from 20 on skips the first
    // report and finds only a second one.
    EXPECT_EQ(host.printed.find("GONE not found", once + 20), std::string::npos);

    // A server's custom skins with no file take no record either, each told once however often a
    // slot asks, and a custom skin with a file after them loads.
    const size_t records = marrow::LibraryState::Get().textures.size();
    // The second pass asks for the same 1000 names again. The count below must be 1000 and not
    // 2000, and the number of texture records must not grow at all.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < 1000; i++) {
            int slot = marrow::SkinList::Add(list.get(), "CUSTOM/P" + std::to_string(i));
            EXPECT_EQ(marrow::SkinList::Texture(list.get(), slot, true)->name, marrow::kDefaultTexture);
        }
    EXPECT_EQ(marrow::LibraryState::Get().textures.size(), records);
    size_t told = 0;
    for (size_t at = host.printed.find("Marrow :MARROW/CUSTOM/P"); at != std::string::npos;
         at = host.printed.find("Marrow :MARROW/CUSTOM/P", at + 1))
        told++;
    EXPECT_EQ(told, 1000u);
    // The file is there before its name is first asked for, so no refusal stands in the way.
    AddFile("MARROW/CUSTOM/FRESH.TGA", tga::Solid(2, 2, 0xFF00FF00).Build());
    auto fresh = marrow::SkinList::Texture(list.get(), marrow::SkinList::Add(list.get(), "CUSTOM/FRESH"), true);
    EXPECT_EQ(fresh->name, "MARROW/CUSTOM/FRESH");
    EXPECT_EQ(fresh->loaded, 1);

    auto second = marrow::SkinList::Texture(list.get(), 1, true);  // no end of the program
    EXPECT_EQ(second->name, marrow::kDefaultTexture);
    EXPECT_NE(host.printed.find("Marrow :LoadTGA: Bitmap is not a power of 2"), std::string::npos);
    auto good = marrow::SkinList::Texture(list.get(), 2, true);
    EXPECT_EQ(good->name, "MARROW/NPC/GOOD");
    EXPECT_EQ(good->loaded, 1);
    // The source colour is pure blue, which is byte 2 once the channels are in R, G, B, A order.
    EXPECT_EQ(good->pixels[2], 0xFF);

    host.files.erase("MARROW/COMSKIN/DEFAULT.TGA");
    // Removing the file is not enough, as the default is already decoded. The records are dropped
    // here and the list's slots are emptied below, so that the next request has to look for the
    // default again and fails for good.
    marrow::LibraryState::Get().textures.clear();
    auto again = marrow::MaterialCache::Find("MARROW/NPC", "skins");
    again->textures.assign(again->names.size(), nullptr);
    try {
        marrow::SkinList::Texture(again.get(), 0, true);
        FAIL() << "no fatal error";
    } catch (const mrb::HostFatalError &e) {
        EXPECT_STREQ(e.what(), "Marrow :Default Texture Not Found");
    }
}

TEST_F(TextureTest, PreloadDecodesInParallelAndReturnsEveryBuffer)
{
    UseGL();
    std::string names;
    for (int i = 0; i < 5; i++) {
        // The index goes into the blue channel, so each texture's pixels show which file they came
        // from and a mix-up between parallel decodes would be seen.
        AddFile("MARROW/BIG/T" + std::to_string(i) + ".TGA", tga::Solid(512, 512, 0xFF000000u | i).Build());
        names += "t" + std::to_string(i) + "\n";
    }
    tga::Image bad = tga::Solid(2, 2, 0);
    bad.type = 1;
    AddFile("MARROW/BIG/BAD.TGA", bad.Build());
    // The list gets a file that cannot be decoded and a repeated name, seven slots in all for six
    // different files.
    names += "bad\nt0\n";
    AddFile("MARROW/BIG/ALL.IFL", names);
    auto list = marrow::MaterialCache::Find("MARROW/BIG", "all");
    ASSERT_EQ(list->names.size(), 7u);
    std::vector<std::pair<marrow::SkinList *, int>> work;
    for (int slot = 0; slot < 7; slot++)
        work.emplace_back(list.get(), slot);
    // Finding the list has already read ALL.IFL, so the counters start again here to cover the
    // preload alone.
    host.loads = host.frees = 0;
    marrow::TexturePreload(work);
    EXPECT_EQ(host.loads, 6);  // t0 is collected once
    // The bad file's buffer has to be returned as well, though its decoding failed.
    EXPECT_EQ(host.frees, host.loads);
    for (int slot = 0; slot < 5; slot++) {
        auto t = marrow::SkinList::Texture(list.get(), slot, false);
        EXPECT_EQ(t->loaded, 1) << slot;
        EXPECT_EQ(t->pixels[2], slot);
    }
    EXPECT_EQ(marrow::SkinList::Texture(list.get(), 5, false)->loaded, 0);  // loaded on demand
    // The preload passes over the bad file without a word; it stays unloaded, and a message is
    // left to the load on demand.
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(TextureTest, BindPurgeReleaseAndGlTableArrival)
{
    AddFile("MARROW/NPC/A.TGA", tga::Solid(4, 4, 0xFF000000).Build());
    AddFile("MARROW/NPC/B.TGA", tga::Solid(4, 4, 0xFF000000).Build());
    auto a = marrow::TextureCache::Find("marrow/npc/a");
    auto b = marrow::TextureCache::Find("MARROW/NPC/B");
    ASSERT_TRUE(marrow::LoadTexture(*a));
    ASSERT_TRUE(marrow::LoadTexture(*b));
    // LoadTexture is called directly here, so the test marks the textures as loaded itself. Only a
    // gets a request, which is what separates the two when the table arrives.
    a->loaded = b->loaded = 1;
    a->requestCount = 1;
    EXPECT_FALSE(a->Bind(0, 0));  // no GL table yet

    marrow::System &client = Sys(marrow::SYSTEM_CLIENT);
    client.SetGLTable(&gl.table);  // uploads what was requested
    EXPECT_EQ(a->uploaded, 1);
    EXPECT_EQ(b->uploaded, 0);
    gl.log.clear();
    client.ResetStats();
    // The first argument picks the wrap mode for S and the second that for the other axis: 1 gives
    // 0x2901 and 0 gives 0x2900.
    EXPECT_TRUE(a->Bind(1, 0));
    EXPECT_TRUE(a->Bind(1, 0));
    EXPECT_EQ(gl.Calls("BindTexture").size(), 2u);
    std::vector<GlCall> wraps = gl.Calls("TexParameteri");
    EXPECT_EQ(wraps[0].args[1], marrow::kGlWrapS);
    EXPECT_EQ(wraps[0].args[2], 0x2901);
    EXPECT_EQ(wraps[1].args[2], 0x2900);
    // Both binds reach GL, but the statistics take the texture once: the bytes stay at 32, where
    // counting each bind would double them.
    EXPECT_EQ(client.StatTextures(), 1);  // counted once per frame
    EXPECT_EQ(client.StatTextureBytes(), 32);

    // A texture neither requested nor bound between two purges loses its pixels.
    marrow::TextureCache::PurgeUnused();
    EXPECT_EQ(a->loaded, 1);
    gl.log.clear();
    marrow::TextureCache::PurgeUnused();
    EXPECT_EQ(a->loaded, 0);
    EXPECT_TRUE(a->pixels.empty());
    // The log was cleared before the second purge, so the one deletion is for a. Texture b was
    // never uploaded and has no GL name to delete.
    EXPECT_EQ(gl.Calls("DeleteTextures").size(), 1u);
    EXPECT_EQ(b->loaded, 0);

    ASSERT_TRUE(marrow::LoadTexture(*b));
    b->loaded = 1;
    // The table is still set, so this bind uploads b and gives ReleaseTextures something to
    // delete.
    b->Bind(0, 0);
    gl.log.clear();
    client.ReleaseTextures();  // GL data only: the pixels stay for the next table
    EXPECT_EQ(gl.Calls("DeleteTextures").size(), 1u);
    EXPECT_EQ(b->uploaded, 0);
    EXPECT_EQ(b->glName, 0u);
    EXPECT_EQ(b->loaded, 1);
    // The table pointer is dropped too, so nothing can be uploaded or bound until SetGLTable is
    // called again.
    EXPECT_EQ(marrow::LibraryState::Get().glTable, nullptr);
}

TEST_F(TextureTest, PrepareLoadsAndUploadsTheObjectsTextures)
{
    mrb::File f = BoltModel();
    f.materials[0].layers[0].textured = 1;
    f.materials[0].layers[0].texture = "skins.ifl";
    f.materials[0].layers[1].textured = 1;
    f.materials[0].layers[1].texture = "shine.tga";
    AddModel("Marrow/npc/walk.mrb", f);
    AddFile("MARROW/NPC/SKINS.IFL", "red\nblue\n");
    for (const char *name : {"RED", "BLUE", "SHINE"})
        AddFile(std::string("MARROW/NPC/") + name + ".TGA", tga::Solid(16, 16, 0xFF000000).Build());
    AddFile("MARROW/CUSTOM/GOLD.TGA", tga::Solid(16, 16, 0xFF000000).Build());
    marrow::Object *o = NewObject(marrow::SYSTEM_MENU);
    // The sequence is registered with the ending .MRL while the file is stored as .mrb; the
    // model's textures being uploaded below shows that it is found all the same.
    o->RegisterSequence("Marrow/npc/walk.MRL", 0);
    int material = o->RegisterMaterial("skin");
    // This skin has its own texture under CUSTOM, apart from those the model names, so Prepare has
    // to collect from both places.
    o->RegisterSkin(material, "custom/gold", 0);
    o->Prepare(0);  // no GL table: nothing loads
    EXPECT_TRUE(gl.log.empty());
    // Detail 3 would bring 16 down to 2. The object belongs to the menu, so the first level
    // uploaded must still be 16x16.
    marrow::LibraryState::Get().textureDetail = 3;
    UseGL();
    o->Prepare(1);
    EXPECT_EQ(o->specular, 1);
    EXPECT_EQ(marrow::TextureCache::Find("MARROW/NPC/RED")->uploaded, 1);
    EXPECT_EQ(marrow::TextureCache::Find("MARROW/NPC/SHINE")->uploaded, 1);
    EXPECT_EQ(marrow::TextureCache::Find("MARROW/CUSTOM/GOLD")->uploaded, 1);
    EXPECT_EQ(marrow::TextureCache::Find("MARROW/NPC/BLUE")->loaded, 0);  // first frames only
    EXPECT_EQ(UploadedSizes().front(), std::make_pair(16, 16));  // the menu uploads every level
    // Layer 0 gives the skins registered for the material in place of the model's own list. A
    // layer or material out of range, or no model, gives null.
    EXPECT_EQ(o->LayerTextures(o->modelFiles[0], 0, 0), o->MaterialSkins(material));
    EXPECT_EQ(o->LayerTextures(o->modelFiles[0], 0, 2), nullptr);
    EXPECT_EQ(o->LayerTextures(o->modelFiles[0], 5, 0), nullptr);
    EXPECT_EQ(o->LayerTextures(nullptr, 0, 0), nullptr);

    // With precacheAll set, the later frames of a skin list are prepared too, so BLUE, the second
    // name in SKINS.IFL, is now uploaded.
    marrow::LibraryState::Get().precacheAll = 1;
    o->Prepare(1);
    EXPECT_EQ(marrow::TextureCache::Find("MARROW/NPC/BLUE")->uploaded, 1);
}

}  // namespace
