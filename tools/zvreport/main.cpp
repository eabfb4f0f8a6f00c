// zvreport: the command-line tool of the event-history library.
#include <CLI/CLI.hpp>

#include <cstdio>

int main(int argc, char** argv) {
  CLI::App app{"zvreport: record, serve and browse monitoring event history"};
  bool version = false;
  app.add_flag("--version", version, "Print the version and exit");
  CLI11_PARSE(app, argc, argv);
  if (version) {
    printf("zvreport 0.1.0\n");
    return 0;
  }
  printf("%s", app.help().c_str());
  return 0;
}
