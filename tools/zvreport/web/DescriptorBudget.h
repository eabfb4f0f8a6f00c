// How many web connections fit beside what the station needs of the process's descriptors,
// so that web clients can never take the descriptors of the report port and the remote sites.
// The rule, on the soft RLIMIT_NOFILE: the station keeps kStationDescriptors for itself
// (standard streams, log, archive, listening sockets, timers), kPerConnection for each report
// connection it may serve and for each remote site it reads (a socket, its two wake-up events
// and an archive file open for one read), and the bound of descriptors the read handles' record
// files may keep open between reads, whatever connection holds them (KeptDescriptors::Bound,
// src/platform/KeptDescriptors.h); the web daemon's descriptors (WebDaemon::Descriptors: its
// own, and a connection's socket and answer file for each connection) must fit in the rest. Pure but for getrlimit and the line printed; the command's main thread.
#pragma once

namespace zv::tool::web {

constexpr int kStationDescriptors = 32;
constexpr int kPerConnection = 4;
// Fewer than this and the viewer is not started: a browser opens several connections at once.
constexpr int kMinWebConnections = 8;

// asked, or fewer when only fewer fit (one line printed saying so); 0, with one line printed,
// when not even kMinWebConnections fit.
int FitWebConnections(int asked, int reportConnections, int remoteSites);

}  // namespace zv::tool::web
