// The watch over a read lease held while a file is read: the system tells
// of a break with a signal, and the lease is let go from the handler, so
// that a process that opens the file for writing is not held for the
// system's whole break time.
#pragma once

namespace runtime::posix_leases {

// Installs the handler of the signal that tells of a break, which does
// nothing while no lease is watched; the errno of a failure, or 0. The run
// installs it at its start, in place of ignoring the signal; watch() does
// where that was not done.
int catchBreaks();

// Watches the lease held on `handle` from now on; the errno of a failure,
// or 0. A lease no longer held when the watch begins counts as broken.
int watch(int handle);

// Whether the lease on `handle` was broken since watch(); ends the watch.
bool broken(int handle);

}  // namespace runtime::posix_leases
