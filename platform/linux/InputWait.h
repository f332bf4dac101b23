#pragma once
// The one wait of the change sources for their descriptor: a signal that arrives meanwhile does not
// end it early, since an early end would settle events that are being held for their partners.

// Waits until `fd` has something to read, or has hung up or failed, or until `timeoutMs` has passed
// (-1: no limit); after a signal it goes on waiting for the time that is left. Returns poll's
// revents for fd: 0 when the time ran out (or fd is negative).
short waitForInput(int fd, int timeoutMs);
