// Temporary entities on screen: the client with the GL renderer on a private Xvfb, a box
// outline, sparks, a tracer and a shock ring built from their messages in front of the view and
// drawn through the scene record; one screenshot. Skipped where Xvfb or the GL renderer is
// missing. With DV_FX_SHOT_DIR set, the picture is copied there for a person to look at.

#include "core/net/msg.h"
#include "core/net/net.h"

#include "fx_gl3_live.h"
#include "support/missing_tool.h"

namespace {

struct FxTentGl3 : FxGl3Live {
    // Pixels of the picture where red clearly outweighs green and blue.
    static int Reddish(const Picture &p)
    {
        int n = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                const unsigned char *c = p.At(x, y);
                n += c[0] > 150 && c[1] < 80 && c[2] < 80;
            }
        return n;
    }
    // Pixels brighter than the room's grey in every channel.
    static int Bright(const Picture &p)
    {
        int n = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                const unsigned char *c = p.At(x, y);
                n += c[0] > 200 && c[1] > 200 && c[2] > 200;
            }
        return n;
    }
    void Pos(float x, float y, float z)
    {
        for (float v : {x, y, z})
            MSG_WriteShort(&net_message, (int)(v * 8));
    }
    void Tent(int type)
    {
        net_message.readcount = 0;
        CL_ParseTempEntity(type);
        SZ_Clear(&net_message);
    }
};

}  // namespace

TEST_F(FxTentGl3, BoxSparksTracerAndRingShowOnScreen)
{
    if (gl3_env->display.empty() || !VID_RendererLoaded())
        MISSING_TOOL() << "no GL renderer under Xvfb here";
    ASSERT_TRUE(FX_HasTalRenderFrame());
    R_BeginRegistration("fxroom");
    R_EndRegistration();
    VectorSet(cl.v_right, 0, -1, 0);
    VectorSet(cl.v_up, 0, 0, 1);
    FrameAt(10000);
    Picture empty = Shot("tent_empty.png");
    ASSERT_GT(empty.width, 0);

    SZ_Clear(&net_message);
    Pos(110, 100, 40);  // a red box around the middle of the view
    Pos(150, 156, 88);
    for (int c : {255, 0, 0})
        MSG_WriteByte(&net_message, c);
    Tent(64);
    Pos(128, 128, 50);  // sparks thrown up from below the middle
    MSG_WriteByte(&net_message, 5);
    Tent(0);
    Pos(120, 80, 100);  // a tracer across the top
    MSG_WriteByte(&net_message, 90);
    MSG_WriteByte(&net_message, 5);
    Tent(8);
    Pos(150, 80, 0);  // a ring on the floor to the right
    Tent(21);
    for (int t = 10017; t <= 10085; t += 17)
        FrameAt(t);
    Picture shot = Shot("tent_box_sparks.png");
    EXPECT_GT(Reddish(shot), Reddish(empty) + 50);
    EXPECT_GT(Bright(shot), Bright(empty) + 20);
}
