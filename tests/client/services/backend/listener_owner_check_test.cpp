// SockDiagListenerOwnerCheck against real listeners: the test's own (root's, in CI) and those of
// an unprivileged user (a child process that becomes uid 65534 before it listens), on the
// addresses that do and do not take connections to 127.0.0.1, through the socket diagnostics
// and through the text tables.

#include "services/platform/linux/sock_diag_listener_owner_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include "services/backend/backend_listener_guard.h"
#include "support/recording_log.h"

// Opens real listening sockets in forked children and compares the verdict on their ports with the
// expected one. A Listener gets its port back from the child through one pipe and keeps the child
// alive through a second, so the port stays taken while the check runs. The owner rows run once
// per source, since diagnostics and text tables can differ for the same socket. Cases that need a
// listener of another user are skipped unless the tests run as root.
Q_DECLARE_METATYPE(zelvane::client::ListenerOwner::Verdict)

namespace zelvane::client {
namespace {

using Verdict = ListenerOwner::Verdict;
using Source = SockDiagListenerOwnerCheck::Source;
constexpr uid_t kNobody = 65534;

enum class Bind { Loopback, Any, OtherLoopback, DualStackAny, Ipv6OnlyAny };

// A listener in a child process of the given user; it lives until this object goes.
class Listener {
 public:
  Listener(uid_t uid, Bind bind) {
    int portPipe[2];
    int holdPipe[2];
    // On failure the members keep their defaults: port 0 tells the test that there is no listener,
    // and the destructor has nothing to close or wait for.
    if (::pipe(portPipe) != 0 || ::pipe(holdPipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(portPipe[0]);
      ::close(holdPipe[1]);
      quint16 port = 0;
      // The group is changed first, because a process that has given up root may no longer change
      // it. Uid 0 skips both calls and keeps the user running the tests. The port is written only
      // after listening has succeeded.
      if ((uid == 0 || (::setgid(uid) == 0 && ::setuid(uid) == 0)) && listenOn(bind, port)) {
        (void)!::write(portPipe[1], &port, sizeof port);
      }
      ::close(portPipe[1]);
      char byte;
      (void)!::read(holdPipe[0], &byte, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(portPipe[1]);
    ::close(holdPipe[0]);
    hold_ = holdPipe[1];
    // Blocks until the child has reported. The parent has closed its own write end, so a child
    // that fails to listen causes an end of file here rather than a hang, and the port becomes 0.
    if (::read(portPipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(portPipe[0]);
  }
  ~Listener() {
    // Closing the pipe ends the child's blocking read. It has to come before waitpid, which would
    // otherwise wait for a child that never exits.
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  quint16 port() const { return port_; }

 private:
  // Only calls that are safe in the child of a threaded process.
  static bool listenOn(Bind bind, quint16& port) {
    const bool v6 = bind == Bind::DualStackAny || bind == Bind::Ipv6OnlyAny;
    // On success the descriptor is deliberately left open, as closing it would end the listener.
    // The child's exit releases it.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // The zeroed address leaves the port at 0, so the kernel picks a free one at bind; getsockname
    // then reads back which.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
      // Set explicitly both ways, before bind, because the system's default for this option is
      // configurable.
      const int only = bind == Bind::Ipv6OnlyAny ? 1 : 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      auto* v6address = reinterpret_cast<sockaddr_in6*>(&address);
      v6address->sin6_family = AF_INET6;
      v6address->sin6_addr = in6addr_any;
      length = sizeof(sockaddr_in6);
    } else {
      auto* v4address = reinterpret_cast<sockaddr_in*>(&address);
      v4address->sin_family = AF_INET;
      v4address->sin_addr.s_addr = htonl(bind == Bind::Any             ? INADDR_ANY
                                         : bind == Bind::OtherLoopback ? 0x7f000002u
                                                                       : INADDR_LOOPBACK);
      length = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) return false;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return true;
  }

  pid_t pid_ = -1;
  int hold_ = -1;
  quint16 port_ = 0;
};

}  // namespace

class ListenerOwnerCheckTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ownerOfTheListener_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<bool>("nobody");
    QTest::addColumn<int>("bind");
    QTest::addColumn<Verdict>("diagnostics");
    QTest::addColumn<Verdict>("tables");
    // Adds two rows per call, one for each source. Both carry both expected verdicts, and the test
    // picks the one that fits its source.
    const auto row = [](const char* name, bool nobody, Bind bind, Verdict diagnostics, Verdict tables) {
      for (const Source source : {Source::DiagnosticsThenTables, Source::TablesOnly}) {
        const QByteArray label =
            QByteArray(name) + (source == Source::TablesOnly ? " (text tables)" : " (diagnostics)");
        QTest::newRow(label.constData()) << int(source) << nobody << int(bind) << diagnostics << tables;
      }
    };
    row("root on 127.0.0.1", false, Bind::Loopback, Verdict::System, Verdict::System);
    row("root on 0.0.0.0", false, Bind::Any, Verdict::System, Verdict::System);
    row("nobody on 127.0.0.1", true, Bind::Loopback, Verdict::OtherUser, Verdict::OtherUser);
    row("nobody on 0.0.0.0", true, Bind::Any, Verdict::OtherUser, Verdict::OtherUser);
    row("nobody on dual-stack ::", true, Bind::DualStackAny, Verdict::OtherUser, Verdict::OtherUser);
    // The tables do not say whether a socket is IPv6-only: it counts, and is refused.
    row("nobody on IPv6-only ::", true, Bind::Ipv6OnlyAny, Verdict::NoListener, Verdict::OtherUser);
    row("nobody on 127.0.0.2", true, Bind::OtherLoopback, Verdict::NoListener, Verdict::NoListener);
  }
  void ownerOfTheListener() {
    QFETCH(int, source);
    QFETCH(bool, nobody);
    QFETCH(int, bind);
    if (::geteuid() != 0) QSKIP("needs root, to listen as another user");
    const Listener listener(nobody ? kNobody : 0, static_cast<Bind>(bind));
    QVERIFY(listener.port() != 0);

    const SockDiagListenerOwnerCheck check(static_cast<Source>(source));
    const ListenerOwner owner = check.loopbackListenerOwner(listener.port());
    QVERIFY2(owner.error.isEmpty(), qPrintable(owner.error));
    QFETCH(Verdict, diagnostics);
    QFETCH(Verdict, tables);
    QCOMPARE(owner.verdict, static_cast<Source>(source) == Source::TablesOnly ? tables : diagnostics);
    if (owner.verdict == Verdict::OtherUser) QCOMPARE(owner.uid, quint32(kNobody));
  }

  // What the API client calls before it trusts the port: refused, and the uid is in the log.
  void guardNamesTheUid() {
    if (::geteuid() != 0) QSKIP("needs root, to listen as another user");
    const Listener listener(kNobody, Bind::Loopback);
    QVERIFY(listener.port() != 0);
    testing::RecordingLog log;
    const SockDiagListenerOwnerCheck check;
    const BackendListenerGuard guard(log, check, listener.port());
    const std::optional<ApiException> refusal = guard.verify(QStringLiteral("ApiService"));
    QVERIFY(refusal);
    QCOMPARE(refusal->code(), BackendListenerGuard::kUntrustedBackendCode);
    QVERIFY(log.has(LogLevel::Error, QStringLiteral("ApiService"), QStringLiteral("uid 65534")));
  }

  void nothingListening() {
    quint16 port = 0;
    {
      // Uid 0 makes no change of user, so this case runs without root too. Leaving the block waits
      // for the child to exit, so the port has been released before it is looked up.
      const Listener listener(0, Bind::Loopback);
      port = listener.port();
    }
    QVERIFY(port != 0);
    QCOMPARE(SockDiagListenerOwnerCheck().loopbackListenerOwner(port).verdict, Verdict::NoListener);
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::ListenerOwnerCheckTest)
#include "listener_owner_check_test.moc"
