// Replication state of a system; filled in by the replication code.
#pragma once

namespace marrow {

struct NetState {};

}  // namespace marrow
