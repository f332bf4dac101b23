#pragma once
// One administrator's password dialog at a time: two watchers started together would otherwise ask
// twice at once. The second source starts its helper once the first's authorisation is settled; when
// it was granted, polkit's auth_admin_keep lets the second pass without a dialog, and when it was
// refused, the second takes that answer instead of asking again.

#include "platform/linux/helper/HelperProtocol.h"

#include <cstdint>

namespace AuthorisationGate {

// Where a source stands in line: refusals settled after this count for it.
std::uint64_t ticket();

enum class Turn {
    Taken,   // the caller may start its helper, and must settle() once the answer is known
    Busy,    // another source's authorisation is being asked for
    Refused, // one settled after the ticket was refused: `refusal` holds its answer
};
Turn take(std::uint64_t ticket, HelperProtocol::Refusal& refusal);

// Waits up to timeoutMs for the gate to change hands.
void waitBriefly(int timeoutMs);

// The taker's authorisation is settled: refused (refusal given) or granted or abandoned (null).
void settle(const HelperProtocol::Refusal* refusal);

} // namespace AuthorisationGate
