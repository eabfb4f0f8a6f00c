// zvreport: the command-line tool of the event-history library. `demo` records a sample
// history; the read subcommands read any site through the read API as the report browser
// does.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "ConfigCommand.h"
#include "DemoCommand.h"
#include "ExportCommand.h"
#include "GlobalOptions.h"
#include "ReadCommands.h"
#include "RetentionCommands.h"
#include "SearchCommand.h"
#include "WatchCommand.h"
#include "ServeCommandLine.h"
#include "ToolLogging.h"
#include "WebCommand.h"
#include "foundation/Version.h"
#ifdef ZVREPORT_WITH_UI
#include "ui/BrowseCommand.h"
#endif

namespace {

using zv::tool::ReadOptions;

// Options every read subcommand takes.
void AddReadOptions(CLI::App* command, ReadOptions* options) {
  command->add_option("--archive", options->archive, "The station's archive folder")
      ->capture_default_str();
  // The options are bound to the caller's struct by reference, so it must outlive the parse. The
  // shown defaults are the values the struct holds at this moment.
  command->add_flag("--json", options->json, "Print JSON for scripts");
  // The check runs while parsing: 0 and 2.5 pass, while -1 is refused as a bad command line before
  // the command starts.
  command->add_option("--timeout", options->timeoutSeconds,
                      "Seconds to wait for data still being fetched from a remote site, and "
                      "for a remote site whose connection dropped during the read to come back")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
}

}  // namespace

