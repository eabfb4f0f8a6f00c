// The web server's read endpoints: checks every parameter of a request, reads through one of
// the station's readers (the read API, as the tool's read commands do) and answers with the
// JSON the tool prints with --json, a JPEG picture, or a JSON error with its HTTP status.
// Never writes to the archive. Owned by the web server, which keeps the station alive longer;
// called on the server's connection threads: each request borrows a reader of m_readers for its
// whole length (one per worker), so that requests read at the same time, each with its own
// watch of its site.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "BodyStream.h"
#include "WebWatchApi.h"
#include "platform/TempFile.h"

#include "read/ReaderPool.h"
#include "read/StationSites.h"

namespace zv::tool::web {

struct ApiAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  // Set when a remote site was away: what its cache held, which may be incomplete.
  std::string incomplete;
  // The length of the whole list, for a page of events (-1: not paged).
  long long total = -1;
  // A download: the name of the file offered (letters, digits, '.', '_' and '-' only); empty
  // for an answer shown in place.
  std::string attachment;
  // The rest of the body after `body`, made as it is sent; null when body is whole.
  std::shared_ptr<BodyStream> stream;
  // Instead of body: the whole of this file, sent from its descriptor (closed once sent, or
  // when the connection ends).
  std::shared_ptr<platform::TempFile> file;
};

using ApiParams = std::multimap<std::string, std::string>;

class WebApi {
 public:
  // readers: how many requests read at once (WebDaemon::kReaders); timeout: how long
  // a read waits for data still being fetched from a remote site.
  WebApi(read::StationSites& station, size_t readers, std::chrono::milliseconds timeout)
      : m_readers(station, readers, timeout), m_watches(station) {}

  // endpoint: what follows "/api/" (sites, dates, sessions, events, sensors, filters, picture,
  // background, export, search, timeline, watch). An unknown one answers 404.
  ApiAnswer Handle(const std::string& endpoint, const ApiParams& params);
  // Ends every event stream (/api/watch) and refuses new ones: the server stops.
  void StopStreams() { m_watches.Stop(); }

 private:
  ApiAnswer Read(const std::string& endpoint, const ApiParams& params);

  read::ReaderPool m_readers;
  WebWatches m_watches;  // its streams read through readers of their own, not m_readers
};

// A JSON error body: {"error": message}.
ApiAnswer ErrorAnswer(int status, const std::string& message);

}  // namespace zv::tool::web
