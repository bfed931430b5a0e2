// The registry's lifetimes: singletons as given, lazy singletons created once at the first lookup,
// unknown types an error, and everything released in the reverse order of creation.

#include <QTest>

#include <memory>
#include <vector>

#include "core/app_navigator.h"
#include "core/service_registry.h"

namespace zelvane::client {
namespace {

// Holds the numbers of the services in the order they were built and destroyed.
struct Trace {
  std::vector<int> created;
  std::vector<int> destroyed;
};

// The number makes each Service<N> a type of its own, which the registry needs because it looks
// services up by type.
template <int N>
struct Service {
  Service(Trace& trace) : trace(trace) { trace.created.push_back(N); }
  ~Service() { trace.destroyed.push_back(N); }
  // A reference, so the Trace has to outlive the registry that owns the services.
  Trace& trace;
};

}  // namespace

class ServiceRegistryTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void lazySingletonsAreCreatedOnceAtTheirFirstLookup() {
    Trace trace;
    ServiceRegistry registry;
    int factory_runs = 0;
    registry.registerLazySingleton<Service<2>>([&] {
      ++factory_runs;
      return std::make_shared<Service<2>>(trace);
    });
    // Registering must not run the factory, yet the type already counts as registered.
    QCOMPARE(factory_runs, 0);
    QVERIFY(registry.isRegistered<Service<2>>());
    Service<2>* first = &registry.get<Service<2>>();
    QCOMPARE(&registry.get<Service<2>>(), first);
    QCOMPARE(registry.share<Service<2>>().get(), first);
    QCOMPARE(factory_runs, 1);
  }

  void anUnknownTypeIsAnError() {
    ServiceRegistry registry;
    QVERIFY(!registry.isRegistered<AppNavigator>());
    QVERIFY_THROWS_EXCEPTION(UnregisteredService, registry.get<AppNavigator>());
  }

  // A lazy service created from another's factory depends on it, so it must go first.
  void instancesGoInTheReverseOrderOfTheirCreation() {
    // Declared outside the inner block, so it is still there to be read after the registry has
    // been destroyed.
    Trace trace;
    {
      ServiceRegistry registry;
      registry.registerSingleton(std::make_shared<Service<1>>(trace));
      registry.registerLazySingleton<Service<3>>([&] { return std::make_shared<Service<3>>(trace); });
      registry.registerLazySingleton<Service<2>>([&] {
        // The nested lookup finishes Service<3> while the factory of Service<2> is still running,
        // which gives 1, 3, 2. The registry must therefore note an instance when its factory
        // returns, not when its lookup begins; otherwise 3 would go before the 2 that depends on
        // it.
        registry.get<Service<3>>();
        return std::make_shared<Service<2>>(trace);
      });
      registry.get<Service<2>>();
      QCOMPARE(trace.created, (std::vector<int>{1, 3, 2}));
    }
    QCOMPARE(trace.destroyed, (std::vector<int>{2, 3, 1}));
  }
};

class AppNavigatorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void routesChangeOnlyToKnownRoutes() {
    AppNavigator navigator;
    QCOMPARE(navigator.currentRoute(), QStringLiteral("/"));
    QStringList seen;
    connect(&navigator, &AppNavigator::currentRouteChanged, this,
            [&](const QString& route, const QString& how) { seen << how + QLatin1Char(' ') + route; });
    // A refused change returns false and sends no signal: seen ends with three entries, though
    // five calls were made.
    QVERIFY(!navigator.replace(QStringLiteral("/nowhere")));
    QVERIFY(!navigator.pop());
    QVERIFY(navigator.replace(QStringLiteral("/main")));
    QVERIFY(navigator.push(QStringLiteral("/logs")));
    // The replace kept one entry on the stack and the push added the second. The pop then reports
    // the route it returns to, "/main", not the one it left.
    QCOMPARE(navigator.depth(), 2);
    QVERIFY(navigator.pop());
    QCOMPARE(navigator.currentRoute(), QStringLiteral("/main"));
    QCOMPARE(seen, (QStringList{"replace /main", "push /logs", "pop /main"}));
  }
};

}  // namespace zelvane::client

// Written out because QTEST_MAIN runs a single class. The results are joined with |=, so a failure
// in the first class is not lost when the second passes.
int main(int argc, char** argv) {
  int status = 0;
  {
    zelvane::client::ServiceRegistryTest test;
    status |= QTest::qExec(&test, argc, argv);
  }
  {
    zelvane::client::AppNavigatorTest test;
    status |= QTest::qExec(&test, argc, argv);
  }
  return status;
}

#include "service_registry_test.moc"
