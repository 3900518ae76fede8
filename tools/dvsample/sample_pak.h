// The sample's pak on disk: whether one already there is dvsample's own, and writing it whole.
#pragma once
#include <string>

#include "sample.h"

namespace sample {

// The entry that marks a pak as dvsample's own: a person's pak0.pak never holds it.
extern const char *const OWNER_ENTRY;

// Adds the marker entry to the files.
void AddOwnerMark(Files &files);

// Whether the pak at path may be replaced: true when nothing is there, or when it is a pak that
// holds the marker entry, or (written before the marker existed) one that holds the sample's
// first map and whose every name is among the files dvsample writes now. False with the reason
// in why otherwise.
bool MayReplacePak(const std::string &path, const Files &files, std::string &why);

// Writes the bytes to a new temporary file beside path and renames it over path, so that a
// program reading the folder sees the old pak or the new one, never a part. False with the
// reason in why; the temporary file is removed then.
bool WriteReplacing(const std::string &path, const std::string &bytes, std::string &why);

}  // namespace sample
