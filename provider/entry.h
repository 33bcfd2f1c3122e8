// The load-time entry: attach registers the two interface tables with the
// host's broker, detach withdraws them.
#ifndef LAGRANGE_PROVIDER_ENTRY_H
#define LAGRANGE_PROVIDER_ENTRY_H

namespace lagrange {
// Both report success whatever the broker answers.
bool attach_provider();
bool detach_provider();
}  // namespace lagrange

#endif
