/*
 * Registers the subcommands that print and edit report.dat in the current directory. An edit loads
 * the whole configuration, checks its arguments, changes the copy in memory and writes it back in
 * one go, so a refused argument leaves the file as it was. Helpers print their own error and
 * return false or 1, and the callers only pass the failure up until a callback stores the exit
 * code. Site names are compared as raw bytes and converted to UTF-8 for output.
 */
#include "ConfigCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <array>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ServeConfigFile.h"
#include "format/SingleByteText.h"
#include "remote/ZvReportSiteList.h"

namespace zv::tool {
namespace {

using nlohmann::json;
using zv::format::TextToUtf8;
using zv::remote::kSiteListFile;
using zv::remote::kSiteTextSize;

// Returns the exit code, so a command can end with "return Fail(...)"; the bool helpers drop it
// with a comma expression and return false instead.
int Fail(const std::string& message) {
  fprintf(stderr, "zvreport: %s\n", message.c_str());
  return 1;
}

// Loads report.dat: the defaults when there is none. False (reported) when the file is there
// but cannot be read whole: it is then never written over.
bool Load(CZvReportSiteList* sites) {
  struct stat info;
  if (::stat(kSiteListFile, &info) != 0) {
    // Only a missing file means defaults. With any other error, such as a folder that may not be
    // searched, the file may exist, and going on would let Save replace it.
    if (errno == ENOENT) return true;
    return Fail(std::string("cannot read report.dat: ") + strerror(errno)), false;
  }
  if (!sites->Read(kSiteListFile)) {
    return Fail("report.dat is not a site configuration (damaged or cut short); left as it is"),
           false;
  }
  return true;
}

int Save(const CZvReportSiteList& sites) {
  // Cleared so that a value left by an earlier call is not reported as the cause; if Write fails
  // without setting errno, EIO is reported instead.
  errno = 0;
  if (sites.Write(kSiteListFile)) return 0;
  // Kept before getcwd runs, since that call can change errno.
  const int error = errno != 0 ? errno : EIO;
  char folder[PATH_MAX];
  const std::string path =
      getcwd(folder, sizeof folder) != nullptr ? std::string(folder) + "/" + kSiteListFile
                                                 : std::string(kSiteListFile);
  return Fail("cannot write " + path + ": " + strerror(error));
}

// Checks a name or an address: present, and short enough for its 260-byte field with the
// terminator. A name is also a site-path component and the name of a cache folder.
bool CheckText(const char* what, const std::string& text, bool isName) {
  if (text.empty()) return Fail(std::string(what) + " must not be empty"), false;
  // Counts bytes, not characters: with a 260-byte field, 259 bytes pass and 260 are refused.
  if (text.size() > kSiteTextSize - 1) {
    return Fail(std::string(what) + " is " + std::to_string(text.size()) + " bytes long; at most " +
                std::to_string(kSiteTextSize - 1) + " fit"),
           false;
  }
  if (isName && (text.find_first_of("/\\") != std::string::npos || text == "." || text == "..")) {
    return Fail(std::string(what) + " '" + TextToUtf8(text) +
                "' cannot name a site: it must not hold '/' or '\\' nor be '.' or '..'"),
           false;
  }
  return true;
}

// A TCP port from 1 to 65535 written in decimal digits.
std::optional<int> ParsePort(const std::string& text) {
  // The length limit must come before stoi, which throws when a number does not fit an int. The
  // digit test also refuses signs and spaces. "00080" gives 80, "000080" is too long, and "65536"
  // gets through here but fails the range test below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int port = std::stoi(text);
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// Writes *port only on success; after a failure it keeps the caller's value.
bool CheckPort(const std::string& text, int* port) {
  auto parsed = ParsePort(text);
  if (!parsed) return Fail("bad port '" + text + "': a number from 1 to 65535"), false;
  *port = *parsed;
  return true;
}

// The node of the remote site with exactly these bytes as its name, or null.
CZvReportSiteList::Node* FindSite(const CZvReportSiteList& sites, const std::string& name) {
  // The comparison is exact, so "Gate" and "gate" are two sites. The node returned is still part
  // of the list and must not be used after its removal.
  for (auto* n = sites.GetHeadNode(); n != nullptr; n = n->next)
    if (name == n->value.name) return n;
  return nullptr;
}

// Read paths are routed by their first name, the local site's among the remote sites': one
// name cannot serve two sites.
bool CheckUnused(const CZvReportSiteList& sites, const std::string& name) {
  if (FindSite(sites, name) != nullptr || name == sites.GetLocalName()) {
    return Fail("a site named '" + TextToUtf8(name) + "' is already in report.dat"), false;
  }
  return true;
}

int Show(bool asJson) {
  CZvReportSiteList sites;
  if (!Load(&sites)) return 1;
  const bool access = sites.GetAccessEnabled() != 0;
  // Keeps the low 16 bits, so the printed port lies between 0 and 65535 whatever int is stored:
  // 65616 shows as 80.
  const int port = sites.GetAccessPort() & 0xFFFF;
  if (asJson) {
    // Made an array explicitly, because a default json value is null and a station without remote
    // sites would then print null instead of [].
    json list = json::array();
    for (auto* n = sites.GetHeadNode(); n != nullptr; n = n->next) {
      list.push_back({{"name", TextToUtf8(n->value.name)},
                      {"address", TextToUtf8(n->value.address)},
                      {"port", n->value.port & 0xFFFF}});
    }
    const json config = {{"name", TextToUtf8(sites.GetLocalName())},
                         {"access", access},
                         {"port", port},
                         {"sites", list}};
    // dump throws on a string that is not valid UTF-8, which is why the names and addresses above
    // go through TextToUtf8.
    printf("%s\n", config.dump(2).c_str());
    return 0;
  }
  printf("name %s\naccess %s\nport %d\n", TextToUtf8(sites.GetLocalName()).c_str(),
         access ? "on" : "off", port);
  for (auto* n = sites.GetHeadNode(); n != nullptr; n = n->next) {
    printf("site %s %s %d\n", TextToUtf8(n->value.name).c_str(),
           TextToUtf8(n->value.address).c_str(), n->value.port & 0xFFFF);
  }
  return 0;
}

// An option that was not given stays empty, and Set then leaves that setting as loaded.
struct SetOptions {
  std::optional<std::string> name;
  std::optional<std::string> access;
  std::optional<std::string> port;
};

int Set(const SetOptions& options) {
  if (!options.name && !options.access && !options.port)
    return Fail("config set: nothing to set (give --name, --access or --port)");
  CZvReportSiteList sites;
  if (!Load(&sites)) return 1;
  if (options.name) {
    if (!CheckText("name", *options.name, true)) return 1;
    // Looks among the remote sites only: CheckUnused would also refuse the station's current name,
    // which may be set again here.
    if (FindSite(sites, *options.name) != nullptr)
      return Fail("a site named '" + TextToUtf8(*options.name) + "' is already in report.dat");
  }
  if (options.access && *options.access != "on" && *options.access != "off")
    return Fail("--access takes on or off, not '" + *options.access + "'");
  int port = 0;
  if (options.port && !CheckPort(*options.port, &port)) return 1;

  if (options.name) sites.SetLocalName(options.name->c_str());
  if (options.access) sites.SetAccessEnabled(*options.access == "on" ? 1 : 0);
  if (options.port) sites.SetAccessPort(port);
  return Save(sites);
}

int AddSite(const std::string& name, const std::string& address, const std::string& portText) {
  CZvReportSiteList sites;
  if (!Load(&sites)) return 1;
  int port = 0;
  // The first failing check ends the chain, so one error is printed. CheckPort has to run before
  // MakeSite because it fills in port.
  if (!CheckText("site name", name, true) || !CheckText("address", address, false) ||
      !CheckPort(portText, &port) || !CheckUnused(sites, name))
    return 1;
  if (!sites.Add(CZvReportSiteList::MakeSite(name.c_str(), address.c_str(), port)))
    return Fail("out of memory");
  return Save(sites);
}

int RemoveSite(const std::string& name) {
  CZvReportSiteList sites;
  if (!Load(&sites)) return 1;
  CZvReportSiteList::Node* node = FindSite(sites, name);
  if (node == nullptr) return Fail("no site named '" + TextToUtf8(name) + "' in report.dat");
  // The index comes from the list just loaded and is used before anything else changes it.
  sites.RemoveAt(node->index);
  return Save(sites);
}

}  // namespace

void AddConfigCommand(CLI::App* app, int* exitCode) {
  auto* config = app->add_subcommand(
      "config", "Show or edit report.dat: the station's name, external access and remote sites; "
                "check the configuration file of serve");
  config->require_subcommand(1);

  // Callbacks run while the command line is parsed, after this function has returned. The option
  // values therefore live in shared objects that the lambdas keep alive by copying the pointers;
  // plain locals would be gone by then. exitCode is copied as a bare pointer, so its target must
  // outlive the parsing.
  auto json = std::make_shared<bool>(false);
  auto* show = config->add_subcommand("show", "Print the configuration");
  show->add_flag("--json", *json, "Print JSON for scripts");
  show->callback([=] { *exitCode = Show(*json); });

  auto set = std::make_shared<SetOptions>();
  auto* setCommand = config->add_subcommand("set", "Change the station's settings");
  setCommand->add_option("--name", set->name, "Name of this station's own site");
  setCommand->add_option("--access", set->access, "Serve other stations: on or off");
  setCommand->add_option("--port", set->port, "Listening port for other stations (1-65535)");
  setCommand->callback([=] { *exitCode = Set(*set); });

  // Both add-site and remove-site put NAME in slot 0, which cannot clash because config requires
  // exactly one subcommand per run.
  auto site = std::make_shared<std::array<std::string, 3>>();
  auto* add = config->add_subcommand("add-site", "Add a remote site to read");
  add->add_option("NAME", (*site)[0], "Name of the site")->required();
  add->add_option("ADDRESS", (*site)[1], "Host name or IPv4 address of its station")->required();
  add->add_option("PORT", (*site)[2], "Its station's listening port (1-65535)")->required();
  add->callback([=] { *exitCode = AddSite((*site)[0], (*site)[1], (*site)[2]); });

  auto* remove = config->add_subcommand("remove-site", "Remove the remote site NAME");
  remove->add_option("NAME", (*site)[0], "Name of the site")->required();
  remove->callback([=] { *exitCode = RemoveSite((*site)[0]); });

  AddConfigCheckCommand(config, exitCode);
}

}  // namespace zv::tool
