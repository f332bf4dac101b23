#pragma once
// Random sequences of operations over a small alphabet of names, so that names are taken again
// after they were freed, renamed over, exchanged, locked and so on.

#include "tests/watcher/model/Operations.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace model {

struct GeneratorOptions {
    int length = 100;          // operations tried; those the system refuses are dropped
    std::vector<Verb> without; // never drawn (lock and unlock where folders cannot be unreadable)
};

// The sequence of seed: tried one by one on a sandbox in scratch (removed afterwards), keeping
// those the system accepted, so that each operation is drawn from the tree as it then is.
std::vector<Operation> randomSequence(std::uint32_t seed, const std::string& scratch, const GeneratorOptions& options);

} // namespace model
