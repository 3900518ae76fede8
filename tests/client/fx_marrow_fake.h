// A small model system for the effect-model tests: objects with named parts, materials and
// skins, instances that record what the effects ask of them, and client-style negated ids.
#pragma once
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cl_marrow_fakes.h"
#include "client/effects/fx_model.h"

// Gives effect code a model system that needs no model files. The system creates and owns objects
// and instances; an object takes its part names from the path it registers, and an instance notes
// what was asked of it for a test to inspect. Ids are made negative while the system's lookups
// take the positive value. Destroy sets a flag and frees nothing, so pointers stay readable until
// the system goes. FxFakeModels puts such a system in place for its own lifetime.
class FxFakeSystem;

// Ids never repeat across systems, so the effects' cache sees every new system's objects as new.
inline int fx_fakeNextId = 1;

// Part and material numbers count from 1 and 0 means not found, so a part's number is its index in
// parts plus one. Name matches are exact, case included.
class FxFakeObject : public FakeObject {
public:
    FxFakeObject(FxFakeSystem *sys, int id) : sys(sys), id(id) {}
    int RegisterSequence(const char *path, int flag) override;
    void Destroy() override { destroyed = true; }
    int GetObjectId() override { return id; }
    int FindPart(const char *name) override
    {
        for (size_t i = 0; i < parts.size(); i++)
            if (parts[i] == name)
                return (int)i + 1;
        return 0;
    }
    int NumParts() override { return (int)parts.size(); }
    void GetPartName(int part, char *out, int capacity) override
    {
        // A number outside 1 to the part count gives an empty string, so parts[part - 1] is not
        // read out of range. snprintf cuts a long name to the capacity and still ends it.
        snprintf(out, capacity, "%s", part >= 1 && part <= (int)parts.size() ? parts[part - 1].c_str() : "");
    }
    int FindMaterial(const char *name) override { return std::string(name) == "Glass" ? 1 : 0; }
    int NumMaterials() override { return 1; }
    void GetMaterialName(int material, char *out, int capacity) override
    {
        snprintf(out, capacity, "%s", material == 1 ? "Glass" : "");
    }
    int FindSkin(int material, const char *name, intptr_t) override
    {
        return material == 1 && std::string(name) == "glass" ? 7 : 0;
    }
    IMarrowInst *CreateInstance() override;

    FxFakeSystem *sys;
    int id;
    bool destroyed = false;
    std::string path;
    std::vector<std::string> parts;
};

// Setters store or log their arguments without acting on them: SetPartOnOff adds a line to calls
// but leaves partsOn, which IsPartOn reads, as it was.
class FxFakeInst : public FakeInst {
public:
    FxFakeInst(FxFakeObject *object, int id) : object(object), id(id) {}
    int GetInstanceId() override { return id; }
    IMarrowObject *GetMarrowObject() override { return object; }
    void Destroy() override { destroyed = true; }
    void Play(int sequence, float start, float, int, int, int, int) override
    {
        playedSequence = sequence;
        startTime = start;
    }
    void SetAllPartsOnOff(int on) override { calls.push_back("all " + std::to_string(on)); }
    void SetPartOnOff(int part, int on) override { calls.push_back("part " + std::to_string(part)); }
    int IsPartOn(int part) override { return partsOn.count(part); }
    void SetSkin(int material, int skin, int) override
    {
        calls.push_back("skin " + std::to_string(material) + " " + std::to_string(skin));
    }
    // Takes the first matrix element as the scale, which holds for an evenly scaled matrix without
    // rotation; a rotation can mix a cosine into it.
    void SetTransform16(const float *m) override { scale = m[0]; }
    void SetTint(float, float, float, float a) override { tint = a; }
    void GetBoltMatrix(float, marrow::Matrix *out, int bolt, int, int) override
    {
        // A bolt with no entry leaves the matrix as the caller filled it, so a missing bolt can be
        // told from a matrix of zeros.
        auto found = bolts.find(bolt);
        if (found != bolts.end())
            memcpy(out->m, found->second.data(), sizeof(out->m));
    }
    int NumChildren() override { return (int)children.size(); }
    IMarrowInst *GetChild(int index, int *bolt) override
    {
        // An index out of range returns null and leaves *bolt unwritten, so the caller has to test
        // the result first.
        if (index < 0 || index >= (int)children.size())
            return nullptr;
        *bolt = children[index].first;
        return children[index].second;
    }

    FxFakeObject *object;
    int id;
    bool destroyed = false;
    int playedSequence = 0;
    // The tint of -99 stays until SetTint is called, which tells an alpha of 0 from no tint at
    // all.
    float startTime = 0, scale = 0, tint = -99;
    std::vector<std::string> calls;
    std::set<int> partsOn;
    std::map<int, std::array<float, 16>> bolts;  // a bolt's matrix; others leave the sentinel
    std::vector<std::pair<int, IMarrowInst *>> children;
};

