// Qt 6: a method invoked by name, a signal to direct-connected slots, a blocking queued call
// into the main thread's event loop, and that loop idle.
#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <vector>

#include "harness.h"
#include "qt_objects.h"

namespace {

int InvokeByName(BenchService &service, const char *name, Qt::ConnectionType connection) {
  int result = 0;
  QMetaObject::invokeMethod(&service, name, connection, Q_RETURN_ARG(int, result), Q_ARG(quintptr, peers::kFirst),
                            Q_ARG(qintptr, peers::kSecond));
  return result;
}

void CallByName(benchmark::State &state) {
  BenchService service;
  const char *volatile name = "add";
  peers::MeasureCall(state, [&] { return InvokeByName(service, name, Qt::DirectConnection); });
}

// Qt signals have no stop rule: every slot runs, which is what the other systems do here too,
// since every subscriber answers 0.
void Notify(benchmark::State &state) {
  BenchSender sender;
  std::vector<std::unique_ptr<BenchSubscriber>> subscribers;
  for (int i = 0; i < state.range(0); ++i) {
    subscribers.push_back(std::make_unique<BenchSubscriber>());
    QObject::connect(&sender, &BenchSender::chain, subscribers.back().get(), &BenchSubscriber::onChain,
                     Qt::DirectConnection);
  }
  peers::MeasureNotify(state, [&] {
    emit sender.chain(peers::kFirst, peers::kSecond);
    return 0;
  });
}

// The application's event loop on the main thread.
struct QtLoop {
  void Run() { QCoreApplication::exec(); }
  // Posted, so a stop that comes before Run() is served once the loop runs.
  void Stop() { QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection); }
};

void RoundTrip(benchmark::State &state) {
  BenchService service;  // lives on the main thread, so queued calls run in its event loop
  QtLoop loop;
  peers::MeasureRoundTrips(state, loop, [&] { return InvokeByName(service, "add", Qt::BlockingQueuedConnection); });
}

void Idle(benchmark::State &state) {
  QtLoop loop;
  peers::MeasureIdle(state, loop);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  peers::RegisterCall("qt", CallByName);
  peers::RegisterNotify("qt", Notify);
  peers::RegisterRoundTrip("qt", RoundTrip);
  peers::RegisterIdle("qt", Idle);
  return peers::RunRegisteredBenchmarks(argc, argv);
}
