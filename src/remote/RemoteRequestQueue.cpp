/*
 * Turns the wants recorded in each handle's HandleRemoteInfo into one encoded request at a time.
 * Dispatch walks the handle list back from its tail until Make returns a length, saves what Make
 * changed, marks the request in flight and only then calls send. A request that is refused at
 * once, or later through Unsent, goes through Undo, which puts the handle's state back so that a
 * later Dispatch makes it again.
 */
#include "remote/RemoteRequestQueue.h"

#include <cstring>

#include "foundation/ZvLogger.h"
#include "net/ReportProtocol.h"

using namespace zv::net;

// This and the three list edits below take the same lock that Dispatch keeps for its whole walk,
// so another thread cannot unlink the node Dispatch stands on.
CZvList<int>::Node* CZvRemoteRequestQueue::Add(int handle) {
  std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
  return m_taskList.Add(handle);
}

void CZvRemoteRequestQueue::Remove(CZvList<int>::Node* node) {
  std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
  m_taskList.Remove(node);
}

bool CZvRemoteRequestQueue::MoveToTail(CZvList<int>::Node* node) {
  std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
  return m_taskList.MoveToTail(node);
}

void CZvRemoteRequestQueue::RemoveAll() {
  std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
  m_taskList.RemoveAll();
}

// A handle has one need at a time: Create while new, Close once open and closed by its user,
// otherwise a read. A handle in kCreateSent gets 0 even if a close was called, because the Close
// needs the providerHandle that the Create's response brings.
size_t CZvRemoteRequestQueue::Make(int handle, HandleInfo* record, HandleRemoteInfo* info,
                                   int64_t now, uint8_t* body, uint32_t* type,
                                   int64_t* position, const void* owner) {
  if (info->state == HandleRemoteInfo::kNew && info->close == HandleRemoteInfo::kCloseNone) {
    CreateRequest request;
    request.requesterHandle = handle;
    request.handleType = record->type;
    memcpy(request.path, record->path, sizeof request.path);
    request.stamp = record->stamp;
    request.Encode(body);
    *type = kMessageCreate;
    const ReportStamp& s = record->stamp;
    CZvLogger::Log(LOG_TRACE, LOG_INFO, owner, "CZvReportRemoteProvider::DispatchTaskList",
                   "DateTime %d/%d/%d %d:%d:%d", s.date.year, s.date.month, s.date.day, s.hour,
                   s.minute, s.second);
    info->state = HandleRemoteInfo::kCreateSent;
    return CreateRequest::kSize;
  }
  if (info->state == HandleRemoteInfo::kOpen && info->close == HandleRemoteInfo::kCloseCalled) {
    CloseRequest request;
    request.handle = record->providerHandle;
    request.Encode(body);
    *type = kMessageClose;
    info->close = HandleRemoteInfo::kCloseSent;
    return CloseRequest::kSize;
  }
  // Tested after the Close case, so a handle whose reads are complete can still be closed.
  if (info->state != HandleRemoteInfo::kOpen || info->close != HandleRemoteInfo::kCloseNone ||
      info->complete)
    return 0;
  *type = MessageOf(record->type);
  // Types up to READ_SITE_DATE_TIME are fetched without a read asking; later types need pending
  // set. Both wait for the pacer.
  if ((record->type > READ_SITE_DATE_TIME && !info->pending) || !info->pacer.IsDue(now)) return 0;
  info->pending = 0;
  *position = info->fetchPosition;
  if (*type == kMessageReadSiteDateTimeBackground) {
    BackgroundRequest request;
    request.handle = record->providerHandle;
    request.Encode(body);
    return BackgroundRequest::kSize;
  }
  if (*type == kMessageReadSiteDateTimeImage) {
    ImageRequest request;
    request.handle = record->providerHandle;
    // For a picture handle fetchPosition holds the picture number, not a record offset.
    request.number = info->fetchPosition;
    request.Encode(body);
    return ImageRequest::kSize;
  }
  ListRequest request;
  request.messageType = *type;
  request.handle = record->providerHandle;
  request.count = info->fetchCount;
  request.position = info->fetchPosition;
  request.Encode(body);
  return ListRequest::kSize;
}

