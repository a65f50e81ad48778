// The Qt objects of the Qt benchmarks: a service with a method invoked by name, a sender with a
// signal, and a subscriber with a slot.
#ifndef SORVELA_BENCH_PEERS_QT_OBJECTS_H
#define SORVELA_BENCH_PEERS_QT_OBJECTS_H

#include <QObject>

#include "workload.h"

class BenchService : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE int add(quintptr wParam, qintptr lParam) { return peers::AddArguments(wParam, lParam); }
};

class BenchSender : public QObject {
  Q_OBJECT
 signals:
  void chain(quintptr wParam, qintptr lParam);
};

class BenchSubscriber : public QObject {
  Q_OBJECT
 public slots:
  void onChain(quintptr wParam, qintptr lParam) { peers::CountingSubscriber(wParam, lParam); }
};

#endif
