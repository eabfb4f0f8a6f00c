/*
 * Binds the listening socket, then hands it to libmicrohttpd, whose C callbacks come back into
 * WebDaemon through the pointer registered with them. A connection passes Admits, is registered
 * with m_connections, and then has each request go through Serve: first for Screen on the headers,
 * then for Answer. Queue turns the resulting WebReply into a daemon response, whose memory or file
 * belongs to the daemon from then on. A streamed body is the exception to answering in one go: the
 * daemon pulls it through ReadStreamed after Serve has returned.
 */
#include "WebDaemon.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/ZvMetrics.h"
#include "read/SiteReader.h"

namespace zv::tool::web {
namespace {

// A listening socket on the address (a name such as "localhost" resolves to its first address
// that binds), or -1 with one error line printed; *port is the port bound.
int Listen(const ListenAddress& address, int* port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service string is always digits, so AI_NUMERICSERV spares a lookup of service names.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  const int resolved = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  int fd = -1;
  int error = 0;
  // A failed lookup starts the loop at null, so it falls through to the error line; otherwise the
  // first address that binds and listens ends it.
  for (addrinfo* a = resolved == 0 ? found : nullptr; a != nullptr && fd < 0; a = a->ai_next) {
    // Close-on-exec keeps a program started by this process from inheriting the port.
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    // Without SO_REUSEADDR a restart could fail to bind while connections of the previous run
    // linger in TIME_WAIT.
    const int on = 1;
    if (fd >= 0 && (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                    bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0)) {
      // Saved before close, which may overwrite errno.
      error = errno;
      close(fd);
      fd = -1;
    }
  }
  if (found != nullptr) freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // The port is read back from the socket because port 0 lets the kernel choose: asked for 0 and
  // given 40123, *port becomes 40123.
  if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    *port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
  }
  fprintf(stderr, "zvreport: cannot listen on %s:%d for the web viewer: %s\n",
          address.host.c_str(), address.port,
          resolved != 0 ? gai_strerror(resolved) : strerror(error != 0 ? error : errno));
  // Still open here only when getsockname failed; the loop has closed the sockets that did not
  // bind.
  if (fd >= 0) close(fd);
  return -1;
}

// Null when the request has no such header; callers test for it before building a string.
const char* Header(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// Takes what the request line and headers tell, without the query parameters, which Serve adds
// later for Answer.
WebRequest Head(MHD_Connection* connection, const char* url, const char* method) {
  WebRequest request;
  request.method = method;
  request.path = url;
  if (const char* host = Header(connection, MHD_HTTP_HEADER_HOST)) request.host = host;
  if (const char* authorization = Header(connection, MHD_HTTP_HEADER_AUTHORIZATION))
    request.authorization = authorization;
  const char* length = Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  // A body is announced by any Transfer-Encoding, or by a Content-Length with something other than
  // zeros: "0" and "000" are skipped whole by strspn and count as no body, while "10" stops at the
  // '1' and counts as one.
  request.hasBody = Header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr ||
                    (length != nullptr && length[strspn(length, "0")] != '\0');
  return request;
}

// Called by the daemon for each query argument. A repeated name is kept, as ApiParams is a
// multimap, so the reader of the parameters decides about duplicates. The sizes are used rather
// than a terminator, so a decoded NUL byte stays in the string. An argument with no '=' comes with
// a null value and is stored as "".
MHD_Result AddParam(void* params, MHD_ValueKind, const char* key, size_t keySize,
                    const char* value, size_t valueSize) {
  static_cast<ApiParams*>(params)->emplace(std::string(key, keySize),
                                           value ? std::string(value, valueSize) : "");
  return MHD_YES;
}

void FreeBody(void* body) { delete static_cast<std::string*>(body); }

// A body sent as it is made: what is left of the part in hand, then the stream's next parts.
struct StreamedBody {
  // The bytes before sent have gone out already; when sent reaches part.size() the next part is
  // due. It starts with the reply's own body, so that goes out ahead of the stream.
  std::string part;
  size_t sent = 0;
  std::shared_ptr<BodyStream> stream;
  // Set when the part in hand is the final one: it must still be sent before the end is reported.
  bool last = false;
};

// The daemon's call for more bytes of a streamed body, on the connection's thread.
ssize_t ReadStreamed(void* context, uint64_t, char* buffer, size_t room) {
  auto* body = static_cast<StreamedBody*>(context);
  try {
    // A loop, not a single test, because a part may be empty: it then asks for the next one, or
    // ends if that was the last. On leaving it there is at least one byte to send, so the daemon
    // is not answered with 0.
    while (body->sent == body->part.size()) {
      if (body->last) return MHD_CONTENT_READER_END_OF_STREAM;
      body->part.clear();
      body->sent = 0;
      const BodyStream::Part part = body->stream->Next(&body->part);
      if (part == BodyStream::Part::kFailed) {
        fprintf(stderr, "zvreport: an answer of the web viewer was cut short: %s\n",
                read::DescribeResult(body->stream->Failure()).c_str());
        // The status line has gone out by now, so no error reply is possible; ending with an error
        // closes the connection, and the client can tell the body is incomplete.
        return MHD_CONTENT_READER_END_WITH_ERROR;
      }
      body->last = part == BodyStream::Part::kLast;
    }
    // With a part of 100000 bytes and room for 65536, the first call sends 65536, the second the
    // other 34464, and the third fetches a new part.
    const size_t size = std::min(room, body->part.size() - body->sent);
    memcpy(buffer, body->part.data() + body->sent, size);
    body->sent += size;
    return static_cast<ssize_t>(size);
  } catch (const std::bad_alloc&) {
    // Caught here because an exception must not unwind through the C library that made the call.
    fprintf(stderr, "zvreport: out of memory sending an answer of the web viewer: cut short\n");
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
}

void FreeStreamed(void* body) { delete static_cast<StreamedBody*>(body); }

// The bytes the daemon asks a streamed body for at a time.
constexpr size_t kStreamBlock = 64 * 1024;

// Uses the reply up: its file, stream or body is moved into the response. A file goes before a
// stream, a stream before constantBody, and that before body; a reply with none of them gets an
// empty response. MHD_NO tells the caller that nothing was queued.
MHD_Result Queue(MHD_Connection* connection, WebReply& reply) {
  MHD_Response* response = nullptr;
  if (reply.file) {
    // The daemon closes the descriptor when it frees the response.
    const uint64_t size = reply.file->Size();
    // After Release the descriptor is this function's to close until a response has taken it,
    // hence the close when creation fails.
    const int fd = reply.file->Release();
    response = MHD_create_response_from_fd64(size, fd);
    if (response == nullptr) close(fd);
  } else if (reply.stream) {
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      // The socket lives as long as the connection, whose thread alone reads the stream.
      const int fd = info->connect_fd;
      // Lets the stream find out that its client has left without writing to it. The poll has a
      // zero time-out, so asking never blocks; POLLRDHUP also reports a client that has shut down
      // just its sending side.
      reply.stream->SetPeerGone([fd] {
        pollfd p{fd, POLLRDHUP, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
      });
    }
    // Comes after SetPeerGone, since the move leaves reply.stream null. The response owns the
    // object once created and frees it through FreeStreamed.
    auto* body = new StreamedBody{std::move(reply.body), 0, std::move(reply.stream), false};
    response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &ReadStreamed,
                                                 body, &FreeStreamed);
    if (response == nullptr) delete body;
  } else if (!reply.constantBody.empty() || reply.body.empty()) {
    // The persistent mode makes no copy, so the bytes behind constantBody must outlive the
    // response.
    response = MHD_create_response_from_buffer(reply.constantBody.size(),
                                               const_cast<char*>(reply.constantBody.data()),
                                               MHD_RESPMEM_PERSISTENT);
  } else {
    // The string moves to the heap because the response points into its bytes and is sent after
    // this function, and the reply, are gone; FreeBody deletes it with the response.
    auto* body = new std::string(std::move(reply.body));
    response = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(),
                                                                      &FreeBody, body);
    if (response == nullptr) delete body;
  }
  if (response == nullptr) return MHD_NO;
  if (!reply.contentType.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
  // A value with a line break is refused by the daemon (MHD_NO): the header is left out.
  for (const auto& [name, value] : reply.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  // Drops this function's own reference, whether or not queueing worked. A queued response is kept
  // by the daemon until sent; otherwise this frees it along with its body or descriptor.
  MHD_destroy_response(response);
  if (queued == MHD_YES) CZvMetrics::Process().CountWebStatus(reply.status);
  return queued;
}

}  // namespace

// m_connections is built from m_options, not from the moved-from parameter, so m_options must stay
// declared before it in the class.
WebDaemon::WebDaemon(WebHandler& handler, WebDaemonOptions options)
    : m_handler(handler),
      m_options(std::move(options)),
      m_connections(m_options.maxConnections, kRequestTime, kKeepAliveIdle) {}

WebDaemon::~WebDaemon() { Stop(); }

int WebDaemon::Start() {
  // Checked before Listen, so that this failure leaves no socket behind.
  if (m_options.Tls() && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    fprintf(stderr, "zvreport: this libmicrohttpd has no TLS; the web viewer cannot use it\n");
    return 0;
  }
  int port = 0;
  const int fd = Listen(m_options.address, &port);
  if (fd < 0) return 0;
  // The daemon is given pointers into m_options, which is const and outlives it.
  MHD_OptionItem tls[] = {
      {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(m_options.tlsCert.c_str())},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m_options.tlsKey.c_str())},
      {MHD_OPTION_END, 0, nullptr}};
  MHD_OptionItem none[] = {{MHD_OPTION_END, 0, nullptr}};
  // These lambdas capture nothing, so that they convert to the C function pointers the daemon
  // takes; the object arrives as self.
  auto admit = [](void* self, const sockaddr* address, socklen_t) {
    return static_cast<WebDaemon*>(self)->Admits(address) ? MHD_YES : MHD_NO;
  };
  auto serve = [](void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t* uploadSize, void** context) {
    return static_cast<WebDaemon*>(self)->Serve(connection, url, method, uploadSize, context)
               ? MHD_YES
               : MHD_NO;
  };
  auto notify = [](void* self, MHD_Connection* connection, void**,
                   MHD_ConnectionNotificationCode code) {
    WebConnections& connections = static_cast<WebDaemon*>(self)->m_connections;
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      connections.Closed(connection);
    } else if (const MHD_ConnectionInfo* info =
                   MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      // The result can be ignored: a connection over the limit has had its socket shut down
      // already, and the daemon then closes it as it would any ended one.
      connections.Opened(connection, info->connect_fd);
    }
  };
  auto completed = [](void* self, MHD_Connection* connection, void**,
                      MHD_RequestTerminationCode code) {
    // Other endings close the connection, so there is no next request to set a deadline for;
    // Closed drops the entry.
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
      static_cast<WebDaemon*>(self)->m_connections.ResponseDone(connection);
  };
  const MHD_AcceptPolicyCallback admitCallback = admit;
  const MHD_AccessHandlerCallback serveCallback = serve;
  // Named pointers are needed because the daemon takes its options as variadic arguments, where a
  // lambda would not be converted.
  const MHD_NotifyConnectionCallback notifyCallback = notify;
  const MHD_RequestCompletedCallback completedCallback = completed;
  // Started before the daemon, which may accept a connection, and report it, before
  // MHD_start_daemon returns.
  m_connections.Start();
  // The daemon's own limit leaves room to accept, and so to close at once, a connection
  // beyond maxConnections (WebConnections counts them all).
  m_daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
          (m_options.Tls() ? MHD_USE_TLS : 0),
      0, admitCallback, this, serveCallback, this, MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(m_options.maxConnections + kSpare),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(m_options.maxPerAddress),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeaderBytes,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kKeepAliveIdle.count()),
      MHD_OPTION_NOTIFY_CONNECTION, notifyCallback, this,
      MHD_OPTION_NOTIFY_COMPLETED, completedCallback, this,
      MHD_OPTION_ARRAY, m_options.Tls() ? tls : none, MHD_OPTION_END);
  if (m_daemon == nullptr) {
    // The listening socket is left open: some of the daemon's failures close it already, and
    // the command ends at once.
    m_connections.Stop();
    fprintf(stderr, "zvreport: cannot start the web viewer on %s:%d\n",
            m_options.address.host.c_str(), port);
    return 0;
  }
  return port;
}