int main(int argc, char** argv) {
  zv::tool::InitToolLogging();
  CLI::App app{"zvreport: record, serve and browse the event history of monitoring stations.\n"
               "SITE is a site path such as Local or North/Local, DATE is YYYY-MM-DD or "
               "YYYY/MM/DD, TIME is HH:MM:SS, HH:MM or HH:MM:SS.mmm."};
  app.require_subcommand(0, 1);
  app.footer(
      "Remote sites: a read waits up to min(--timeout, 3) seconds for the site to connect, and\n"
      "up to --timeout for a connection that drops during the read to come back. A site that\n"
      "cannot be reached is read from its cache: the answer is printed, stderr names the site\n"
      "and says the answer may be incomplete, and the exit code is 3.\n"
      "Exit codes: 0 a complete answer; 1 an error, also a site that cannot be reached and has\n"
      "nothing cached; 2 a bad command line; 3 an answer from the cache of an unreachable site.\n");
  bool version = false;
  app.add_flag("--version", version, "Print the version and exit");
  int exitCode = 0;

  zv::tool::DemoOptions demo;
  auto* demoCommand = app.add_subcommand("demo", "Record a sample history (a demo monitoring host)");
  demoCommand->add_option("--archive", demo.archive, "Archive folder")->capture_default_str();
  demoCommand->add_option("--events", demo.events, "Number of events")->capture_default_str();
  demoCommand->add_option("--sessions", demo.sessions, "Number of sessions")->capture_default_str();
  demoCommand->add_option("--sync-interval", demo.syncInterval,
                          "Milliseconds stored records may wait for their sync (0: each record, "
                          "-1: none)")
      ->capture_default_str();
  bool noBrowser = false;
  demoCommand->add_flag("--no-browser", noBrowser,
                        "Do not open the browser (or write browser.png) afterwards");
  demoCommand->callback([&] {
    exitCode = zv::tool::RunDemo(demo);
#ifdef ZVREPORT_WITH_UI
    if (exitCode == 0 && !noBrowser) {
      // Show what was recorded: a window when there is a display, else a picture of it.
      zv::tool::BrowseOptions browse;
      browse.archive = demo.archive;
      if (zv::tool::HasDisplay()) {
        exitCode = zv::tool::RunBrowse(browse);
      } else {
        browse.screenshot = demo.archive + "/browser.png";
        browse.select = zv::tool::LatestSession(demo.archive);
        browse.event = browse.select.empty() ? -1 : 0;
        exitCode = zv::tool::RunBrowse(browse);
      }
    }
#endif
  });

  zv::tool::AddServeCommand(&app, &exitCode);
  zv::tool::AddRetentionCommands(&app, &exitCode);

  zv::tool::WebOptions webOptions;
  auto* webCommand = app.add_subcommand(
      "web", "Serve a read-only web viewer and JSON API over every site the station reads");
  webCommand->add_option("--archive", webOptions.archive, "The station's archive folder")
      ->capture_default_str();
  webCommand->add_option("--listen", webOptions.http.listen,
                         "ADDRESS:PORT to listen on (port 0: any free port, printed)")
      ->capture_default_str();
  webCommand->add_option("--token-file", webOptions.http.tokenFile,
                         "File holding the bearer token every /api request must carry (needed "
                         "for an address beyond loopback; mode 600, at least 16 characters)");
  zv::tool::AddTlsOptions(webCommand, &webOptions.http.tlsCert, &webOptions.http.tlsKey);
  webCommand->add_option("--allow", webOptions.http.allow,
                         "Accept clients from this IPv4 range a.b.c.d/n only (repeatable; "
                         "default: any client)")
      ->check(CLI::Validator(zv::tool::CheckAllowRange, "CIDR", "CIDR"));
  webCommand->add_option("--max-connections", webOptions.http.maxConnections,
                         "Most connections open at once; one more is closed at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  webCommand->add_option("--max-per-address", webOptions.http.maxPerAddress,
                         "Most connections open at once from one client address; one more is "
                         "closed at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  webCommand->add_option("--timeout", webOptions.timeoutSeconds,
                         "Seconds to wait for data still being fetched from a remote site")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  webCommand->callback([&] { exitCode = zv::tool::RunWeb(webOptions); });

  ReadOptions read;
  std::string site, path, date, time, output;
  long long number = 0;

  auto* sites = app.add_subcommand("sites", "List the sites below PATH (top-level sites without)");
  sites->add_option("PATH", path, "Site path");
  AddReadOptions(sites, &read);
  sites->callback([&] { exitCode = zv::tool::RunSites(read, path); });

  auto* dates = app.add_subcommand("dates", "List the dates recorded at SITE");
  dates->add_option("SITE", site, "Site path")->required();
  AddReadOptions(dates, &read);
  dates->callback([&] { exitCode = zv::tool::RunDates(read, site); });

  auto* sessions = app.add_subcommand("sessions", "List the sessions of SITE on DATE");
  sessions->add_option("SITE", site, "Site path")->required();
  sessions->add_option("DATE", date, "YYYY-MM-DD")->required();
  AddReadOptions(sessions, &read);
  sessions->callback([&] { exitCode = zv::tool::RunSessions(read, site, date); });

  for (const char* kind : {"events", "sensors", "filters"}) {
    auto* records = app.add_subcommand(kind, std::string("List the ") + kind + " of a session");
    records->add_option("SITE", site, "Site path")->required();
    records->add_option("DATE", date, "YYYY-MM-DD")->required();
    records->add_option("TIME", time, "HH:MM:SS, the session's start")->required();
    AddReadOptions(records, &read);
    records->callback([&, kind] { exitCode = zv::tool::RunRecords(read, kind, site, date, time); });
  }

  auto* picture = app.add_subcommand("picture", "Write picture NUMBER of a session to a JPEG file");
  picture->add_option("SITE", site, "Site path")->required();
  picture->add_option("DATE", date, "YYYY-MM-DD")->required();
  picture->add_option("TIME", time, "HH:MM:SS")->required();
  picture->add_option("NUMBER", number, "Picture number")->required();
  picture->add_option("-o,--output", output, "JPEG file to write (-: standard output)")->required();
  AddReadOptions(picture, &read);
  picture->callback([&] {
    exitCode = zv::tool::RunPicture(read, site, date, time, number, output);
  });

  auto* background = app.add_subcommand("background", "Write a session's background to a JPEG file");
  background->add_option("SITE", site, "Site path")->required();
  background->add_option("DATE", date, "YYYY-MM-DD")->required();
  background->add_option("TIME", time, "HH:MM:SS")->required();
  background->add_option("-o,--output", output, "JPEG file to write (-: standard output)")->required();
  AddReadOptions(background, &read);
  background->callback([&] { exitCode = zv::tool::RunBackground(read, site, date, time, output); });

  auto* exportCommand =
      app.add_subcommand("export", "Write a session as one zip: its events (JSON and CSV), "
                                   "sensors, filters, pictures, background and a page that "
                                   "shows them offline");
  exportCommand->add_option("SITE", site, "Site path")->required();
  exportCommand->add_option("DATE", date, "YYYY-MM-DD")->required();
  exportCommand->add_option("TIME", time, "HH:MM:SS, the session's start")->required();
  exportCommand->add_option("-o,--output", output, "Zip file to write (-: standard output)")
      ->required();
  AddReadOptions(exportCommand, &read);
  exportCommand->callback([&] {
    exitCode = zv::tool::RunExport(read, site, date, time, output);
  });

  zv::tool::SearchOptions searchOptions;
  auto* search = app.add_subcommand(
      "search", "Find events across the history of every site, or of the sites given");
  search->add_option("--site", searchOptions.sites, "Search this site (repeatable; default: every site)");
  search->add_option("--from", searchOptions.from,
                     "Events at or after DATE[ TIME] (YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS])");
  search->add_option("--to", searchOptions.to, "Events before DATE[ TIME]");
  search->add_option("--sensor", searchOptions.sensors,
                     "Events of the sensor with this name (repeatable: any of them)");
  search->add_option("--filter", searchOptions.filters,
                     "Events of the filter with this name (repeatable: any of them)");
  search->add_option("--text", searchOptions.text, "Events whose text holds TEXT, in any case");
  search->add_flag("--with-pictures", searchOptions.withPictures, "Events with a picture only");
  auto* newest = search->add_option("--newest", searchOptions.newest,
                                    "The N newest events only, newest first");
  AddReadOptions(search, &read);
  search->callback([&, newest] {
    searchOptions.newestGiven = newest->count() > 0;
    exitCode = zv::tool::RunSearch(read, searchOptions);
  });

  zv::tool::WatchOptions watchOptions;
  auto* watch = app.add_subcommand(
      "watch", "Print each new event of every site, or of the sites given, as it is stored "
               "(until SIGINT or SIGTERM)");
  watch->add_option("SITE", watchOptions.sites, "Watch this site (default: every site)");
  watch->add_option("--since", watchOptions.since,
                    "Print the events stored since DATE [TIME] first (YYYY-MM-DD HH:MM[:SS])")
      ->expected(1, 2);
  AddReadOptions(watch, &read);
  watch->callback([&] { exitCode = zv::tool::RunWatch(read, watchOptions); });

#ifdef ZVREPORT_WITH_UI
  zv::tool::BrowseOptions browse;
  auto* browseCommand = app.add_subcommand("browse", "Open the report browser on the archive");
  browseCommand->add_option("--archive", browse.archive, "The station's archive folder")
      ->capture_default_str();
  browseCommand->add_option("--screenshot", browse.screenshot,
                            "Render off screen and write a PNG instead of opening a window");
  browseCommand->add_option("--select", browse.select,
                            "With --screenshot: select SITE/DATE/TIME (e.g. Local/2026-12-16/10:28:25)");
  browseCommand->add_option("--event", browse.event, "With --select: select this row of the events");
  browseCommand->add_option("--timeout", browse.timeoutSeconds, "Seconds to wait for data")
      ->capture_default_str();
  browseCommand->callback([&] { exitCode = zv::tool::RunBrowse(browse); });

  auto* setup = app.add_subcommand("setup", "Edit the remote sites and external access in report.dat");
  setup->callback([&] { exitCode = zv::tool::RunSetup(); });
#endif

  zv::tool::AddConfigCommand(&app, &exitCode);
  zv::tool::AddGlobalOptions(&app, &exitCode);  // last, so that -C reaches every command

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and the like end here too, successfully.
    return app.exit(e) == 0 ? 0 : zv::tool::kExitUsage;
  } catch (const zv::tool::DirectoryError& e) {
    fprintf(stderr, "zvreport: %s\n", e.what());
    return 1;
  }
  if (version) {
    printf("zvreport %s\n", zv::foundation::Version());
    return 0;
  }
  if (app.get_subcommands().empty()) printf("%s", app.help().c_str());
  return exitCode;
}
