// The library-wide record, made on first use and kept until process exit.
#include "marrow/library_state.h"

namespace marrow {

LibraryState::LibraryState()
{
    for (int i = 0; i < 256; i++)
        gamma[i] = (uint8_t)i;
}

LibraryState &LibraryState::Get()
{
    static LibraryState state;  // thread-safe first use
    return state;
}

}  // namespace marrow
