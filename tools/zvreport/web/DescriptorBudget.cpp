/*
 * Shares the soft descriptor limit between the station and the web viewer: the station's needs
 * come off first, and the web connections get what is left. The caller gets back asked, a smaller
 * number, or 0 when the viewer must not start.
 */
#include "DescriptorBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "WebDaemon.h"
#include "platform/KeptDescriptors.h"

namespace zv::tool::web {

int FitWebConnections(int asked, int reportConnections, int remoteSites) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(1) << 30)
    return asked;
  const long long soft = static_cast<long long>(limit.rlim_cur);
  const long long served = static_cast<long long>(reportConnections) + remoteSites;
  // 10 report connections and 2 remote sites take 32 + 4 * 12 = 80, plus the bound.
  const long long station =
      kStationDescriptors + kPerConnection * served + zv::platform::KeptDescriptors::Bound();
  // The difference cancels the daemon's own descriptors and leaves the cost of one connection.
  const long long perConnection = WebDaemon::Descriptors(1) - WebDaemon::Descriptors(0);
  const long long fit = (soft - station - WebDaemon::Descriptors(0)) / perConnection;
  if (fit >= asked) return asked;
  // fit is negative when the station alone exceeds the limit, and ends here too. An asked of 4
  // with room for 5 has already been granted above.
  if (fit < kMinWebConnections) {
    fprintf(stderr,
            "zvreport: the descriptor limit (ulimit -n %lld) leaves the web viewer no room beside "
            "%d report connection(s) and %d remote site(s); raise it, or lower serve's "
            "--max-connections\n",
            soft, reportConnections, remoteSites);
    return 0;
  }
  fprintf(stderr,
          "zvreport: the web viewer serves at most %lld connections: the descriptor limit "
          "(ulimit -n %lld) keeps the rest for the station\n",
          fit, soft);
  return static_cast<int>(fit);
}

}  // namespace zv::tool::web
