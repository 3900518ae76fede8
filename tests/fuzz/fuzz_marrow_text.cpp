// Reads one input as each marrow data text a mod may ship: a sequence list (with includes of
// itself), a part list, a player-model description (by the library and by the server stub) and
// an ".IFL" frame list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "builders/mrb_builder.h"
#include "core/files/files.h"
#include "marrow/data_files.h"
#include "marrow/interfaces.h"
#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/skin_list.h"
#include "marrow/stub.h"

template <class T>
static T Default()
{
    if constexpr (!std::is_void_v<T>)
        return T{};
}

struct CountingObject : IMarrowObject {
#define NULL_OP(result, name, params) \
    result name params override { return Default<result>(); }
    MARROW_OBJECT_OPERATIONS(NULL_OP)
#undef NULL_OP
};
struct CountingInst : IMarrowInst {
#define NULL_OP(result, name, params) \
    result name params override { return Default<result>(); }
    MARROW_INSTANCE_OPERATIONS(NULL_OP)
#undef NULL_OP
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static mrb::HostFiles *host = new mrb::HostFiles();  // fatal throws: an uncaught one fails
    std::string text((const char *)data, size);
    host->files.clear();
    host->printed.clear();
    for (const char *name : {"Marrow/fz/list.msq", "Marrow/fz/a.msq", "Marrow/fz/b.msq",
                             "Marrow/pmodels/p.mpm", "MARROW/FZ/SKIN.IFL"})
        host->files[name] = text;
    marrow::LibraryState &state = marrow::LibraryState::Get();
    state.dataTexts.clear();
    state.descriptionTexts.clear();
    state.materialTextures.clear();
    FS_ForgetAllRefused();  // the files are new for each input: what an earlier one refused is not these

    CountingObject object;
    CountingInst inst;
    Marrow_RegisterSequences("fz", "list", &object);
    Marrow_TurnOffParts("fz", "list", &object, &inst);
    IMarrowPlayerModel *model = Marrow_NewPlayerModel("p.mpm");
    marrow::PlayerModelSkin skin;
    marrow::PlayerModelBolton bolton;
    marrow::PlayerModelPart part;
    for (int i = 1; i <= model->NumSkins(); i++)
        model->GetSkinEntry(i, &skin);
    for (int i = 1; i <= model->NumBoltons(); i++)
        model->GetBoltonEntry(i, &bolton);
    for (int i = 1; i <= model->NumPartSwitches(); i++)
        model->GetPartEntry(i, &part);
    model->Destroy(1);
    marrow::MaterialCache::Find("MARROW/FZ", "skin");

    // The server stub reads descriptions with its own tokenizer.
    marrow::StubPlayerModel *stub = marrow::StubPlayerModel::Create(nullptr);
    stub->Parse(text.data(), (int)text.size());
    char field[200];
    stub->GetTrailer(field, sizeof(field));
    for (int i = 1; i <= stub->NumSkins(); i++)
        stub->GetSkinEntry(i, &skin);
    for (int i = 1; i <= stub->NumBoltons(); i++)
        stub->GetBoltonEntry(i, &bolton);
    for (int i = 1; i <= stub->NumPartSwitches(); i++)
        stub->GetPartEntry(i, &part);
    stub->Destroy(1);
    return 0;
}
