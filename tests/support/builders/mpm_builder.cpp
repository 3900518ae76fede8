// Player-model description writer: quoted header fields and the skin, bolt-on and part groups.
#include "builders/mpm_builder.h"

#include <cstdio>

namespace mpm {

// Writes a player-model description as one text: a header line of seven fields, then three brace
// groups filled from the skin, bolt-on and part lists in their order. Quoted adds no escapes, so
// its text must hold no quote.
static std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

std::string Description::Build() const
{
    std::string out = dir + " " + menuSequence + " " + baseModel + " " + sequenceList + " " + Quoted(team) + " " +
                      soundDir + " " + facePrefix + "\r\n{";
    // An empty part is written as 0, which keeps three tokens per skin.
    for (const Skin &s : skins)
        out += " " + s.material + " " + Quoted(s.skin) + " " + (s.part.empty() ? std::string("0") : s.part);
    out += " }\r\n{";
    for (const Bolton &b : boltons) {
        char scale[32];
        snprintf(scale, sizeof(scale), "%g", b.scale);
        out += " " + b.description + " " + b.parentBolt + " " + b.childBolt + " " + scale;
    }
    out += " }\r\n{";
    for (const PartSwitch &p : parts)
        out += " " + p.part + (p.on ? " 1" : " 0");
    return out + " }\r\n";
}

}  // namespace mpm
