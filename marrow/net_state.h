// The replication records: the per-system record, the server's record of one client and the
// widths that size an object's id fields on the wire.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "marrow/inst_state.h"
#include "marrow/string_table.h"

namespace marrow {

class Object;

inline constexpr int kServerHistoryMax = 20;       // states an instance keeps for delta bases
inline constexpr int kClientHistoryMax = 1000;     // unacknowledged states a client tolerates
inline constexpr size_t kReliableQueueMax = 32u << 20;  // bytes of reliable blocks a client keeps

// Widths of the id fields of one object's states.
struct NetBitWidths {
    int sequenceBits = 0;
    int partBits = 0;
    int materialBits = 0;
    int skinBits = 0;

    // The widths from the object's registered lists.
    static NetBitWidths For(Object &object);
};

// The server's record of one connected client.
struct ClientRecord {
    int lastString = 0;                    // highest string index sent (0, the empty string, never is)
    std::set<int> knownObjects;            // definitions written into the reliable stream
    std::set<int> confirmedObjects;        // definitions the client is known to hold: instances may go
    std::deque<int> definitionQueue;
    std::deque<int> objectRemovals;
    std::deque<int> instanceRemovals;
    std::set<int> removalsInFlight;        // instance removals written but not yet delivered
    std::set<int> knownInstances;
    std::map<int, std::vector<int>> frameOffers;       // frame -> instance ids written in it
    std::multimap<float, int> offers;                  // priority -> instance id, this frame
    std::set<int> offeredIds;                          // the ids among offers
    std::vector<std::pair<int, InstState>> pending;    // states written in the frame being built
};

// The replication record of one system.
struct NetState {
    // Server side.
    std::map<int, ClientRecord> clients;
    int currentClient = -1;
    // Client side.
    uint8_t accepting = 0;
    std::vector<uint8_t> reliableQueue;  // blocks as 32-bit little-endian count + bytes
    size_t readOffset = 0;
    StringTable strings;                 // mirror of the server's table
    std::map<int, std::map<int, InstState>> histories;  // instance id -> frame -> state
    struct ObjectWidths {
        NetBitWidths widths;
        int parts = 0;
    };
    std::map<int, ObjectWidths> objectWidths;
    std::string error;  // the first decoding failure, until the client glue takes it
};

}  // namespace marrow
