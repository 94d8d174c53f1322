#pragma once
// A loopback port for a server a test starts on a number of its own.

namespace qm::test {

// A loopback port nobody listened on a moment ago (the kernel's choice for
// port 0), other than `avoid`; 0 when none could be had.
unsigned short FreePort(unsigned short avoid = 0);

}  // namespace qm::test
