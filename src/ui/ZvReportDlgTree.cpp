// The site tree loader of CZvReportDlg: fills the tree pane with sites, their dates and their
// sessions through the read API, one step per task, never waiting for data; tasks that wait
// stay on the tree-task stack and resume on later timer ticks.
#include <cstdio>
#include <cstring>

#include "platform/Path.h"
#include "ui/ZvReportDlg.h"

namespace {

// The last non-empty component of a site path ("A\\B" gives "B", "A\\B\\" gives "B").
QString LastComponent(const char* path) {
  const char* last = path;
  size_t lastLength = 0;
  for (const char* component = path; component != nullptr && *component != '\0';) {
    const char* next = zv::platform::PathFindNextComponent(component);
    const char* end = strchr(component, '\\');
    const size_t length = end ? static_cast<size_t>(end - component) : strlen(component);
    if (length > 0) {
      last = component;
      lastLength = length;
    }
    component = next;
  }
  // The name is not terminated inside path, so the length cuts it before a trailing backslash. An
  // empty path gives an empty text.
  return QString::fromLocal8Bit(last, static_cast<qsizetype>(lastLength));
}

// Zeroing the slot and copying at most kSiteSlotSize - 1 bytes keeps it terminated; a longer path
// is cut.
void CopySite(char* out, const char* site) {
  memset(out, 0, kSiteSlotSize);
  memcpy(out, site, strnlen(site, kSiteSlotSize - 1));
}

}  // namespace

void CZvReportDlg::CloseTreeTasks() {
  // Tasks still waiting hold open handles; they are let go with the tree they were filling.
  while (m_treeTasks.GetCount() > 0) {
    TreeLoadTask& task = m_treeTasks.GetAt(m_treeTasks.GetCount() - 1);
    if (task.handle != -1) ReadClose(task.handle);
    m_treeTasks.RemoveTail();
  }
}

// Flag 1 clears the selected session but leaves the task stack alone. The result is 1 even while
// tasks remain, so only the stack's count tells whether the tree is complete.
int CZvReportDlg::LoadTree(int flag) {
  if (flag) SelectSession(nullptr);
  while (m_treeTasks.GetCount() > 0) {
    TreeLoadTask& task = m_treeTasks.GetAt(m_treeTasks.GetCount() - 1);
    int finished = 1;
    switch (task.kind) {
      case TREE_TASK_SITES: finished = LoadTreeSites(task); break;
      case TREE_TASK_DATES: finished = LoadTreeDates(task); break;
      case TREE_TASK_TIMES: finished = LoadTreeTimes(task); break;
      default: break;
    }
    // Only the top task is polled: while it waits, those below it get no turn, even if their data
    // has come.
    if (!finished) break;
    // A finished task is still the top one: children are pushed only by a task that waits.
    m_treeTasks.RemoveTail();
  }
  return 1;
}

bool CZvReportDlg::RunChildTask(TreeLoadTask& child) {
  int finished = 1;
  switch (child.kind) {
    case TREE_TASK_SITES: finished = LoadTreeSites(child); break;
    case TREE_TASK_DATES: finished = LoadTreeDates(child); break;
    case TREE_TASK_TIMES: finished = LoadTreeTimes(child); break;
    default: break;
  }
  if (finished) return true;
  // The copy takes over the child's open handle and position. If a grandchild made the child wait,
  // the grandchild was pushed first and lies below it, so the child resumes before it.
  m_treeTasks.Add(child);
  return false;
}

