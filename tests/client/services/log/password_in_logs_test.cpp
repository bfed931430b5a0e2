// What the logs screen can copy or export never holds the password: a login through AuthService
// against the fake backend (accepted, refused, a dropped answer, a failed store, then a logout)
// with the real LogService behind every component, then every memory entry, the copy text of
// every card and the exported JSON are searched for the plain and the encrypted password.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/app_state.h"
#include "core/async_operation_manager.h"
#include "services/api/api_service.h"
#include "services/api/http_api_service.h"
#include "services/auth/auth_service.h"
#include "services/config/simple_encryptor.h"
#include "services/log/log_filter_model.h"
#include "services/log/log_list_model.h"
#include "services/log/log_service.h"
#include "services/log/logs_controller.h"
#include "services/notification/message_bar.h"
#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/memory_storage.h"

using namespace zelvane::client;
using testing::FakeBackend;

namespace {

const QString kPassword = QStringLiteral("Plain-Pw-4711!");
const QJsonObject kAccepted{{"success", true},
                            {"message", "Login successful"},
                            {"data", QJsonObject{{"displayName", "Alice"}}}};
const QByteArray kRefused =
    R"({"success":false,"error":{"error_code":202,"error_type":"auth_failed","message":"Authentication failed"}})";

}  // namespace

class PasswordInLogsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void noFormOfThePasswordCanBeCopiedOrExported() {
    QTemporaryDir dir;
    auto file = std::make_shared<FileLogService>(dir.path());
    file->setMinimumLevel(FileLogLevel::Debug);  // every line reaches the file, and so the export
    LogService log(file);
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.setAnswer("GET", "/api/health",
                      FakeBackend::Answer::json(200, QJsonObject{{"success", true},
                                                                 {"data", QJsonObject{{"status", "ok"}}}}));
    testing::ManualClock clock;
    HttpApiService transport(clock, log, {}, BackendEndpoints{QUrl(backend.apiBaseUrl()), QUrl(backend.eventUrl())});
    ApiService api(transport, log);
    testing::MemoryStorage storage;
    AppState appState(log, clock);
    AsyncOperationManager operations(clock);
    AuthService auth(api, storage, appState, operations, log);
    QObject context;

    const auto login = [&](const QString& domain) {
      bool ended = false;
      auth.login(QStringLiteral("alice"), kPassword, true, domain, &context, [&](ApiResult<UserInfo>) { ended = true; });
      QVERIFY(QTest::qWaitFor([&] {
        clock.runDue();
        return ended;
      }));
    };
    backend.setAnswer("POST", "/api/login", FakeBackend::Answer::json(200, kAccepted));
    login(QStringLiteral("corp.example"));
    QVERIFY(auth.isLoggedIn());
    backend.setAnswer("POST", "/api/login", FakeBackend::Answer::raw(200, kRefused));
    login(QStringLiteral("corp.example"));
    backend.setAnswer("POST", "/api/login", FakeBackend::Answer::closeAtOnce());
    login(QStringLiteral("corp.example"));
    backend.setAnswer("POST", "/api/login", FakeBackend::Answer::json(200, kAccepted));
    storage.failWrites = true;
    login(QString());
    storage.failWrites = false;
    bool loggedOut = false;
    auth.logout(&context, [&](bool) { loggedOut = true; });
    QVERIFY(QTest::qWaitFor([&] {
      clock.runDue();
      return loggedOut;
    }));
    // The backend did receive the encrypted form: the search below looks for what was really sent.
    const QString encrypted = SimpleEncryptor().encrypt(kPassword);
    QVERIFY(backend.requestsTo("/api/login").last().body.contains(encrypted.toUtf8()));

    MessageBar bar;
    QStringList copied;
    LogsController logs(log, bar, [] { return true; }, [&](const QString& text) { copied << text; });
    LogFilterModel cards;
    cards.setSourceModel(logs.entries());
    QVERIFY(cards.count() >= 3);  // the three failed logins at least
    for (int row = 0; row < cards.count(); ++row) logs.copy(cards.index(row, 0).data(LogFilterModel::CopyTextRole).toString());
    logs.exportLogs();
    const QString exportedPath = bar.text().section(QStringLiteral(": "), 1);
    QFile exported(exportedPath);
    QVERIFY2(exported.open(QIODevice::ReadOnly), qPrintable(bar.text()));
    const QString exportedText = QString::fromUtf8(exported.readAll());
    QVERIFY(exportedText.contains(QStringLiteral("Login failed")));

    QStringList texts = copied;
    for (const LogEntry& entry : log.logs()) texts << entry.toText();
    texts << exportedText;
    for (const QString& form : {kPassword, encrypted}) {
      for (const QString& text : texts) QVERIFY2(!text.contains(form), qPrintable(text));
    }
  }
};

QTEST_GUILESS_MAIN(PasswordInLogsTest)
#include "password_in_logs_test.moc"
