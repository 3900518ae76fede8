// The sample's pak on disk: whether one already there is dvsample's own, and writing it whole.
#pragma once
#include <string>

#include "sample.h"

namespace sample {

// The entry that marks a pak as dvsample's own: it holds the digest of the pak it lies in.
extern const char *const OWNER_ENTRY;

// Adds the mark entry, its digest still blank, to the files.
void AddOwnerMark(Files &files);

// Writes the digest of the built pak into its mark (the digest is taken with the field blank);
// false when the bytes hold no blank mark.
bool SealPak(std::string &bytes);

// What may become of the pak at path. Replace: nothing is there, or it is the pak dvsample wrote
// (its mark's digest matches its bytes). Earlier: given the files dvsample writes now as older,
// the pak an earlier dvsample wrote before its mark held a digest (that mark word for word, in a
// pak laid out as dvsample lays it out, of names among those files); its bytes cannot be proved
// dvsample's (a person may have edited it), so it is kept under another name before the new pak is
// written. Keep: anything else there (another pak, a file that is no pak or cannot be read, a
// symbolic link, whatever it points to), the person's, with the reason in why. Folder: a folder of
// that name, which dvsample neither replaces nor moves.
enum class PakFate { Replace, Earlier, Keep, Folder };
PakFate JudgePak(const std::string &path, const Files *older, std::string &why);

// Whether KeepAside can keep what is at path (the file system allows a second name for it, and
// these rights make one); false with the reason in why. Nothing is left behind.
bool CanKeepAside(const std::string &path, std::string &why);

// Keeps the pak at path under the first free name of path.earlier, path.earlier-2, ... (a second
// link to the same file, so that the pak's own name can be replaced after); false with the reason
// in why.
bool KeepAside(const std::string &path, std::string &kept, std::string &why);

// Writes the bytes to a new temporary file beside path and renames it over path, so that a
// program reading the folder sees the old pak or the new one, never a part. False with the
// reason in why; the temporary file is removed then.
bool WriteReplacing(const std::string &path, const std::string &bytes, std::string &why);

}  // namespace sample
