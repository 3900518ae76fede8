// marrow::StubPlayerModel: the stub's player-model description, read by its own tokenizer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/files.h"
#include "marrow/file_bounds.h"
#include "marrow/stub.h"

namespace marrow {

// Reads a player-model text file into strings and lists of fixed-size records, which the getters
// then hand out. Load empties the model, fetches the file and passes it to Parse, which walks the
// tokens once with a single position: seven values, the skins, the boltons, the part switches and
// a trailer. Each step leaves the position where the next one starts, so the order of the steps is
// the file format. Entries are numbered from 1, and loaded_ is set only when Parse has finished.
static void Count(PlayerModelSlot slot) { g_stubCalls[STUB_PLAYERMODEL][(int)slot]++; }

// Longest texts the fixed records and the full library's fields hold.
static const int kMaterialChars = 49, kSkinChars = 99, kPartChars = 47;
// These lengths leave out the terminating zero: 49 characters need a 50-byte buffer.
static const int kTeamChars = 49, kSoundDirChars = 99, kTrailerChars = 199;

// Writes at most chars characters, or N - 1 if the field is smaller, and terminates the text. With
// chars 49, a 64-byte field takes 49 characters and a 32-byte field takes 31. N is deduced, so
// this works on real arrays, not on pointers.
template <size_t N>
static void Cut(char (&field)[N], const std::string &text, int chars)
{
    snprintf(field, (size_t)chars + 1 < N ? (size_t)chars + 1 : N, "%s", text.c_str());
}

// Resets the user value too, so a Load discards what SetUserValue stored before it.
void StubPlayerModel::Clear()
{
    userValue_ = 0;
    loaded_ = 0;
    for (std::string *text : {&modelDir_, &menuSequenceName_, &baseModel_, &sequenceList_, &team_, &soundDir_,
                              &facePrefix_, &trailer_, &menuSequence_})
        text->clear();
    skins_.clear();
    boltons_.clear();
    parts_.clear();
}

// The old contents go before the name is checked, so a null name or a failed read leaves an empty
// model with IsLoaded at 0.
void StubPlayerModel::Load(const char *name)
{
    Count(PlayerModelSlot::Load);
    Clear();
    if (!name)
        return;
    std::string path = std::string("Marrow/pmodels/") + name;
    void *buffer = nullptr;
    int length = FS_LoadFileWithin(path.c_str(), marrow::kDataTextFileMax, &buffer);
    // A failure can still come with a buffer, which has to be freed here. A length of 0 with a
    // buffer is no failure and goes on to Parse.
    if (length < 0 || !buffer) {
        if (buffer)
            FS_FreeFile(buffer);
        return;
    }
    Parse((const char *)buffer, length);
    FS_FreeFile(buffer);
}

void StubPlayerModel::Parse(const char *text, int length)
{
    Clear();
    std::vector<std::string> tokens;
    StubTokenizeDescription(text, length, tokens);

    size_t at = 0;
    for (std::string *field : {&modelDir_, &menuSequenceName_, &baseModel_, &sequenceList_, &team_, &soundDir_,
                               &facePrefix_})
        *field = StubNextValue(tokens, at);

    std::vector<std::string> skins;
    // Skins come in two forms: a braced block, or bare triples that run up to the next brace. Six
    // bare tokens followed by a brace give two skins.
    if (at < tokens.size() && tokens[at] == "{") {
        skins = StubReadBlock(tokens, at);
    } else {
        while (tokens.size() - at >= 3 && tokens[at] != "{")
            for (int i = 0; i < 3; i++)
                skins.push_back(tokens[at++]);
    }
    // An incomplete last group is dropped: seven tokens make two skins. The third token of each
    // triple is read past but not kept.
    for (size_t i = 0; i + 3 <= skins.size(); i += 3) {
        PlayerModelSkin skin{};
        Cut(skin.material, skins[i], kMaterialChars);
        Cut(skin.skin, skins[i + 1], kSkinChars);
        skins_.push_back(skin);
    }

    std::vector<std::string> boltons = StubReadBlock(tokens, at);
    for (size_t i = 0; i + 4 <= boltons.size(); i += 4) {
        PlayerModelBolton bolton{};
        Cut(bolton.name, boltons[i], (int)sizeof(bolton.name) - 1);
        Cut(bolton.parentBolt, boltons[i + 1], (int)sizeof(bolton.parentBolt) - 1);
        Cut(bolton.childBolt, boltons[i + 2], (int)sizeof(bolton.childBolt) - 1);
        // Text that is not a number gives a scale of 0.
        bolton.scale = (float)strtod(boltons[i + 3].c_str(), nullptr);
        boltons_.push_back(bolton);
    }

    std::vector<std::string> switches = StubReadBlock(tokens, at);
    for (size_t i = 0; i + 2 <= switches.size(); i += 2) {
        PlayerModelPart part{};
        Cut(part.part, switches[i], kPartChars);
        part.value = 0;
        // Parsed as decimal and then cut to 8 bits: "1" gives 1, "on" gives 0 and "256" also gives
        // 0.
        part.on = (uint8_t)strtol(switches[i + 1].c_str(), nullptr, 10);
        parts_.push_back(part);
    }

    trailer_ = StubNextValue(tokens, at);
    // A directory of hero and a sequence name of idle give marrow/hero/idle.mrl.
    menuSequence_ = "marrow/" + modelDir_ + "/" + menuSequenceName_ + ".mrl";
    loaded_ = 1;
}

// Returns a model even when the file could not be read, so callers have to ask IsLoaded. Destroy
// with bit 0 set releases it.
StubPlayerModel *StubPlayerModel::Create(const char *name)
{
    StubPlayerModel *model = new StubPlayerModel();
    model->Load(name);
    return model;
}

intptr_t StubPlayerModel::GetUserValue()
{
    Count(PlayerModelSlot::GetUserValue);
    return userValue_;
}

void StubPlayerModel::SetUserValue(intptr_t value)
{
    Count(PlayerModelSlot::SetUserValue);
    userValue_ = value;
}

int StubPlayerModel::NumSkins()
{
    Count(PlayerModelSlot::NumSkins);
    return (int)skins_.size();
}

int StubPlayerModel::NumBoltons()
{
    Count(PlayerModelSlot::NumBoltons);
    return (int)boltons_.size();
}

int StubPlayerModel::NumPartSwitches()
{
    Count(PlayerModelSlot::NumPartSwitches);
    return (int)parts_.size();
}

// The pointer leads into the member string, as with the other text getters that return one, and is
// good until the next Load or the end of the model.
const char *StubPlayerModel::GetModelDir()
{
    Count(PlayerModelSlot::GetModelDir);
    return modelDir_.c_str();
}

const char *StubPlayerModel::GetMenuSequence()
{
    Count(PlayerModelSlot::GetMenuSequence);
    return menuSequence_.c_str();
}

const char *StubPlayerModel::GetBaseModel()
{
    Count(PlayerModelSlot::GetBaseModel);
    return baseModel_.c_str();
}

const char *StubPlayerModel::GetSequenceList()
{
    Count(PlayerModelSlot::GetSequenceList);
    return sequenceList_.c_str();
}

const char *StubPlayerModel::GetFacePrefix()
{
    Count(PlayerModelSlot::GetFacePrefix);
    return facePrefix_.c_str();
}

// Cut to the full library's field size and to the caller's capacity.
static int CopyText(char *out, int capacity, const std::string &text, int chars)
{
    if (out && capacity > 0) {
        // Room for the zero is taken off the capacity first: for a limit of 49, a capacity of 32
        // yields 31 characters and a capacity of 256 yields 49.
        int limit = capacity - 1 < chars ? capacity - 1 : chars;
        snprintf(out, (size_t)limit + 1, "%s", text.c_str());
    }
    // The result is 1 even when nothing was written, so it does not tell the caller whether out
    // was filled.
    return 1;
}

int StubPlayerModel::GetTrailer(char *out, int capacity)
{
    Count(PlayerModelSlot::GetTrailer);
    return CopyText(out, capacity, trailer_, kTrailerChars);
}

int StubPlayerModel::GetTeam(char *out, int capacity)
{
    Count(PlayerModelSlot::GetTeam);
    return CopyText(out, capacity, team_, kTeamChars);
}

int StubPlayerModel::GetSoundDir(char *out, int capacity)
{
    Count(PlayerModelSlot::GetSoundDir);
    return CopyText(out, capacity, soundDir_, kSoundDirChars);
}

// Index 1 is the first record. A null out or an index outside 1 to the list size returns 0 and
// leaves out untouched.
template <class Record>
static int CopyEntry(const std::vector<Record> &list, int index, Record *out)
{
    if (!out || index < 1 || (size_t)index > list.size())
        return 0;
    *out = list[(size_t)index - 1];
    return 1;
}

int StubPlayerModel::GetSkinEntry(int index, PlayerModelSkin *out)
{
    Count(PlayerModelSlot::GetSkinEntry);
    return CopyEntry(skins_, index, out);
}

int StubPlayerModel::GetBoltonEntry(int index, PlayerModelBolton *out)
{
    Count(PlayerModelSlot::GetBoltonEntry);
    return CopyEntry(boltons_, index, out);
}

int StubPlayerModel::GetPartEntry(int index, PlayerModelPart *out)
{
    Count(PlayerModelSlot::GetPartEntry);
    return CopyEntry(parts_, index, out);
}

int StubPlayerModel::IsLoaded()
{
    Count(PlayerModelSlot::IsLoaded);
    return loaded_;
}

void StubPlayerModel::Destroy(int flags)
{
    Count(PlayerModelSlot::Destroy);
    // Without bit 0 the call is counted and the model stays alive.
    if (flags & 1)
        delete this;
}

}  // namespace marrow
