// The load-time entry: attach registers the two interface tables with the
// host's broker, detach withdraws them.
#ifndef LAGRANGE_PROVIDER_ENTRY_H
#define LAGRANGE_PROVIDER_ENTRY_H

namespace lagrange {
// Neither examines what the broker answers: loading never fails on their
// account, and the loader binding (load_events.cpp) reports success.
void attach_provider();
void detach_provider();
}  // namespace lagrange

#endif
