// The start-up steps: what the registry holds after its steps, the logo chosen before the first
// frame, and the desktop steps going on past what the client can do without.

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include "core/app_initialization.h"
#include "core/dependency_injection.h"
#include "core/errors/error_handler.h"
#include "services/language/language_service.h"
#include "services/log/log_service.h"
#include "services/notification/notification_service.h"
#include "services/cloud/lookup_service.h"
#include "services/provisioning/server_list_manager.h"
#include "services/auth/auth_service.h"
#include "services/session/data_manager.h"
#include "services/connection/connection_manager.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"

namespace zelvane::client {

// Start-up is run against real services in temporary folders where the registry is concerned, and
// against in-memory storage and a recording log for the logo and desktop steps.
class AppStartupTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Goes through one registry from init to dispose. Comparing addresses, not contents, shows that
  // two lookups lead to the same object.
  void theRegistryHoldsTheServicesOfItsSteps() {
    QTemporaryDir home;
    // Both variables must be set before init, because Qt derives the data and config folders from
    // them on Linux. Without them the services would work in the folders of the user who runs the
    // tests.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    PlatformServiceFactory factory;
    ServiceRegistry registry;
    DependencyInjection::init(registry, factory, StartupFolders{home.path(), QStringLiteral(":/nowhere")});

    QVERIFY(registry.get<LanguageService>().isInitialized());
    QVERIFY(registry.get<FileLogService>().isInitialized());
    QVERIFY(QFile::exists(registry.get<FileLogService>().currentLogFile()));
    // Log and LogService are two keys for one object. The cast brings both sides to the same
    // pointer type, which the comparison needs, and adjusts the address if the base does not lie
    // at the start of the object.
    QCOMPARE(&registry.get<Log>(), static_cast<Log*>(&registry.get<LogService>()));
    // Asking the factory again must hand back the storage the registry already holds, not a second
    // one.
    QCOMPARE(&registry.get<StorageService>(), factory.createStorageService(registry.get<Log>()).get());
    // The lazy ones: created at the first lookup, the same object afterwards.
    NotificationService* notices = &registry.get<NotificationService>();
    QCOMPARE(&registry.get<NotificationService>(), notices);
    QVERIFY(registry.isRegistered<ErrorHandler>());
    // The cloud's services build from what the earlier steps registered.
    QCOMPARE(&registry.get<ServerListManager>(), &registry.get<ServerListManager>());
    QVERIFY(registry.isRegistered<LookupService>());
    // Nothing is compared here: the lookup runs whatever builds the service, and a dependency that
    // is not registered would surface as an exception.
    registry.get<LookupService>();
    QCOMPARE(&registry.get<DataManager>(), &registry.get<DataManager>());
    registry.get<AuthService>();
    registry.get<ConnectionManager>();
    QVERIFY2(!registry.isRegistered<AppNavigator>(), "the view registers its navigator");
    DependencyInjection::registerNavigatorKey(registry, std::make_shared<AppNavigator>());
    AppNavigator* navigator = &registry.get<AppNavigator>();
    // A second registration is ignored: the navigator registered first stays, so pointers taken
    // from earlier lookups remain good.
    DependencyInjection::registerNavigatorKey(registry, std::make_shared<AppNavigator>());
    QCOMPARE(&registry.get<AppNavigator>(), navigator);
    DependencyInjection::dispose(registry);
    QVERIFY(!registry.isRegistered<LanguageService>());
  }

  // The columns are the saved domain, whether its logo file is on disk, whether that file should
  // be chosen, and a part of the log line expected.
  void theLogoOfTheLastDomainWhenItIsStillThere_data() {
    QTest::addColumn<QString>("domain");
    QTest::addColumn<bool>("logoExists");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("line");
    QTest::newRow("no domain") << QString() << false << false << QStringLiteral("No saved domain, using default logo");
    QTest::newRow("downloaded logo") << QStringLiteral("corp.example") << true << true
                                     << QStringLiteral("Pre-initialized with custom logo: ");
    // The path is still stored, but the file it names does not exist, so the default has to win.
    QTest::newRow("logo gone") << QStringLiteral("corp.example") << false << false
                               << QStringLiteral("Pre-initialized with default logo");
  }
  void theLogoOfTheLastDomainWhenItIsStillThere() {
    QFETCH(QString, domain);
    QFETCH(bool, logoExists);
    QFETCH(bool, custom);
    QFETCH(QString, line);
    QTemporaryDir folder;
    const QString logoFile = folder.filePath(QStringLiteral("logo.png"));
    // Opening for writing creates an empty file, which is enough: the choice depends on the file
    // being there, not on its being a readable picture.
    if (logoExists) QVERIFY(QFile(logoFile).open(QIODevice::WriteOnly));
    testing::MemoryStorage storage;
    if (!domain.isEmpty()) {
      storage.strings.insert(QStringLiteral("domain"), domain);
      // The path is stored per domain, here under "logo_path_corp.example".
      storage.strings.insert(QStringLiteral("logo_path_") + domain, logoFile);
    }
    testing::RecordingLog log;
    LogoManager logo;
    // Starting from a path that is neither result shows that the default is really set, not just
    // left in place.
    logo.setLogoPath(QStringLiteral("something/else.svg"));
    AppInitialization::preinitializeLogo(storage, logo, log);
    QCOMPARE(logo.logoPath(), custom ? logoFile : LogoManager::kDefaultLogo);
    QVERIFY(log.has(LogLevel::Info, QStringLiteral("AppInitializationService"), line));
  }

  // With null passed for the three pointers, the window step fails and logs an error, yet the
  // closing line is still logged: the failure neither throws out of the call nor ends the sequence
  // early.
  void theDesktopStepsGoOnWithoutAWindow() {
    testing::RecordingLog log;
    WindowService windows(log);
    PlatformServiceFactory factory;
    AppInitialization::initializeDesktop(log, windows, nullptr, nullptr, nullptr, factory);
    QVERIFY(log.has(LogLevel::Info, QStringLiteral("App"), QStringLiteral("Version: ")));
    QVERIFY(log.has(LogLevel::Error, QStringLiteral("App"), QStringLiteral("Failed to initialize window: ")));
    QVERIFY(log.has(LogLevel::Info, QStringLiteral("App"), QStringLiteral("Desktop platform initialization completed")));
  }
};

}  // namespace zelvane::client

// The class is defined in a .cpp, so its moc output has to be included after it, below.
QTEST_MAIN(zelvane::client::AppStartupTest)
#include "app_startup_test.moc"
