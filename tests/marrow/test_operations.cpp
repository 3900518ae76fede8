// The operation list that lays out the four marrow interfaces and names traced calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "marrow/interfaces.h"

namespace {

// Every operation name in slot order, as loaded modules and the call tracer expect them.
const char *const kExpectedNames[] = {
    // system
    "system.CreateObject", "system.SetGLTable", "system.SetSpecular", "system.ReleaseTextures",
    "system.BeginFrame", "system.EndFrame", "system.DestroyAllObjects", "system.Purge",
    "system.Reset", "system.FindInstance", "system.FindObject", "system.SetFullPathCallback",
    "system.NetClientConnected", "system.NetClientDropped", "system.NetResendAll",
    "system.NetDropAll", "system.NetWriteReliable", "system.NetReliablePending",
    "system.NetWriteUnreliable", "system.NetAcknowledge", "system.NetCommitFrame",
    "system.NetBeginFrame", "system.TouchFile", "system.ClientStartAccepting",
    "system.ClientReadReliable", "system.ClientReadUnreliable", "system.ClientReliableSize",
    "system.ClientReliableData", "system.ModelLightCount", "system.GetModelLight",
    "system.ClearLights", "system.AddDynamicLight", "system.EndRenderFrame",
    "system.FlushMeshCache", "system.AddWorldLight", "system.FinishWorldLights",
    "system.BeginWorldLights", "system.SetGamma", "system.SetTextureDetail",
    "system.SetPolygonOffset", "system.StatTextures", "system.StatTextureBytes",
    "system.StatMeshes", "system.StatTriangles", "system.StatTrianglesTotal",
    "system.StatVertices", "system.StatCorners", "system.StatLights", "system.ResetStats",
    // object
    "object.RegisterSequence", "object.FinishRegistration", "object.Prepare",
    "object.FindSequence", "object.NumSequences", "object.GetSequencePath",
    "object.RegisterPart", "object.FindPart", "object.NumParts", "object.PartType",
    "object.GetPartName", "object.RegisterNote", "object.FindNote", "object.NumNotes",
    "object.EnumerateNotes", "object.RegisterMaterial", "object.FindMaterial",
    "object.NumMaterials", "object.GetMaterialName", "object.RegisterSkin", "object.FindSkin",
    "object.NumSkins", "object.GetSkinName", "object.SkinMaterial", "object.CreateInstance",
    "object.GetObjectId", "object.GetSystem", "object.Destroy", "object.DestroyAllInstances",
    // instance
    "instance.SetTransform", "instance.SetTransform16", "instance.GetTransform",
    "instance.GetTransform16", "instance.SetOnOff", "instance.IsOn", "instance.SetSpeed",
    "instance.GetSpeed", "instance.SetPartOnOff", "instance.IsPartOn",
    "instance.SetAllPartsOnOff", "instance.SetSkin", "instance.GetSkin", "instance.RemoveSkin",
    "instance.SetTint", "instance.GetTint", "instance.SetTintAll", "instance.Play",
    "instance.GetPlayingSequence", "instance.Pause", "instance.Resume", "instance.SetUserValue",
    "instance.GetUserValue", "instance.AddNoteCallback", "instance.RemoveNoteCallback",
    "instance.AddMatrixCallback", "instance.RemoveMatrixCallback", "instance.SequenceDuration",
    "instance.AttachChild", "instance.SetAttachBolt", "instance.GetAttachBolt",
    "instance.DetachChild", "instance.NumChildren", "instance.GetChild",
    "instance.GetMarrowObject", "instance.GetParent", "instance.Clone", "instance.SaveState",
    "instance.LoadState", "instance.GetInstanceId", "instance.GetObjectId", "instance.Draw",
    "instance.Reserved42", "instance.TraceRay", "instance.TraceBox", "instance.ProcessEvents",
    "instance.StopEvents", "instance.StopMatrixEvents", "instance.StartNoteEvents",
    "instance.StartEvents", "instance.GetBoltMatrix", "instance.GetBounds", "instance.NetOffer",
    "instance.Destroy", "instance.GetPlayingSequence2",
    // playermodel
    "playermodel.Load", "playermodel.GetUserValue", "playermodel.SetUserValue",
    "playermodel.NumSkins", "playermodel.NumBoltons", "playermodel.NumPartSwitches",
    "playermodel.GetModelDir", "playermodel.GetMenuSequence", "playermodel.GetBaseModel",
    "playermodel.GetSequenceList", "playermodel.GetFacePrefix", "playermodel.GetTrailer",
    "playermodel.GetTeam", "playermodel.GetSoundDir", "playermodel.GetSkinEntry",
    "playermodel.GetBoltonEntry", "playermodel.GetPartEntry", "playermodel.IsLoaded",
    "playermodel.Destroy",
};

TEST(MarrowOperations, NamesFollowSlotOrder)
{
    // The length check is fatal because the loop reads kExpectedNames up to kOperationCount and
    // would run past its end if the table had grown. Mismatches inside the loop are not fatal, so
    // one run lists all the slots that moved.
    ASSERT_EQ(std::size(kExpectedNames), (size_t)marrow::kOperationCount);
    for (int i = 0; i < marrow::kOperationCount; i++)
        EXPECT_STREQ(marrow::kOperationNames[i], kExpectedNames[i]) << "index " << i;
}

// The rows cut the flat name list into adjoining ranges: 0 + 49 = 49, 49 + 29 = 78 and 78 + 55 =
// 133. A method added to one interface therefore moves the firstName of the rows after it. As an
// example, slot 41 of the instance row is name 78 + 41 = 119, "instance.Draw". The first trace ids
// lie 100 apart, which leaves room beyond the longest row of 55.
TEST(MarrowOperations, RowsGiveNameRangesAndTraceIds)
{
    struct Row {
        const char *name;
        int firstName, count, firstTraceId;
    } expected[] = {{"system", 0, 49, 1000},
                    {"object", 49, 29, 1100},
                    {"instance", 78, 55, 1200},
                    {"playermodel", 133, 19, 1300}};
    for (int r = 0; r < 4; r++) {
        const marrow::OperationRow &row = marrow::kOperationRows[r];
        EXPECT_STREQ(row.name, expected[r].name);
        EXPECT_EQ(row.firstName, expected[r].firstName);
        EXPECT_EQ(row.count, expected[r].count);
        EXPECT_EQ(row.firstTraceId, expected[r].firstTraceId);
        // Each name of the row starts with the row name and a point.
        std::string prefix = std::string(row.name) + ".";
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // "starts with the prefix" and anything else is npos. A wrong firstName or count shows up
        // here as a name from the neighbouring row.
        for (int i = row.firstName; i < row.firstName + row.count; i++)
            EXPECT_EQ(std::string(marrow::kOperationNames[i]).rfind(prefix, 0), 0u) << i;
    }
}

// Method-table slot of a virtual member function (Itanium ABI: table offset + 1).
template <class F>
int SlotOf(F method)
{
    // Under the Itanium ABI a pointer to member function is two words: for a virtual method the
    // first is the byte offset in the method table plus 1, and the second is the adjustment of the
    // this pointer, which the slot number does not need.
    struct {
        uintptr_t ptr;
        ptrdiff_t adjust;
    } raw;
    // Stops the build on an ABI whose member pointers have another size, where the copy below
    // would pick up unrelated bytes.
    static_assert(sizeof(method) == sizeof(raw));
    // The language has no cast from a member pointer to an integer, so the bytes are copied out.
    memcpy(&raw, &method, sizeof(raw));
    // With 8-byte pointers, slot 16 is stored as 16 * 8 + 1 = 129, and (129 - 1) / 8 gives 16
    // again. The result means something only for virtual methods.
    return (int)((raw.ptr - 1) / sizeof(void *));
}

// Modules call by position, so the declared methods must sit at the listed slots.
TEST(MarrowOperations, InterfaceMethodsSitAtTheirSlots)
{
    // Inserting, removing or reordering a virtual method shifts the ones declared after it, so a
    // few probes along an interface catch it. The last probe of an interface equals its row count
    // minus 1: ResetStats is 48 for 49 names, and likewise 28 for 29, 54 for 55 and 18 for 19.
    EXPECT_EQ(SlotOf(&IMarrowSystem::CreateObject), 0);
    EXPECT_EQ(SlotOf(&IMarrowSystem::NetWriteReliable), 16);
    EXPECT_EQ(SlotOf(&IMarrowSystem::ClientReliableData), 27);
    EXPECT_EQ(SlotOf(&IMarrowSystem::ResetStats), 48);
    EXPECT_EQ(SlotOf(&IMarrowObject::EnumerateNotes), 14);
    EXPECT_EQ(SlotOf(&IMarrowObject::DestroyAllInstances), 28);
    EXPECT_EQ(SlotOf(&IMarrowInst::GetMarrowObject), 34);
    EXPECT_EQ(SlotOf(&IMarrowInst::Draw), 41);
    EXPECT_EQ(SlotOf(&IMarrowInst::GetPlayingSequence2), 54);
    EXPECT_EQ(SlotOf(&IMarrowPlayerModel::GetSkinEntry), 14);
    EXPECT_EQ(SlotOf(&IMarrowPlayerModel::Destroy), 18);
    // The callback interface has no row in the operation table, so its position is checked only
    // here.
    EXPECT_EQ(SlotOf(&IMarrowCallback::Notify), 0);
}

}  // namespace