class FxFakeSystem : public IMarrowSystem {
public:
    IMarrowObject *CreateObject() override
    {
        // The first object made gets id -1 and is found by FindObject(1). Instances draw from the
        // same counter, so an object and an instance do not share an id. The unique_ptr keeps the
        // returned pointer valid when the vector grows.
        objects.push_back(std::make_unique<FxFakeObject>(this, -(fx_fakeNextId++)));
        return objects.back().get();
    }
    IMarrowInst *FindInstance(int id) override
    {
        for (auto &i : instances)
            if (!i->destroyed && -i->id == id)
                return i.get();
        return nullptr;
    }
    IMarrowObject *FindObject(int id) override
    {
        // An object in lost is skipped although it still exists, which lets a test act out a
        // system that forgot it while the effects hold its id.
        for (auto &o : objects)
            if (!o->destroyed && !lost.count(o.get()) && -o->id == id)
                return o.get();
        return nullptr;
    }
    void SetGLTable(marrow::GLTable *) override {}
    void SetSpecular(int) override {}
    void ReleaseTextures() override {}
    void BeginFrame() override {}
    void EndFrame() override {}
    void DestroyAllObjects() override {}
    void Purge() override {}
    void Reset() override {}
    void SetFullPathCallback(void *) override {}
    void NetClientConnected(int) override {}
    void NetClientDropped(int) override {}
    void NetResendAll() override {}
    void NetDropAll() override {}
    int NetWriteReliable(int, intptr_t, marrow::BitBuffer *) override { return 0; }
    int NetReliablePending(int) override { return 0; }
    int NetWriteUnreliable(int, int, marrow::BitBuffer *, float) override { return 0; }
    void NetAcknowledge(int, int) override {}
    void NetCommitFrame(int, int) override {}
    void NetBeginFrame(int, int) override {}
    void TouchFile(const char *) override {}
    void ClientStartAccepting() override {}
    void ClientReadReliable(intptr_t, marrow::BitBuffer *, int) override {}
    void ClientReadUnreliable(int, marrow::BitBuffer *, float) override {}
    int ClientReliableSize() override { return 0; }
    const void *ClientReliableData() override { return nullptr; }
    int ModelLightCount() override { return 0; }
    void GetModelLight(int, marrow::Light *) override {}
    void ClearLights() override {}
    void AddDynamicLight(const marrow::Light *) override {}
    void EndRenderFrame() override {}
    void FlushMeshCache() override {}
    void AddWorldLight(const marrow::Light *) override {}
    void FinishWorldLights() override {}
    void BeginWorldLights() override {}
    void SetGamma(const uint8_t *) override {}
    void SetTextureDetail(int) override {}
    void SetPolygonOffset(float, float) override {}
    int StatTextures() override { return 0; }
    int StatTextureBytes() override { return 0; }
    int StatMeshes() override { return 0; }
    int StatTriangles() override { return 0; }
    int StatTrianglesTotal() override { return 0; }
    int StatVertices() override { return 0; }
    int StatCorners() override { return 0; }
    int StatLights() override { return 0; }
    int *ResetStats() override { return nullptr; }
    virtual ~FxFakeSystem() = default;

    // Files whose sequence does not register, and the parts every new object of a file has.
    std::set<std::string> missing;
    std::map<std::string, std::vector<std::string>> partsByFile;
    std::vector<std::unique_ptr<FxFakeObject>> objects;
    std::vector<std::unique_ptr<FxFakeInst>> instances;
    std::set<FxFakeObject *> lost;  // objects the system no longer finds (a reset)
    int registrations = 0;
};

inline int FxFakeObject::RegisterSequence(const char *p, int)
{
    // Counted before the check for missing files, so a failed registration adds to the total as
    // well, and the path is kept either way.
    sys->registrations++;
    path = p;
    if (sys->missing.count(p))
        return 0;
    auto found = sys->partsByFile.find(p);
    // A file without an entry leaves parts as they were, empty for a new object, and still
    // registers.
    if (found != sys->partsByFile.end())
        parts = found->second;
    return 3;
}

inline IMarrowInst *FxFakeObject::CreateInstance()
{
    sys->instances.push_back(std::make_unique<FxFakeInst>(this, -(fx_fakeNextId++)));
    return sys->instances.back().get();
}

// Installs the fake in the client system's place for one test.
struct FxFakeModels {
    // sys is a member, so it is built before this body installs it, and the destructor's body
    // takes it out again before it is destroyed.
    explicit FxFakeModels(bool active = true) { FX_SetModelSystemForTests(&sys, active); }
    ~FxFakeModels() { FX_SetModelSystemForTests(nullptr, false); }
    FxFakeSystem sys;
};
