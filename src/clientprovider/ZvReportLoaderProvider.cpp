/*
 * Gives a provider its name, matches that name against the front of a path, and passes
 * notifications on to the clients that read from it. A client that is itself a provider relays
 * again in its own override, so a notification climbs from a nested site to the top reader.
 */
#include "clientprovider/ZvReportLoaderProvider.h"

#include <cstring>

CZvReportLoaderProvider::CZvReportLoaderProvider() {
  // m_name has no initialiser, so it must be filled before strlen in MatchPath can run on it.
  SetName("Untitled provider");
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportLoaderProvider::CZvReportLoaderProvider",
                 "");
}

CZvReportLoaderProvider::~CZvReportLoaderProvider() {
  // Clients are detached first, so that none can route a read here while the client side is being
  // taken down.
  ClientLink::Unlink(nullptr);
  // Close what this provider's client side opened further down while those links still hold.
  ReadCloseAll();
  CZvReportLoaderClient::Unlink(nullptr);
  CZvLogger::Log(LOG_TRACE, LOG_INFO, this, "CZvReportLoaderProvider::~CZvReportLoaderProvider",
                 "");
}

int CZvReportLoaderProvider::GetName(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 1;
  strncpy(buffer, m_name, static_cast<size_t>(size));
  // strncpy writes no terminator when the name fills the buffer. With "Remote" and size 4 it
  // copies "Remo", and this line makes it "Rem".
  buffer[size - 1] = '\0';
  return 1;
}

int CZvReportLoaderProvider::SetName(const char* name) {
  memset(m_name, 0, sizeof m_name);
  if (name != nullptr) strncpy(m_name, name, sizeof m_name - 1);
  return 1;
}

int CZvReportLoaderProvider::MatchPath(const char* path, const char** rest) {
  if (path == nullptr) return 0;
  size_t length = strlen(m_name);
  // The whole first component must be the name: "Remote" does not answer for "RemoteX".
  if (strncmp(path, m_name, length) != 0) return 0;
  // Reading path[length] stays within the string, because strncmp has already rejected a path
  // shorter than the name.
  if (path[length] == '\0') {
    if (rest) *rest = nullptr;
    return 1;
  }
  if (path[length] != '\\') return 0;
  // For "Remote\\North" the name is 6 long, so the rest starts at index 7, "North".
  if (rest) *rest = path + length + 1;
  return 1;
}

void CZvReportLoaderProvider::OnUpdate(int type, int value, const ReportStamp* stamp) {
  // Keeps the list of clients stable during the walk. The mutex is recursive, so a callback may
  // take this lock again on the same thread.
  std::lock_guard<std::recursive_mutex> guard(ClientLink::LinkLock());
  for (auto* node = ClientLink::GetHeadNode(); node; node = node->next)
    if (node->value) node->value->OnUpdate(type, value, stamp);
}

void CZvReportLoaderProvider::OnNotify(int value) {
  std::lock_guard<std::recursive_mutex> guard(ClientLink::LinkLock());
  for (auto* node = ClientLink::GetHeadNode(); node; node = node->next)
    if (node->value) node->value->OnNotify(value);
}

void CZvReportLoaderProvider::OnNotifyEx(int value1, int value2) {
  std::lock_guard<std::recursive_mutex> guard(ClientLink::LinkLock());
  for (auto* node = ClientLink::GetHeadNode(); node; node = node->next)
    if (node->value) node->value->OnNotifyEx(value1, value2);
}
