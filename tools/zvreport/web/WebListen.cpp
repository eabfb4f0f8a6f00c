/*
 * Checks the listener's arguments one after another, stopping at the first that fails with a line
 * on stderr. The PEM files are read into memory and tried on a throwaway GnuTLS object before
 * their text moves into the options, so a bad pair shows up here and not when the daemon starts.
 * The options are written only once every check has passed, but the token may already be set when
 * a later TLS check fails.
 */
#include "WebListen.h"

#include <gnutls/gnutls.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace zv::tool::web {
namespace {

std::optional<std::string> ReadPem(const std::string& path, const char* what) {
  FILE* file = fopen(path.c_str(), "rb");
  std::string text;
  char block[4096];
  size_t got = 0;
  // fread returns 0 both at the end and on an error, so ferror decides below. A file that did not
  // open skips the loop and shares that error branch. An empty file is returned as empty text,
  // left for Usable to judge.
  while (file != nullptr && (got = fread(block, 1, sizeof block, file)) > 0)
    text.append(block, got);
  if (file == nullptr || ferror(file)) {
    fprintf(stderr, "zvreport: cannot read the TLS %s '%s': %s\n", what, path.c_str(),
            strerror(errno));
    // Closed only after the message is printed, since fclose may change errno.
    if (file != nullptr) fclose(file);
    return std::nullopt;
  }
  fclose(file);
  return text;
}

// Whether GnuTLS takes the two as a certificate chain and its private key, as the daemon will;
// prints why not.
bool Usable(const WebListenArgs& args, const std::string& cert, const std::string& key) {
  gnutls_certificate_credentials_t credentials = nullptr;
  int result = gnutls_certificate_allocate_credentials(&credentials);
  if (result == GNUTLS_E_SUCCESS) {
    // The datum type wants a non-const pointer, though GnuTLS only reads the bytes.
    gnutls_datum_t certData{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())),
                            static_cast<unsigned>(cert.size())};
    gnutls_datum_t keyData{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                           static_cast<unsigned>(key.size())};
    result = gnutls_certificate_set_x509_key_mem(credentials, &certData, &keyData,
                                                 GNUTLS_X509_FMT_PEM);
    // Freed whether or not the pair was accepted: the daemon is given the PEM text, not this
    // object.
    gnutls_certificate_free_credentials(credentials);
  }
  // GnuTLS errors are negative; a failed allocation arrives here too and is reported in the same
  // way.
  if (result >= 0) return true;
  fprintf(stderr, "zvreport: the TLS certificate '%s' with the key '%s' cannot be used: %s\n",
          args.tlsCert.c_str(), args.tlsKey.c_str(), gnutls_strerror(result));
  return false;
}

bool LoadTls(const WebListenArgs& args, WebDaemonOptions* options) {
  if (args.tlsCert.empty() != args.tlsKey.empty()) {
    fprintf(stderr, "zvreport: TLS needs both --tls-cert and --tls-key\n");
    return false;
  }
  // Both are empty or both are set by now, so testing one is enough.
  if (args.tlsCert.empty()) return true;
  std::optional<std::string> cert = ReadPem(args.tlsCert, "certificate");
  // The key is read only after the certificate was, so one bad file prints one message, and a key
  // in hand implies a certificate: *cert below is valid whenever key is.
  std::optional<std::string> key = cert ? ReadPem(args.tlsKey, "key") : std::nullopt;
  if (!key || !Usable(args, *cert, *key)) return false;
  options->tlsCert = std::move(*cert);
  options->tlsKey = std::move(*key);
  return true;
}

}  // namespace

int PrepareListen(const WebListenArgs& args, WebDaemonOptions* options, std::string* token) {
  auto parsed = ParseListen(args.listen);
  if (!parsed) {
    fprintf(stderr, "zvreport: '%s' is not ADDRESS:PORT (such as 127.0.0.1:8080)\n",
            args.listen.c_str());
    return 2;
  }
  const bool loopback = IsLoopback(parsed->host);
  if (args.tokenFile.empty() && !loopback) {
    fprintf(stderr,
            "zvreport: listening on %s, beyond this machine, needs --token-file FILE; refusing "
            "to start\n",
            parsed->host.c_str());
    return 2;
  }
  // A token file given for a loopback address is still read and must pass, although it could have
  // been left out.
  if (!args.tokenFile.empty()) {
    auto read = ReadTokenFile(args.tokenFile);
    if (!read) return 2;
    *token = *read;
  }
  if (!LoadTls(args, options)) return 2;
  for (const std::string& range : args.allow) options->allow.Add(range);
  options->address = *parsed;
  options->maxConnections = args.maxConnections;
  options->maxPerAddress = args.maxPerAddress;
  if (!loopback && !options->Tls())
    fprintf(stderr,
            "zvreport: warning: the web viewer on %s is plain HTTP: its bearer token travels in "
            "clear (--tls-cert and --tls-key turn TLS on)\n",
            parsed->host.c_str());
  return 0;
}

// The port is passed apart from the address because that may hold 0, for which the daemon picks a
// free one. A colon in the host marks IPv6, whose brackets keep its colons apart from the port's.
std::string ViewerUrl(const ListenAddress& address, int port, bool tls) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return std::string(tls ? "https://" : "http://") + (v6 ? "[" : "") + address.host +
         (v6 ? "]" : "") + ":" + std::to_string(port) + "/";
}

}  // namespace zv::tool::web