int CZvRemoteRequestQueue::Dispatch(const std::function<HandleInfo*(int)>& find,
                                    const std::function<int(const void*, int)>& send,
                                    int64_t now, const void* owner) {
  if (m_inFlight) return 1;
  std::lock_guard<std::recursive_mutex> tasks(m_taskList.Lock());
  // 0 means an empty list only; a list whose handles need nothing still ends in 1.
  if (m_taskList.GetCount() == 0) return 0;

  for (CZvList<int>::Node* node = m_taskList.GetTailNode(); node != nullptr; node = node->prev) {
    const int handle = node->value;
    HandleInfo* record = find(handle);
    if (record == nullptr) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, owner, "CZvReportRemoteProvider::DispatchTaskList",
                     "Can't find handle info %d", handle);
      continue;
    }
    HandleRemoteInfo* info = HandleRemoteInfo::Of(record);
    if (info == nullptr) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, owner, "CZvReportRemoteProvider::DispatchTaskList",
                     "Can't find handle remote info for handle %d", handle);
      continue;
    }
    // Moves with the walk even when Make then returns 0, so it names a request's handle only once
    // a request is made.
    m_currentHandle = handle;

    uint8_t body[CreateRequest::kSize];
    uint32_t type = 0;
    int64_t position = 0;
    // Taken before Make, which overwrites all three fields.
    const Made before{info->state, info->close, info->pending};
    const size_t length = Make(handle, record, info, now, body, &type, &position, owner);
    if (length == 0) continue;  // nothing to ask for this handle now

    m_made = before;
    m_made.madeState = info->state;
    m_made.madeClose = info->close;
    m_inFlight = 1;
    ++m_number;
    m_type = type;
    m_position = position;
    // Copied now, because read-ahead may set info->refresh anew while this request is in flight.
    m_refresh = type >= kMessageReadSiteDateTimeFilterEvent &&
                type <= kMessageReadSiteDateTimeEvent && info->refresh;
    // Nothing was taken: undone, so that the request is made again on a later dispatch.
    if (!send(body, static_cast<int>(length))) Undo(info, owner);
    CZvLogger::Log(LOG_TRACE, LOG_INFO, owner, "CZvReportRemoteProvider::DispatchTaskList",
                   "End (request <%d> was sent)", static_cast<int>(type));
    return 1;
  }
  return 1;
}

void CZvRemoteRequestQueue::Unsent(uint64_t number, const std::function<HandleInfo*(int)>& find,
                                   const void* owner) {
  // If request 5 was settled and 6 is now in flight, a late Unsent for 5 must not undo 6.
  if (!m_inFlight || number != m_number) return;
  HandleRemoteInfo* info = HandleRemoteInfo::Of(find(m_currentHandle));
  if (info == nullptr) {
    m_inFlight = 0;
    return;
  }
  Undo(info, owner);
}

void CZvRemoteRequestQueue::Undo(HandleRemoteInfo* info, const void* owner) {
  m_inFlight = 0;
  // Only what making the request changed goes back: a close called since stays.
  if (info->state == m_made.madeState) info->state = m_made.state;
  // A refused Close goes from kCloseSent back to kCloseCalled, which makes Make build it again.
  if (info->close == m_made.madeClose) info->close = m_made.close;
  // Make cleared pending, and types from the background read on are skipped without it.
  // fetchPosition needs no undoing, since Make only reads it.
  info->pending = info->pending || m_made.pending || m_type >= kMessageReadSiteDateTimeBackground;
  CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, owner, "CZvReportRemoteProvider::DispatchTaskList",
                 "Can't find handle remote info for handle %d", m_currentHandle);
}
