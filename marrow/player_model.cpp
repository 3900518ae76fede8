// marrow::PlayerModel: reading player-model descriptions and handing their values out.
#include "marrow/player_model.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files/files.h"
#include "marrow/data_files.h"
#include "marrow/library_state.h"
#include "marrow/runtime.h"
#include "marrow/text_tokenizer.h"

namespace marrow {

// Turns a player-model description text into fixed-size string fields and three record lists, then
// hands copies or pointers to callers. Create allocates the object and runs Load, which clears the
// old state, takes the raw bytes from a cache shared through LibraryState or reads them once from
// disk, and passes them to Parse. Parse goes by token order alone. A failed load still yields an
// object, empty and with loaded_ at 0, so callers have to ask IsLoaded.
static constexpr const char *kDescriptionFolder = "Marrow/pmodels/";

// N is deduced from the array itself, so the limit given to CopyString follows the declared size
// of the field.
template <size_t N>
static void SetText(char (&field)[N], const std::string &text)
{
    CopyString(field, (int)N, text.c_str());
}

void PlayerModel::Clear()
{
    // The caller's own value is dropped too, so it has to be set again after a Load or a Destroy
    // that keeps the object.
    userValue_ = 0;
    loaded_ = 0;
    modelDir_[0] = menuSequence_[0] = baseModel_[0] = sequenceList_[0] = 0;
    team_[0] = soundDir_[0] = facePrefix_[0] = trailer_[0] = 0;
    skins_.clear();
    boltons_.clear();
    parts_.clear();
}

// Takes seven header tokens, three lists and a trailer in that fixed order. Records are appended,
// so the lists must be empty on entry; Load clears them first.
void PlayerModel::Parse(const char *text, size_t length)
{
    TextTokenizer tokens(text, length);
    std::string header[7];
    for (int i = 0; i < 7; i++) {
        if (i > 0)
            tokens.SkipClosingBrace();
        tokens.Next(header[i]);
    }
    SetText(modelDir_, header[0]);
    // Header tokens "body" and "idle" give "marrow/body/idle.mrl".
    SetText(menuSequence_, "marrow/" + header[0] + "/" + header[1] + ".mrl");
    SetText(baseModel_, header[2]);
    SetText(sequenceList_, header[3]);
    SetText(team_, header[4]);
    SetText(soundDir_, header[5]);
    SetText(facePrefix_, header[6]);

    std::string a, b, c, d;
    for (;;) {  // skins: material, skin, part
        if (!tokens.Next(a) || a.empty())
            break;
        // A group cut short by "}" keeps what it has and ends the list.
        b.clear(), c.clear();
        // The && stops asking after the first missing token; b and c were cleared above, so a
        // short group cannot inherit values from the group before it.
        bool more = tokens.Next(b) && tokens.Next(c);
        PlayerModelSkin skin{};
        SetText(skin.material, a);
        SetText(skin.skin, b);
        // Only the first character is tested: "0" is stored as an empty part. For an empty c, c[0]
        // reads the terminator, which is allowed.
        SetText(skin.part, c[0] == '0' ? std::string() : c);
        skins_.push_back(skin);
        if (!more)
            break;
    }
    for (;;) {  // bolt-ons: description, parent bolt, child bolt, scale
        if (!tokens.Next(a) || a.empty())
            break;
        b.clear(), c.clear(), d.clear();
        bool more = tokens.Next(b) && tokens.Next(c) && tokens.Next(d);
        PlayerModelBolton bolton{};
        SetText(bolton.name, a);
        SetText(bolton.parentBolt, b);
        SetText(bolton.childBolt, c);
        // A missing scale becomes 0, not 1, and so does text that strtod cannot read as a number.
        bolton.scale = d.empty() ? 0.0f : (float)strtod(d.c_str(), nullptr);
        boltons_.push_back(bolton);
        if (!more)
            break;
    }
    for (;;) {  // part switches: part, on value
        if (!tokens.Next(a) || a.empty())
            break;
        b.clear();
        bool more = tokens.Next(b);
        PlayerModelPart part{};
        SetText(part.part, a);
        part.value = 0;
        // Any nonzero number counts as on, so "2" and "-1" both store 1; missing or non-numeric
        // text stores 0.
        part.on = strtol(b.c_str(), nullptr, 10) != 0 ? 1 : 0;
        parts_.push_back(part);
        if (!more)
            break;
    }
    tokens.Next(a);
    SetText(trailer_, a);
}

void PlayerModel::Load(const char *name)
{
    Clear();
    if (!name)
        return;
    std::string path = std::string(kDescriptionFolder) + name;
    // Names that normalize to the same path share one cache entry, while the file calls below use
    // the path as built.
    std::string key = NormalizePath(path.c_str());
    PlayerModelTextCache &cache = LibraryState::Get().descriptionTexts;
    auto found = cache.find(key);
    if (found == cache.end()) {
        // A description that could not be read is kept in the file system's memory of refusals:
        // asked for again once a file comes for it (a download), however often a peer names it.
        std::vector<uint8_t> bytes;
        if (FS_Refused(path.c_str()) || !ReadFileBytes(path, bytes)) {
            FS_NoteRefused(path.c_str(), -1);
            return;
        }
        // The bytes move into the cache, and Parse reads them there. The next model with this key
        // needs no disk access.
        found = cache.emplace(key, std::move(bytes)).first;
    }
    // Means the text was obtained; Parse reports nothing back about how much it found.
    loaded_ = 1;
    Parse((const char *)found->second.data(), found->second.size());
}

PlayerModel *PlayerModel::Create(const char *name)
{
    PlayerModel *model = new PlayerModel();
    model->Load(name);
    return model;
}

intptr_t PlayerModel::GetUserValue() { return userValue_; }
void PlayerModel::SetUserValue(intptr_t value) { userValue_ = value; }
int PlayerModel::NumSkins() { return (int)skins_.size(); }
int PlayerModel::NumBoltons() { return (int)boltons_.size(); }
int PlayerModel::NumPartSwitches() { return (int)parts_.size(); }
const char *PlayerModel::GetModelDir() { return modelDir_; }
const char *PlayerModel::GetMenuSequence() { return menuSequence_; }
const char *PlayerModel::GetBaseModel() { return baseModel_; }
const char *PlayerModel::GetSequenceList() { return sequenceList_; }
const char *PlayerModel::GetFacePrefix() { return facePrefix_; }

// The callers' buffers hold the field's full size; the capacity bounds a smaller one.
static int CopyField(char *out, int capacity, const char *field, int size)
{
    // The smaller limit wins: capacity 20 on a 100-byte field passes 20, capacity 500 passes 100.
    // A null out is accepted and still answers 1.
    if (out)
        CopyString(out, capacity < size ? capacity : size, field);
    return 1;
}

int PlayerModel::GetTrailer(char *out, int capacity) { return CopyField(out, capacity, trailer_, kDescriptionTrailer); }
int PlayerModel::GetTeam(char *out, int capacity) { return CopyField(out, capacity, team_, kDescriptionShortText); }
int PlayerModel::GetSoundDir(char *out, int capacity) { return CopyField(out, capacity, soundDir_, kDescriptionText); }

template <class Record>
static int CopyEntry(const std::vector<Record> &list, int index, Record *out)
{
    // Indexes count from 1: with three entries, 3 reads list[2], while 0 and 4 return 0 and leave
    // out untouched.
    if (!out || index < 1 || (size_t)index > list.size())
        return 0;
    *out = list[index - 1];
    return 1;
}

int PlayerModel::GetSkinEntry(int index, PlayerModelSkin *out) { return CopyEntry(skins_, index, out); }
int PlayerModel::GetBoltonEntry(int index, PlayerModelBolton *out) { return CopyEntry(boltons_, index, out); }
int PlayerModel::GetPartEntry(int index, PlayerModelPart *out) { return CopyEntry(parts_, index, out); }
int PlayerModel::IsLoaded() { return loaded_; }

void PlayerModel::Destroy(int flags)
{
    // Bit 0 frees the object, after which the pointer is dead; without it the object is only
    // emptied and can be loaded again.
    if (flags & 1)
        delete this;
    else
        Clear();
}

}  // namespace marrow

extern "C" IMarrowPlayerModel *Marrow_NewPlayerModel(const char *name)
{
    return marrow::PlayerModel::Create(name);
}
