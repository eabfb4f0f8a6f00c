#include "archive/ArchiveHistory.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "foundation/ZvLogger.h"
#include "platform/Clock.h"
#include "platform/Timer.h"

namespace {

// An hour between two runs of the retention by space.
constexpr int kSpaceRunMs = 3600 * 1000;

uint32_t PackDate(const ReportDate& d) {
  return static_cast<uint32_t>(d.year) << 16 | static_cast<uint32_t>(d.month) << 8 | d.day;
}

uint64_t PackStamp(const ReportStamp& s) {
  return static_cast<uint64_t>(PackDate(s.date)) << 24 | static_cast<uint64_t>(s.hour) << 16 |
         static_cast<uint64_t>(s.minute) << 8 | s.second;
}

ReportStamp UnpackStamp(uint64_t v) {
  ReportStamp s{};
  s.date.year = static_cast<uint8_t>(v >> 40);
  s.date.month = static_cast<uint8_t>(v >> 32);
  s.date.day = static_cast<uint8_t>(v >> 24);
  s.hour = static_cast<uint8_t>(v >> 16);
  s.minute = static_cast<uint8_t>(v >> 8);
  s.second = static_cast<uint8_t>(v);
  return s;
}

ReportDate UnpackDate(uint32_t v) {
  return ReportDate{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
}

}  // namespace

CArchiveHistory::CArchiveHistory(const void* owner, const char* root,
                                 std::recursive_mutex& storageLink, QueryPrune queryPrune)
    : m_owner(owner), m_root(root), m_storageLink(storageLink),
      m_queryPrune(std::move(queryPrune)) {}

void CArchiveHistory::SetClockForTest(LocalClock clock, NextRunRule nextRun) {
  m_clock = std::move(clock);
  m_nextRun = std::move(nextRun);
}

SYSTEMTIME CArchiveHistory::Now() const {
  return m_clock ? m_clock() : zv::platform::LocalTime();
}

void CArchiveHistory::SetCurrentSession(const ReportStamp& stamp) {
  m_sessionDate.store(PackDate(stamp.date));
  m_currentStamp.store(PackStamp(stamp));
}

void CArchiveHistory::AddWritten(long long bytes) {
  if (m_space.AddWritten(bytes)) m_spaceRun.Set();
}

int CArchiveHistory::AnythingToPrune(const SYSTEMTIME& now) {
  CZvReportPruneHook* hook = m_pruneHook.load();
  if (hook != nullptr && hook->AnythingToPrune(now, m_retention.load())) return 1;
  return CZvReportHistory::FindOutdated(m_root, now, m_retention.load(),
                                        UnpackDate(m_sessionDate.load()))
                 .empty()
             ? 0
             : 1;
}

int CArchiveHistory::Prune(const SYSTEMTIME& now) {
  auto outdated = CZvReportHistory::FindOutdated(m_root, now, m_retention.load(),
                                                 UnpackDate(m_sessionDate.load()));
  CZvReportPruneHook* hook = m_pruneHook.load();
  const int more = hook != nullptr ? hook->Prune(now, m_retention.load()) : 0;
  std::vector<std::string> kept;
  const int deleted = CZvReportHistory::Delete(m_root, outdated, m_owner, &kept);
  for (const std::string& name : kept) m_space.Forget(name);  // measured again when needed
  return deleted + more;
}

int CArchiveHistory::PruneSpace() {
  const ReportStamp current = UnpackStamp(m_currentStamp.load());
  return static_cast<int>(m_space.Enforce(&current, false, m_pruneHook.load(), m_owner).size());
}

void CArchiveHistory::SetMaxStoreSize(long long bytes) {
  m_space.SetMaxStoreBytes(bytes);
  m_spaceRun.Set();
}

void CArchiveHistory::SetMinFreeSpace(long long bytes) {
  m_space.SetMinFreeBytes(bytes);
  m_spaceRun.Set();
}

int CArchiveHistory::StartupPrune() {
  SYSTEMTIME today = Now();
  today.wHour = today.wMinute = today.wSecond = today.wMilliseconds = 0;
  if (!AnythingToPrune(today)) return 0;
  // A store that opens a new session waits while the host answers.
  std::lock_guard<std::recursive_mutex> guard(m_storageLink);
  if (!m_queryPrune()) return 0;
  Prune(today);
  return 1;
}

int CArchiveHistory::RunThread(zv::platform::Event* stop) {
  try {
    auto nextRun = [this](time_t now) {
      return m_nextRun ? m_nextRun(now) : zv::platform::NextLocalMidnight(now);
    };
    zv::platform::Timer timer;
    bool armed = timer.IsValid() && timer.ArmAt(nextRun(time(nullptr)));
    if (!armed) {
      CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, m_owner, "CZvReportProvider::ThreadProc",
                     "Can't set timer");
    }
    StartupPrune();
    PruneSpace();
    using SteadyClock = std::chrono::steady_clock;
    auto nextSpaceRun = SteadyClock::now() + std::chrono::milliseconds(kSpaceRunMs);
    while (true) {
      // The timer is left out of the wait while it is not armed; the space signal then
      // takes its place in the list.
      const int fds[3] = {stop->Fd(), armed ? timer.Fd() : m_spaceRun.Fd(), m_spaceRun.Fd()};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          nextSpaceRun - SteadyClock::now());
      int index = zv::platform::WaitForAnyReadable(
          fds, armed ? 3 : 2, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
      if (index == 0) break;
      if (index == 1 && armed) {
        timer.Acknowledge();
        Prune(Now());
        armed = timer.ArmAt(nextRun(time(nullptr)));
      } else if (index >= 1) {
        m_spaceRun.Consume();
        PruneSpace();
      } else if (index == -1) {
        nextSpaceRun = SteadyClock::now() + std::chrono::milliseconds(kSpaceRunMs);
        PruneSpace();
      } else if (stop->Wait(1000)) {
        break;  // the wait itself failed: retry calmly instead of spinning
      }
    }
  } catch (...) {
    CZvLogger::Log(LOG_ALWAYS, LOG_ERROR, m_owner, "CZvReportProvider::ThreadProc",
                   "C++ eception");
  }
  return 0;
}
