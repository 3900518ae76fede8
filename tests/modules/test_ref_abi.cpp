// The renderer tables and scene records keep their slot layout in both builds; the 32-bit byte
// offsets the outside renderers use are asserted in the headers themselves.
#include <gtest/gtest.h>

#include "abi/ref.h"
#include "abi/refdef.h"
#include "abi/fx_scene.h"

TEST(RendererAbi, TablesHaveTheirSlotCounts)
{
    const size_t word = sizeof(void *);
    EXPECT_EQ(sizeof(RefImport), 20 * word);
    EXPECT_EQ(offsetof(RefImport, ReadFilePart), 19 * word);
    // The two version numbers share the first pointer-sized word on 64-bit builds.
    EXPECT_EQ(offsetof(RefExport, PicScaledTinted) - offsetof(RefExport, Init), 26 * word);
    EXPECT_EQ(sizeof(TalRefExports), 54 * word);
    EXPECT_EQ(offsetof(TalRefExports, TalReadPixels), 53 * word);
    EXPECT_EQ(offsetof(TalRefExports, TalProbe), 41 * word);
    EXPECT_EQ(offsetof(RefDef, particles), offsetof(RefDef, particle_count) + word);
    EXPECT_EQ(sizeof(SceneLight), 28u);
    // The renderer reads the font record's name through the pointer after the first word.
    EXPECT_EQ(offsetof(TalFontRecord, name), word);
    EXPECT_EQ(offsetof(TalRefExports, TalDrawSmallChar), 27 * word);
}
