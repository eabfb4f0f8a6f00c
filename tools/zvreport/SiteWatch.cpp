#include "SiteWatch.h"

#include "library/ZvReportRemoteProviderEx.h"

namespace zv::tool {

SiteWatch::Mark SiteWatch::Take() const {
  if (m_site == nullptr) return {};
  // The count first: a change that lands between the two loads shows up in Held.
  Mark mark;
  mark.changes = m_site->GetConnectionChanges();
  mark.connected = m_site->IsSiteConnected();
  return mark;
}

bool SiteWatch::Held(const Mark& before) const {
  if (m_site == nullptr) return true;
  return before.connected && m_site->GetConnectionChanges() == before.changes;
}

}  // namespace zv::tool
