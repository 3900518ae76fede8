// A hostile scripted server against the live client: the files its text may cause are bounded
// over the whole connection, whatever serverdata and reconnects it sends, and a recording its text
// started stops at its size bound as a whole demo, while the client stays connected.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/cl_record.h"
#include "core/cmd.h"
#include "support/msg34_writer.h"
#include "support/process.h"
#include "support/signed_on.h"

namespace {

const int PADDING_BYTES = 16000;  // per packet, under the engine's datagram size
const int PADDING_BURST = 8;      // packets sent before waiting for the client to read them

std::vector<uint8_t> ServerData(int servercount)
{
    return Msg34().b(14).l(33).l(servercount).b(0).b(1).str("").s(0).str("Bound Level").data;
}

}  // namespace

TEST(ServerFiles, SignOnsAndReconnectsDoNotRefillTheBound)
{
    SignedOn s;
    ASSERT_NO_FATAL_FAILURE(s.Start());
    const int rounds = 300, dumps = 4;
    for (int i = 0; i < rounds; i++) {
        std::vector<uint8_t> msg = ServerData(i + 1);
        for (int k = 0; k < dumps; k++)
            msg = JoinBytes(msg,
                            StuffTextMessage("condump srvdump" + std::to_string(i) + "_" + std::to_string(k) + "\n"));
        s.server.Transmit(msg);
        if (i % 50 == 49) {  // the client reads them before the socket's buffer fills
            ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({}));
        }
    }
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({}));
    EXPECT_EQ(FilesNamed(s.dir, "srvdump").size(), (size_t)SERVER_FILES_PER_CONNECTION);
    const std::string refusal = "\"condump\" refused: the server has asked for " +
                                std::to_string(SERVER_FILES_PER_CONNECTION) + " files on this connection\n";
    EXPECT_EQ(Count(s.Log(), refusal), rounds * dumps - SERVER_FILES_PER_CONNECTION);
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));

    ASSERT_NO_FATAL_FAILURE(s.Reconnect(TAL.reconnect));
    s.server.Transmit(ServerData(rounds + 1));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({"condump srvdump_after\n", "screenshot\n"}));
    EXPECT_EQ(FilesNamed(s.dir, "srvdump").size(), (size_t)SERVER_FILES_PER_CONNECTION);
    EXPECT_EQ(Count(s.Log(), refusal), rounds * dumps - SERVER_FILES_PER_CONNECTION + 1);
    EXPECT_EQ(Count(s.Log(), "\"screenshot\" refused: the server has asked for"), 1);
    EXPECT_TRUE(s.client->Running());
}

TEST(ServerFiles, ARecordingTheServerStartedStopsAtItsBound)
{
    SignedOn s;
    ASSERT_NO_FATAL_FAILURE(s.Start());
    s.server.Transmit(JoinBytes(ServerData(1), TalFrame(1)));
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({"record srvdemo\n"}));
    ASSERT_NE(s.Log().find("Recording to "), std::string::npos) << s.Log();

    // A frame without delta starts the writing; then 20 MB of padding.
    const std::vector<uint8_t> padding(PADDING_BYTES, 7);
    s.server.Transmit(JoinBytes(TalFrame(2), padding));
    const int packets = (20 << 20) / PADDING_BYTES;
    for (int i = 0; i < packets; i++) {
        s.server.Transmit(padding);
        if (i % PADDING_BURST == PADDING_BURST - 1) {
            ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({}));
        }
    }
    ASSERT_NO_FATAL_FAILURE(s.StuffAndWait({}));

    const std::string log = s.Log();
    EXPECT_EQ(Count(log, "Stopped demo: a recording the server started may not pass 16 MB.\n"), 1) << log;
    std::vector<std::filesystem::path> demos = FilesNamed(s.dir, "srvdemo");
    ASSERT_EQ(demos.size(), 1u);
    const std::string file = s.dir.ReadFile(std::filesystem::relative(demos[0], s.dir.root()).string());
    EXPECT_LE(file.size(), (size_t)DEMO_SERVER_MAX_BYTES);
    EXPECT_GT(file.size(), (size_t)(DEMO_SERVER_MAX_BYTES - PADDING_BYTES - 8));
    EXPECT_TRUE(WholeDemo(file));
    EXPECT_TRUE(s.client->Running());
    EXPECT_FALSE(AnyStartsWith(s.server.commands(), "disconnect"));
}