int CZvReportDlg::LoadTreeSites(TreeLoadTask& task) {
  if (task.handle == -1 &&
      ReadCreate(READ_SITE, task.site, &task.stamp, &task.handle, -1) != RESULT_DONE) {
    // A read that cannot be opened counts as finished, so the node just stays without these
    // children and the loader goes on.
    if (task.handle != -1) ReadClose(task.handle);
    task.handle = -1;
    return 1;
  }
  int result;
  do {
    char path[kSiteSlotSize] = {};
    int count = 0;
    result = ReadSite(task.handle, &task.position, path, 1, &count);
    // The count is looked at before the result, so an entry that arrives with the final result is
    // still inserted.
    if (count > 0) {
      path[kSiteSlotSize - 1] = '\0';
      HTREEITEM node = m_tree.InsertItem(LastComponent(path), task.parent);
      TreeLoadTask child;
      child.kind = TREE_TASK_SITES;
      child.handle = -1;
      CopySite(child.site, path);
      child.position = 0;
      child.parent = node;
      // The child's push changes the array that may hold task, so leave without touching task
      // again. True means that nothing was pushed at any depth.
      if (!RunChildTask(child)) return 0;
    } else if (result == RESULT_MORE) {
      return 0;  // nothing yet: ask again on a later tick
    }
  } while (result == RESULT_MORE);

  ReadClose(task.handle);
  task.handle = -1;
  if (task.site[0] == '\0') return 1;
  // The same task goes on with the dates under the same node, after its subsites. Changing kind
  // first lets a wait resume in the dates step instead of listing the sites again.
  task.kind = TREE_TASK_DATES;
  task.position = 0;
  return LoadTreeDates(task);
}

int CZvReportDlg::LoadTreeDates(TreeLoadTask& task) {
  if (task.handle == -1 &&
      ReadCreate(READ_SITE_DATE, task.site, &task.stamp, &task.handle, -1) != RESULT_DONE) {
    if (task.handle != -1) ReadClose(task.handle);
    task.handle = -1;
    return 1;
  }
  int result;
  do {
    ReportDate date = {};
    int count = 0;
    result = ReadSiteDate(task.handle, &task.position, &date, 1, &count);
    if (count > 0) {
      char text[32];
      // The year counts from 2000: 11, 3, 7 gives "2011/03/07".
      snprintf(text, sizeof text, "%04d/%02d/%02d", 2000 + date.year, date.month, date.day);
      HTREEITEM node = m_tree.InsertItem(text, task.parent);
      TreeLoadTask child;
      child.kind = TREE_TASK_TIMES;
      child.handle = -1;
      CopySite(child.site, task.site);
      child.stamp = ReportStamp{};
      // Only the date is set; the time fields keep their defaults, as this stamp selects a day for
      // the times read.
      child.stamp.date = date;
      child.position = 0;
      child.parent = node;
      if (!RunChildTask(child)) return 0;
    } else if (result == RESULT_MORE) {
      return 0;
    }
  } while (result == RESULT_MORE);
  ReadClose(task.handle);
  task.handle = -1;
  return 1;
}

int CZvReportDlg::LoadTreeTimes(TreeLoadTask& task) {
  if (task.handle == -1 &&
      ReadCreate(READ_SITE_DATE_TIME, task.site, &task.stamp, &task.handle, -1) != RESULT_DONE) {
    if (task.handle != -1) ReadClose(task.handle);
    task.handle = -1;
    return 1;
  }
  constexpr int kStampsPerCall = 10;
  int result;
  do {
    ReportStamp stamps[kStampsPerCall] = {};
    int count = 0;
    result = ReadSiteDateTime(task.handle, &task.position, stamps, kStampsPerCall, &count);
    for (int i = 0; i < count && i < kStampsPerCall; ++i) {
      char text[32];
      snprintf(text, sizeof text, "%02d:%02d:%02d", stamps[i].hour, stamps[i].minute,
               stamps[i].second);
      HTREEITEM node = m_tree.InsertItem(text, task.parent);
      SessionKey key;
      CopySite(key.site, task.site);
      key.stamp = stamps[i];
      // Only session nodes enter the map, which is how a selected time is told from a date or
      // site.
      m_sessionMap[node] = key;
    }
    // A partly filled batch is listed and the next requested at once; only an empty one waits for
    // a later tick.
    if (count == 0 && result == RESULT_MORE) return 0;
  } while (result == RESULT_MORE);
  ReadClose(task.handle);
  task.handle = -1;
  return 1;
}
