// The service registry against a reference model over random sequences with fixed seeds:
// creation in all four forms (duplicates refused), destruction by handle (also of unknown
// handles), calls and existence checks by name, and the object kill walk. The same model also
// runs on several threads at once, each over names and objects of its own, so that every
// thread's lock-free calls and checks are measured against its own model while the others
// change the registry under them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/registry_checks.h"
#include "tests/system/core_fixture.h"

namespace {

constexpr int kObjectsPerRun = 3;
int objects[16 * kObjectsPerRun];

// Each form answers from its arguments, so a result shows which record answered.
int Plain(WPARAM w, LPARAM l) { return int(w) * 10 + int(l); }
int WithParam(WPARAM w, LPARAM l, LPARAM p) { return 100000 + int(p) * 100 + int(w) * 10 + int(l); }
int WithObject(void *o, intptr_t w, LPARAM l) {
  return 200000 + int(static_cast<int *>(o) - objects) * 100 + int(w) * 10 + int(l);
}
int WithObjectParam(void *o, WPARAM w, LPARAM l, LPARAM p) {
  return 300000 + int(static_cast<int *>(o) - objects) * 1000 + int(p) * 100 + int(w) * 10 + int(l);
}

struct ModelService {
  ServiceForm form;
  int object;  // index into objects, -1 for none
  int param;
  int Answer(int w, int l) const {
    switch (form) {
      case ServiceForm::Plain:
        return w * 10 + l;
      case ServiceForm::WithParam:
        return 100000 + param * 100 + w * 10 + l;
      case ServiceForm::WithObject:
        return 200000 + object * 100 + w * 10 + l;
      case ServiceForm::WithObjectParam:
        break;
    }
    return 300000 + object * 1000 + param * 100 + w * 10 + l;
  }
};

std::vector<std::string> NamePool() {
  std::vector<std::string> names = {"", "a", "A", "abc", "Abc", "\xff\x80", std::string(70, 'x')};
  for (int i = 0; i < 40; ++i) names.push_back("Model/Service/" + std::to_string(i));
  return names;
}

// One run of the model. `objectBase` picks the run's objects; a shared run (`exclusive`
// false) has the registry only in part, so it leaves out what looks at all of it: the count
// and the kill walk of the null object.
struct ModelRun {
  std::vector<std::string> names;
  int objectBase = 0;
  bool exclusive = true;
};

void RunModel(const ModelRun &run, unsigned seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<uint32_t, ModelService> model;  // by hash, as the registry keys them
  // What is registered already (the built-ins: plain, no object); each seed ends with none.
  if (run.exclusive)
    for (int i = 0; i < services.count; ++i)
      model[static_cast<TService *>(services.items[i])->hash] = {ServiceForm::Plain, -1, 0};
  for (int step = 0; step < steps && !testing::Test::HasFailure(); ++step) {
    const std::string &name = run.names[random() % run.names.size()];
    const uint32_t hash = NameHashFunction(name.c_str());
    const int w = int(random() % 10), l = int(random() % 10);
    switch (random() % 6) {
      case 0:
      case 1: {
        ModelService s{ServiceForm(random() % 4), -1, int(random() % 10)};
        if (s.form == ServiceForm::WithObject || s.form == ServiceForm::WithObjectParam)
          s.object = run.objectBase + int(random() % kObjectsPerRun);
        HSERVICE h = nullptr;
        switch (s.form) {
          case ServiceForm::Plain:
            h = CreateServiceFunction(name.c_str(), Plain);
            break;
          case ServiceForm::WithParam:
            h = CreateServiceFunctionParam(name.c_str(), WithParam, s.param);
            break;
          case ServiceForm::WithObject:
            h = CreateServiceFunctionObj(name.c_str(), WithObject, &objects[s.object]);
            break;
          case ServiceForm::WithObjectParam:
            h = CreateServiceFunctionObjParam(name.c_str(), WithObjectParam, &objects[s.object], s.param);
        }
        const bool fresh = model.emplace(hash, s).second;
        // The handle is the hash; the empty name's hash is 0, so its handle is null.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h), fresh ? hash : 0) << name;
        break;
      }
      case 2:
        EXPECT_EQ(DestroyServiceFunction(reinterpret_cast<HSERVICE>(uintptr_t(hash))), 0);
        model.erase(hash);
        break;
      case 3: {
        auto it = model.find(hash);
        EXPECT_EQ(CallService(name.c_str(), w, l), it == model.end() ? int(SERVICE_NOT_FOUND) : it->second.Answer(w, l))
            << name;
        break;
      }
      case 4:
        EXPECT_EQ(ServiceExists(name.c_str()), model.count(hash) ? 1 : 0) << name;
        break;
      case 5: {
        if (random() % 4) break;
        // The walk takes every service bound to the object; a null object takes forms 0 and 1.
        const int pick = int(random() % (kObjectsPerRun + 1)) - 1;
        if (pick < 0 && !run.exclusive) break;
        const int object = pick < 0 ? -1 : run.objectBase + pick;
        KillObjectServices(object < 0 ? nullptr : &objects[object]);
        for (auto it = model.begin(); it != model.end();)
          it = it->second.object == object ? model.erase(it) : std::next(it);
        break;
      }
    }
    if (run.exclusive) {
      ASSERT_EQ(services.count, int(model.size()));
    }
  }
  for (const auto &[hash, s] : model) DestroyServiceFunction(reinterpret_cast<HSERVICE>(uintptr_t(hash)));
  if (run.exclusive) {
    EXPECT_EQ(services.count, 0);
  }
}

class ServiceRegistryModelTest : public CoreTest {};

TEST_F(ServiceRegistryModelTest, AgreesWithReferenceModel) {
  ModelRun run;
  run.names = NamePool();
  constexpr unsigned kSeeds = 30;
  for (unsigned seed = 1; seed <= kSeeds && !HasFailure(); ++seed) {
    RunModel(run, seed, 2000);
    ExpectServicesConsistent();
  }
}

// Names of each thread's own, none sharing a hash with another thread's or a built-in service
// (two names of one hash are one service, which would tie the threads' models together).
std::vector<ModelRun> SeparateRuns(int count) {
  std::set<uint32_t> taken;
  for (int i = 0; i < services.count; ++i) taken.insert(static_cast<TService *>(services.items[i])->hash);
  std::vector<ModelRun> runs(count);
  for (int t = 0; t < count; ++t) {
    runs[t].objectBase = t * kObjectsPerRun;
    runs[t].exclusive = false;
    for (int i = 0; runs[t].names.size() < 30; ++i) {
      std::string name = "Model/Thread" + std::to_string(t) + "/" + std::to_string(i);
      if (taken.insert(NameHashFunction(name.c_str())).second) runs[t].names.push_back(name);
    }
  }
  return runs;
}

TEST_F(ServiceRegistryModelTest, EachThreadAgreesWithItsModelWhileOthersChangeTheRegistry) {
  constexpr int kThreads = 6;
  const int before = services.count;
  const std::vector<ModelRun> runs = SeparateRuns(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&runs, t] {
      for (unsigned seed = 1; seed <= 10 && !testing::Test::HasFailure(); ++seed)
        RunModel(runs[t], seed * 100 + t, 3000);
    });
  for (std::thread &thread : threads) thread.join();
  ExpectServicesConsistent();
  EXPECT_EQ(services.count, before);
}

}  // namespace
