/*
 * Tells whether a remote site stayed connected across a read call: Take is called before it and
 * Held after it, and the count of changes betrays a drop even when the connection is back by then.
 * Without a site, Held is true.
 */
#include "read/SiteWatch.h"

#include "library/ZvReportRemoteProviderEx.h"

namespace zv::read {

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
  // Equal counts alone would also fit a site that was away all along.
  return before.connected && m_site->GetConnectionChanges() == before.changes;
}

bool SiteWatch::GiveUp() {
  if (m_site == nullptr) return false;
  m_site->AnswerFromCache();
  m_timedOut = true;
  m_cacheOnly = true;
  return true;
}

std::string SiteWatch::Away() const {
  if (m_timedOut) return "site '" + m_name + "' did not answer in time";
  // GiveUp sets m_cacheOnly too, so the timeout is tested before this.
  if (!m_cacheOnly && !m_unreached.empty()) {
    std::string path = m_unreached;
    for (char& c : path)
      if (c == '\\') c = '/';
    return "site '" + path + "' could not be reached by the station serving it";
  }
  if (m_reached)
    return "the connection to site '" + m_name + "' dropped and did not come back in time";
  return "site '" + m_name + "' could not be reached";
}

}  // namespace zv::read