void WebDaemon::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop, or one after a
  // failed Start.
  if (m_daemon == nullptr) return;
  MHD_stop_daemon(m_daemon);  // waits for the workers, closes every connection
  m_daemon = nullptr;
  // Last, because stopping the daemon still reports the connections it closes to m_connections.
  m_connections.Stop();
}

bool WebDaemon::Admits(const sockaddr* address) const {
  // An empty list means no restriction, for IPv6 peers too.
  if (m_options.allow.IsEmpty()) return true;
  if (address->sa_family == AF_INET)
    return m_options.allow.Allows(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (address->sa_family != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  // An IPv4 client reaching an IPv6 socket shows up as an IPv4-mapped address, which can be
  // matched against the ranges; a native IPv6 peer cannot, and is refused once there is a list.
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
  in_addr v4{};
  // The last four of the sixteen bytes are the IPv4 address, already in the network order in_addr
  // uses.
  memcpy(&v4, &v6.s6_addr[12], sizeof v4);
  return m_options.allow.Allows(v4);
}

// Called at least twice for a request that is let through: *context is null on the first call and
// serves afterwards as the mark that Screen has been passed. Returning false makes the daemon
// close the connection.
bool WebDaemon::Serve(MHD_Connection* connection, const char* url, const char* method,
                      size_t* uploadSize, void** context) {
  WebRequest request = Head(connection, url, method);
  if (*context == nullptr) {
    // The first call, on the line and headers: for a GET the whole request.
    m_connections.RequestArrived(connection);
    *context = connection;
    std::optional<WebReply> refusal = m_handler.Screen(request);
    // Returning true with nothing queued tells the daemon to go on and call again; a queued
    // refusal ends the request here.
    return refusal ? Queue(connection, *refusal) == MHD_YES : true;
  }
  if (*uploadSize != 0) return false;  // a body that Screen let through: close
  // Nothing thrown goes back into the daemon: memory running out while answering is a 500.
  try {
    // Parameters are gathered after Screen, which therefore decides without them.
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &AddParam, &request.params);
    WebReply reply = m_handler.Answer(request);
    return Queue(connection, reply) == MHD_YES;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "zvreport: out of memory answering %s\n", url);
  } catch (const std::exception& e) {
    fprintf(stderr, "zvreport: answering %s failed: %s\n", url, e.what());
  }
  // Making the failure reply may itself run out of memory, so it has a try of its own.
  try {
    WebReply failed = m_handler.Failed();
    return Queue(connection, failed) == MHD_YES;
  } catch (const std::exception&) {
    return false;  // not even that: the connection closes
  }
}

}  // namespace zv::tool::web
